// The library's named integer parameters, and the callbacks through which a host supplies them and
// its clock. Every parameter is described in docs/parameters.md.
#pragma once

#include <cstdint>

#include "framevault/export.h"

enum FV_ParamGroup : uint32_t {
  kParamGroupSequence = 0,  // state that the host keeps for the library between runs
  kParamGroupRuntime = 1,   // read at each set-up of the recording service
  kParamGroupCapacity = 2,  // read when the memory pools are rebuilt
};

// One row of the parameter table.
struct FV_ParamInfo {
  char name[40];   // ASCII, zero-filled
  uint32_t group;  // an FV_ParamGroup
  int32_t defaultValue;
};
static_assert(sizeof(FV_ParamInfo) == 48);

// The callbacks return 0 for success. They are called on the library's threads as well as on the
// host's, and must not call back into the library.

// Writes the parameter's value. After any other result than 0 the default is used.
using ParameterGetter = int (*)(const char* name, int32_t* value, void* context1, void* context2);

// Stores one word of the sequence state so that it survives a restart.
using ParameterSetter = int (*)(const char* name, uint32_t value, void* context1, void* context2);

// Writes the host's local date and time, on the same clock as the times of its frames.
using ClockCallback = int (*)(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour,
                              uint16_t* minute, uint16_t* second, uint16_t* millisecond,
                              void* context1, void* context2);

// Copies as many rows of the parameter table as fit. Returns 1 when that was all of them.
// `total` and `copied` may be null.
FV_API int EnumFramevaultParameter(FV_ParamInfo* rows, int32_t capacity, int32_t* total,
                                   int32_t* copied);

// Returns 1 and writes the default when `name` is exactly that of a run-time or capacity parameter.
FV_API int GetFramevaultParameterDefault(const char* name, int32_t* value);
