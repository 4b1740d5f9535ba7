# A thin front for the CMake presets. PRESET is release, dev, asan or tsan.
PRESET ?= release
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all configure demo test bench format clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@scripts/install-packages
	@cmake --preset $(PRESET) --log-level=WARNING >/dev/null

# Records and replays in a temporary folder; with DIR=<folder>, there, keeping the files.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target record_and_replay
	$(BUILD)/examples/record_and_replay $(if $(DIR),"$(DIR)")

test: all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Every topic, or those in TOPICS.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmark
	$(BUILD)/benchmarks/benchmark $(TOPICS)

format:
	git ls-files -co --exclude-standard '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
