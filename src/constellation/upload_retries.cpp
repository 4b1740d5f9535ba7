/*
 * Queues failed uploads and offers them again in rounds, where the result of a round sets the
 * delay before the next.
 */
#include "constellation/upload_retries.h"

#include <algorithm>

#include "constellation/retry_queue.h"

namespace fv {
namespace {

constexpr auto kFirstDelayMs = static_cast<uint32_t>(CnRetryQueue::kFirstDelay.count());
constexpr auto kLongestDelayMs = static_cast<uint32_t>(CnRetryQueue::kLongestDelay.count());

}  // namespace

void CnUploadRetries::Add(const Waiting& waiting, uint32_t nowTick) {
  // Only the first dat in an empty queue starts the delay; later ones join the wait under way.
  if (m_dats.empty()) {
    m_delayMs = kFirstDelayMs;
    m_lastRoundTick = nowTick;
  }
  m_dats.push_back(waiting);
}

void CnUploadRetries::RetryDue(uint32_t nowTick, const Upload& upload,
                               const std::function<bool()>& mayGoOn) {
  if (m_dats.empty() || nowTick - m_lastRoundTick < m_delayMs) return;
  m_lastRoundTick = nowTick;
  for (size_t tried = 0; tried < kRoundSize && !m_dats.empty() && mayGoOn(); ++tried) {
    const Waiting waiting = m_dats.front();
    m_dats.pop_front();
    if (!upload(waiting)) {
      m_dats.push_back(waiting);
      // A failure after some success shows that the store answers, so the delay starts over.
      m_delayMs = tried == 0 ? std::min(m_delayMs * 2, kLongestDelayMs) : kFirstDelayMs;
      return;
    }
  }
  m_delayMs = kFirstDelayMs;
  // Backdating by the whole delay also works when the subtraction wraps.
  if (!m_dats.empty()) m_lastRoundTick = nowTick - m_delayMs;  // the next round is due at once
}

}  // namespace fv
