/*
 * Stands between the library and the callbacks a host registers: three groups of parameter
 * callbacks and a clock. A callback reports success with 0, and gets back the two context pointers
 * it was registered with. Parameter reads go through Get, which turns a missing getter or a
 * refusal into an empty optional, so callers decide between failing and using a default. The
 * sequence state is loaded and saved under the same names, each 64-bit number as a high and a low
 * word.
 */
#include "host/host_callbacks.h"

#include "host/parameters.h"

namespace fv {
namespace {

// The host keeps each 64-bit number as two 32-bit words.
struct WordNames {
  const char* high;
  const char* low;
};
// The host stores values under these names, so changing one loses what was saved before.
constexpr WordNames kDatSeqNames{"PrevSeqHigh", "PrevSeqLow"};
constexpr WordNames kIdxSeqNames{"PrevIdxSeqHigh", "PrevIdxSeqLow"};
constexpr WordNames kProgressNames{"SeqDiffHigh", "SeqDiffLow"};
constexpr int kWordBits = 32;

uint64_t JoinWords(int32_t high, int32_t low) {
  // The low word must become unsigned before it is widened, or a negative one would spill ones
  // into the high half. High 1 and low -1 give 0x1FFFFFFFF.
  return uint64_t{static_cast<uint32_t>(high)} << kWordBits | static_cast<uint32_t>(low);
}

bool AcceptsCallbacks(int32_t group, ParameterSetter setter, ParameterGetter getter) {
  switch (group) {
    case kParamGroupSequence:
      return setter != nullptr && getter != nullptr;
    case kParamGroupRuntime:
      return setter == nullptr && getter != nullptr;
    case kParamGroupCapacity:
      return setter == nullptr;
    // An unknown group is refused here, which is what keeps the index in SetParameterCallbacks
    // within m_groups.
    default:
      return false;
  }
}

}  // namespace

bool HostCallbacks::SetParameterCallbacks(int32_t group, ParameterSetter setter,
                                          ParameterGetter getter, void* context1, void* context2) {
  if (!AcceptsCallbacks(group, setter, getter)) return false;
  // Replaces the whole group. For the capacity group this may be a null getter, which brings back
  // the defaults at the next load.
  m_groups[static_cast<size_t>(group)] = {setter, getter, context1, context2};
  return true;
}

void HostCallbacks::SetClock(ClockCallback clock, void* context1, void* context2) {
  m_clock = clock;
  m_clockContext1 = context1;
  m_clockContext2 = context2;
}

bool HostCallbacks::LoadStartParameters(Parameters& parameters) const {
  if (m_groups[kParamGroupRuntime].getter == nullptr) return false;
  Load(kParamGroupRuntime, parameters);
  return true;
}

void HostCallbacks::LoadLimitParameters(Parameters& parameters) const {
  Load(kParamGroupCapacity, parameters);
}

std::optional<SeqState> HostCallbacks::LoadSeqState() const {
  const auto getNumber = [this](WordNames names) -> std::optional<uint64_t> {
    const auto high = Get(kParamGroupSequence, names.high);
    if (!high) return std::nullopt;
    const auto low = Get(kParamGroupSequence, names.low);
    if (!low) return std::nullopt;
    return JoinWords(*high, *low);
  };
  const auto nextDatSeq = getNumber(kDatSeqNames);
  if (!nextDatSeq) return std::nullopt;
  const auto nextIdxSeq = getNumber(kIdxSeqNames);
  if (!nextIdxSeq) return std::nullopt;

  // Each progress word falls back to 0 on its own, unlike the two sequence numbers, where one
  // missing word fails the load.
  const int32_t progressHigh = Get(kParamGroupSequence, kProgressNames.high).value_or(0);
  const int32_t progressLow = Get(kParamGroupSequence, kProgressNames.low).value_or(0);
  return SeqState{*nextDatSeq, *nextIdxSeq, JoinWords(progressHigh, progressLow)};
}

bool HostCallbacks::SaveSeqState(const SeqState& state) const {
  const Group& group = m_groups[kParamGroupSequence];
  if (group.setter == nullptr) return false;
  const auto setWord = [&](const char* name, uint64_t word) {
    return group.setter(name, static_cast<uint32_t>(word), group.context1, group.context2) == 0;
  };
  const auto setNumber = [&](WordNames names, uint64_t number) {
    // The low word is passed whole and cut to 32 bits in setWord: 0x100000002 is stored as 1 and
    // 2. Words stored before a failure are not taken back.
    return setWord(names.high, number >> kWordBits) && setWord(names.low, number);
  };
  return setNumber(kDatSeqNames, state.nextDatSeq) && setNumber(kIdxSeqNames, state.nextIdxSeq) &&
         setNumber(kProgressNames, state.progress);
}

std::optional<_ZATIME> HostCallbacks::Now() const {
  if (m_clock == nullptr) return std::nullopt;
  _ZATIME now;
  const int result = m_clock(&now.wYear, &now.wMonth, &now.wDay, &now.wHour, &now.wMinute,
                             &now.wSecond, &now.wMilliseconds, m_clockContext1, m_clockContext2);
  // The callback has no argument for wDayOfWeek, and the validity test does not look at it.
  if (result != 0 || ZaTimeIsValidTime(now) == 0) return std::nullopt;
  return now;
}

std::optional<int32_t> HostCallbacks::Get(FV_ParamGroup group, const char* name,
                                          int32_t value) const {
  const Group& host = m_groups[group];
  if (host.getter == nullptr) return std::nullopt;
  // `value` is both the getter's input and its output. It is a local copy, so whatever a refusing
  // host writes there is dropped.
  if (host.getter(name, &value, host.context1, host.context2) != 0) return std::nullopt;
  return value;
}

void HostCallbacks::Load(FV_ParamGroup group, Parameters& parameters) const {
  for (const ParameterRow& row : ParameterTable()) {
    if (row.group != group) continue;
    int32_t& field = parameters.*row.field;
    // The host is shown the current value, but a refusal restores the default, not that value.
    field = Get(group, row.name, field).value_or(row.Default());
  }
}

}  // namespace fv
