// IFramevault: which channels, servers, days and hours have recordings.

#include "foundation/time.h"
#include "library/framevault_imp.h"
#include "library/host_arrays.h"

namespace fv {
namespace {

constexpr int32_t kMinBiasMinutes = -720;
constexpr int32_t kMaxBiasMinutes = 780;
constexpr int32_t kBiasStepMinutes = 15;

template <class Row>
using Answer = std::optional<std::vector<Row>>;

// Puts one question to the controller of a source. Empty for an unknown source and after a failure.
template <class Row, class Question>
Answer<Row> Ask(FramevaultContext& context, int32_t source, Question question) {
  // The return type is written out because the branches differ: a question may give a vector or an
  // optional of one, and both convert to Answer. An exception becomes an empty one, through
  // Guarded().
  return Guarded([&]() -> Answer<Row> {
    switch (source) {
      case kSourceMain:
        return question(context.index);
      case kSourceAutarky:
        return question(context.autarky);
      case kSourceConstellation:
        return question(context.constellation);
      default:
        return std::nullopt;
    }
  });
}

template <class Row>
int Deliver(const Answer<Row>& answer, Row* rows, int32_t capacity, uint32_t* total,
            uint32_t* copied) {
  // Zeroed first, so after a failed question the host does not find old numbers.
  SetIfGiven(total, 0);
  SetIfGiven(copied, 0);
  // CopyRows() also tells whether all rows fitted, but that is left out of the result: the host
  // sees it from the total and the copied count.
  if (answer) CopyRows(*answer, rows, capacity, total, copied);
  return answer.has_value();
}

// The storage knows the main source's files; its index knows which of them can still be read.
struct ChannelListQuestion {
  CRecycleCtrl& recycle;

  // For the index this exact overload wins over the generic one below, which serves the other two
  // controllers.
  std::vector<ChannelListRow> operator()(CIdxCtrl& index) const {
    std::vector<IndexedChannel> indexed;
    for (const ChannelDats& each : index.ListChannels()) {
      indexed.push_back({each.channel, each.dats.first});
    }
    return recycle.ListChannels(indexed);
  }

  // The Constellation back end has no list while its finds fail.
  Answer<ChannelListRow> operator()(auto& controller) const { return controller.GetChannelList(); }
};

bool ChannelsAgree(int32_t useChannels, const ChannelKey* channels, int32_t count) {
  // Null with a flag of 0 and a count of 0 passes, as does an array with a non-zero flag and a
  // count from 1; mixed forms fail.
  return (useChannels != 0) == (channels != nullptr) && CountAgrees(channels, count);
}

bool IsValidBias(int32_t minutes) {
  // For example 345 passes as 23 steps, while 340 leaves a remainder of 10 and -100 one of -10, so
  // both are refused.
  return minutes >= kMinBiasMinutes && minutes <= kMaxBiasMinutes &&
         minutes % kBiasStepMinutes == 0;
}

// The host's date without its day of week. Sources 0 and 1 look only at its minutes, and source 2
// at all of it. Empty unless the bias turns that into a midnight.
std::optional<_ZATIME> DayStart(_ZATIME date, int32_t biasMinutes, int32_t source) {
  date.wDayOfWeek = 0;
  if (source != kSourceConstellation) {
    date.wSecond = 0;
    date.wMilliseconds = 0;
  }
  // With a bias of 0, 00:00:45 passes for sources 0 and 1, whose seconds were cleared above, and
  // fails for source 2.
  if (ZaTimeIsPureDate(ZaTimeApplySpan64(date, biasMinutes * kMsPerMinute)) == 0) {
    return std::nullopt;
  }
  return date;
}

}  // namespace

bool FramevaultImp::SourceRuns(uint32_t source) const {
  if (source == kSourceAutarky) return m_autarky.IsRunning();
  // A source of -1 arrives as 4294967295 and fails the bound; what remains below it belongs to the
  // recording service.
  return source <= kSourceConstellation && m_recording.IsRunning();
}

int FramevaultImp::GetChannelList(int32_t source, ChannelListRow* rows, int32_t capacity,
                                  uint32_t* total, uint32_t* copied) {
  if (!SourceRuns(static_cast<uint32_t>(source)) || !CountAgrees(rows, capacity)) return 0;
  // The question carries the storage along, since only the index branch needs it.
  const auto list = Ask<ChannelListRow>(m_context, source, ChannelListQuestion{m_context.recycle});
  return Deliver(list, rows, capacity, total, copied);
}

int FramevaultImp::GetServerIdList(int32_t source, uint64_t* ids, int32_t capacity, uint32_t* total,
                                   uint32_t* copied) {
  if (!SourceRuns(static_cast<uint32_t>(source)) || !CountAgrees(ids, capacity)) return 0;
  const auto list = Ask<uint64_t>(m_context, source,
                                  [](auto& controller) { return controller.GetServerIdList(); });
  return Deliver(list, ids, capacity, total, copied);
}

int FramevaultImp::GetRecordDays(int32_t source, int32_t useChannels, const ChannelKey* channels,
                                 int32_t channelCount, int32_t useDate, const _ZATIME* date,
                                 int32_t utcBiasMinutes, _ZATIME* days, int32_t capacity,
                                 uint32_t* total, uint32_t* copied) {
  if (!SourceRuns(static_cast<uint32_t>(source))) return 0;
  if (!ChannelsAgree(useChannels, channels, channelCount)) return 0;
  if ((useDate != 0) != (date != nullptr) || !IsValidBias(utcBiasMinutes)) return 0;
  if ((days != nullptr) != (capacity >= 1)) return 0;
  const auto from = date != nullptr ? DayStart(*date, utcBiasMinutes, source) : std::nullopt;
  // An empty `from` is right without a date, but with one it means that DayStart() refused it.
  if (date != nullptr && !from) return 0;

  const auto list = Ask<_ZATIME>(m_context, source, [&](auto& controller) {
    return controller.GetRecordDays(HostSpan(channels, channelCount), from, utcBiasMinutes);
  });
  return Deliver(list, days, capacity, total, copied);
}

int FramevaultImp::HasRecord(int32_t source, int32_t useChannels, const ChannelKey* channels,
                             uint32_t channelCount, const _ZATIME* begin, const _ZATIME* end,
                             int32_t* answers, uint32_t capacity) {
  if (!SourceRuns(static_cast<uint32_t>(source))) return 0;
  // A count above 2147483647 turns negative in the cast, and CountAgrees() then refuses it with or
  // without an array.
  if (!ChannelsAgree(useChannels, channels, static_cast<int32_t>(channelCount))) return 0;
  if (answers == nullptr || capacity != std::max(channelCount, 1U)) return 0;
  if (begin == nullptr || end == nullptr || *begin >= *end) return 0;

  const auto found = Ask<bool>(m_context, source, [&](auto& controller) {
    return controller.HasRecord(HostSpan(channels, channelCount), *begin, *end);
  });
  // Writes all entries: a failed question or an answer shorter than the capacity leaves zeros
  // instead of old contents.
  for (uint32_t i = 0; i < capacity; ++i) answers[i] = found && i < found->size() && (*found)[i];
  return found.has_value();
}

}  // namespace fv
