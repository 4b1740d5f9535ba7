/*
 * Averages the backlog per channel over a short window and feeds it into a score: a high score
 * raises the multiplier, a score of zero or an average of zero may lower it. Enough rounds at
 * infinite lock it there for an hour, during which Update changes nothing but its statistics.
 */
#include "recording/pr_controller.h"

#include <algorithm>
#include <numeric>

#include "recording/reports.h"

namespace fv {
namespace {

constexpr ReportSite Site(uint32_t line, NotifyKind kind) {
  return {kPrControllerSource, line, kind, LogLevel::kInfo};
}
constexpr ReportSite kLocked = Site(65, NotifyKind::kPreRecordControl);
constexpr ReportSite kUnlocked = Site(78, NotifyKind::kLogOnly);
constexpr ReportSite kIncreased = Site(169, NotifyKind::kPreRecordControl);
constexpr ReportSite kIncreasedToInfinite = Site(177, NotifyKind::kPreRecordControl);
constexpr ReportSite kDecreased = Site(208, NotifyKind::kLogOnly);
constexpr ReportSite kDecreasedFromInfinite = Site(218, NotifyKind::kLogOnly);

constexpr int32_t kMaxMultiplier = 8;
constexpr int32_t kLockRounds = 120;
constexpr int64_t kLockMs = kMsPerHour;

// An average backlog of this much per channel is neither good nor bad news.
constexpr int64_t kSteadyAverage = 2;
constexpr int64_t kMaxScore = 16;
constexpr int64_t kIncreaseScore = 7;
constexpr int64_t kIncreaseCost = 4;
constexpr int64_t kScoreAfterDecrease = 6;

}  // namespace

void CZaPrController::Update(size_t reminderBacklog, size_t writerBacklog, size_t openChannels) {
  // Rounds up, so that a small backlog still counts: 5 over 4 channels gives 2. openChannels is
  // the divisor and must not be 0.
  const size_t perChannel = (reminderBacklog + writerBacklog + openChannels - 1) / openChannels;
  const int64_t average = AddSample(static_cast<int64_t>(perChannel));
  UpdateLock();

  if (average == 0) {
    if (m_lock) return;
    Decrease(average);
    m_score = 0;
    return;
  }

  m_score =
      m_prevAverage == 0 ? 0 : std::clamp<int64_t>(m_score + ScoreChange(average), 0, kMaxScore);
  m_prevAverage = average;
  if (m_lock) return;
  if (m_score >= kIncreaseScore) {
    Increase(average);
    m_score -= kIncreaseCost;
  } else if (m_score == 0) {
    Decrease(average);
    m_score = kScoreAfterDecrease;
  }
}

// Returns the average of the window.
int64_t CZaPrController::AddSample(int64_t sample) {
  m_samples[m_sampleCount++ % kWindow] = sample;
  // Slots not yet filled hold 0, so only the divisor has to follow the count.
  return std::accumulate(m_samples.begin(), m_samples.end(), int64_t{0}) /
         static_cast<int64_t>(std::min(m_sampleCount, kWindow));
}

void CZaPrController::UpdateLock() {
  if (m_lock) {
    if (m_lock->ElapsedMs() < kLockMs) return;
    m_lock.reset();
    m_hub.Notify(kUnlocked, "unlock PR from infinite");
  } else if (m_infinite && ++m_infiniteRounds >= kLockRounds) {
    m_infiniteRounds = 0;
    m_lock.emplace();
    m_hub.Notify(kLocked, "lock PR to infinite");
  }
}

int64_t CZaPrController::ScoreChange(int64_t average) const {
  const int64_t rise = average - m_prevAverage;
  const int64_t excess = average - kSteadyAverage;
  // Above the steady level the score gains twice the rise, or twice the excess when there is none:
  // from 3 to 5 adds 4, from 6 to 5 adds 6.
  if (excess > 0) return 2 * (rise > 0 ? rise : excess);
  // From 4 to 1 takes off 3, staying at 1 takes off 1, and staying at 2 changes nothing.
  return rise < 0 ? rise : excess;
}

void CZaPrController::Increase(int64_t average) {
  m_peak = std::max(m_peak, average);
  if (m_infinite) return;
  if (m_multiplier == kMaxMultiplier) {
    m_infinite = true;
    m_hub.Notify(kIncreasedToInfinite, "increase PR to infinite");
  } else {
    m_multiplier *= 2;
    m_hub.Notify(kIncreased, "increase PR to X%d", m_multiplier);
  }
}

void CZaPrController::Decrease(int64_t average) {
  // With a peak of 9, an average of 5 changes nothing and 4 goes down a step. The peak then
  // restarts at 4, so the next step needs another halving; at 0 each call goes down.
  if (average > m_peak / 2) return;
  m_peak = average;
  if (m_infinite) {
    m_infinite = false;
    // The multiplier is still 8 here, since infinite is entered only from there.
    m_hub.Notify(kDecreasedFromInfinite, "decrease PR to X%d", m_multiplier);
  } else if (m_multiplier > 1) {
    m_multiplier /= 2;
    m_hub.Notify(kDecreased, "decrease PR to X%d", m_multiplier);
  }
}

}  // namespace fv
