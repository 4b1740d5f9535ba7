/*
 * Holds documents in the order of their arrival and offers them again from the front. Time comes
 * in as the caller's millisecond tick. A round is due once `m_delayMs` has passed since
 * `m_lastRoundTick`, so setting that tick back by the delay makes the next round due at once.
 */
#include "constellation/retry_queue.h"

#include <algorithm>

namespace fv {
const ChannelKey& ChannelOf(const CnDocument& document) {
  return std::visit([](const auto& held) -> const ChannelKey& { return held.channel; }, document);
}

RecordedHour HourOf(const CnDocument& document) {
  if (const auto* section = std::get_if<CnMsgSection>(&document)) {
    return RecordedHour::OfMs(section->datId);
  }
  return std::get<ChannelHour>(document).hour;
}

bool CnRetryQueue::Add(const CnDocument& document, uint32_t nowTick) {
  if (IsFull()) return false;
  // The first failure starts the delay, not the one that happens to come after a long quiet.
  if (m_documents.empty()) m_lastRoundTick = nowTick;
  m_documents.push_back(document);
  return true;
}

CnRetryQueue::Round CnRetryQueue::RetryDue(uint32_t nowTick, const Insert& insert,
                                           const std::function<bool()>& mayGoOn) {
  // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x100 is 512.
  if (m_documents.empty() || nowTick - m_lastRoundTick < m_delayMs) return Round::kNotDue;
  m_lastRoundTick = nowTick;
  for (size_t tried = 0; tried < kRoundSize && !m_documents.empty(); ++tried) {
    if (!mayGoOn()) {
      m_lastRoundTick = nowTick - m_delayMs;  // the rest is due at once
      return Round::kDone;
    }
    if (!insert(m_documents.front())) {
      // The refused document stays in front. The delay grows from 1000 to 2000 and on to 32000,
      // then stops at 60000.
      m_delayMs = std::min<uint32_t>(m_delayMs * 2, kLongestDelay.count());
      return Round::kRefused;
    }
    m_documents.pop_front();
  }
  m_delayMs = kFirstDelay.count();
  // Of 300 documents, 256 go in this round and 44 in the next call.
  if (!m_documents.empty()) m_lastRoundTick = nowTick - m_delayMs;  // the next round is due at once
  return Round::kDone;
}

// Otherwise a later round could insert documents of an hour already deleted.
void CnRetryQueue::DropUpTo(const ChannelHour& last) {
  std::erase_if(m_documents, [&](const CnDocument& document) {
    return ChannelOf(document) == last.channel && HourOf(document) <= last.hour;
  });
}

}  // namespace fv
