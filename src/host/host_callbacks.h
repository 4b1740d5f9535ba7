#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "framevault/parameters.h"
#include "framevault/time.h"

namespace fv {

struct Parameters;

// What the host keeps for us between runs, so that file numbers keep growing even when the files
// with the highest numbers are on a disk that is absent for now.
struct SeqState {
  uint64_t nextDatSeq = 0;
  uint64_t nextIdxSeq = 0;
  uint64_t progress = 0;  // how far the numbers may have moved since they were saved

  bool operator==(const SeqState&) const = default;
};

// The host's parameter and clock callbacks. They are registered only while no thread that calls
// them runs; the const operations may then be called from any thread.
class HostCallbacks {
 public:
  // The sequence group needs both callbacks. The other groups take no setter, and only the capacity
  // group may go without a getter. A refused call changes nothing.
  [[nodiscard]] bool SetParameterCallbacks(int32_t group, ParameterSetter setter,
                                           ParameterGetter getter, void* context1, void* context2);
  void SetClock(ClockCallback clock, void* context1, void* context2);

  // Asks for the run-time parameters; one that the host refuses takes its default. False, with
  // nothing changed, when there is no getter for them.
  [[nodiscard]] bool LoadStartParameters(Parameters& parameters) const;

  // Likewise for the capacity parameters, which all take their defaults when there is no getter.
  void LoadLimitParameters(Parameters& parameters) const;

  // Empty when the host does not give both numbers. It may withhold the progress, which is then 0.
  [[nodiscard]] std::optional<SeqState> LoadSeqState() const;

  // Stops at the first word that the host does not store.
  [[nodiscard]] bool SaveSeqState(const SeqState& state) const;

  // The host's local time. Empty without a clock, or when it gives no valid time.
  [[nodiscard]] std::optional<_ZATIME> Now() const;

 private:
  struct Group {
    ParameterSetter setter = nullptr;
    ParameterGetter getter = nullptr;
    void* context1 = nullptr;
    void* context2 = nullptr;
  };

  // The getter finds `value` in its argument.
  std::optional<int32_t> Get(FV_ParamGroup group, const char* name, int32_t value = 0) const;
  void Load(FV_ParamGroup group, Parameters& parameters) const;

  std::array<Group, kParamGroupCapacity + 1> m_groups;
  ClockCallback m_clock = nullptr;
  void* m_clockContext1 = nullptr;
  void* m_clockContext2 = nullptr;
};

}  // namespace fv
