#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/locations.h"
#include "foundation/path.h"

namespace fv {

// Which dat files the autarky index takes in, and how it serves them.
struct AutarkySetup {
  bool threaded = true;
  LocationView locations;

  // The recorder whose files are wanted, and the server id of those with short names. Without an
  // identity the id is 0, and both are taken from the first sound file.
  std::span<const uint8_t> identity;
  uint64_t defaultServerId = 0;

  std::optional<std::string> pathFilter;  // the one file to take in
  std::optional<std::string> dateFilterFolder = ModuleFolder();
};

}  // namespace fv
