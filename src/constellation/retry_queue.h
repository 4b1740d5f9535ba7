#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <variant>

#include "constellation/documents.h"

namespace fv {

// A document that the database did not take: a section's, or an hour's overview.
using CnDocument = std::variant<CnMsgSection, ChannelHour>;

// The documents that wait to be inserted again, oldest first. After a failed round the next one
// waits twice as long, up to a limit; a round that inserts all starts the wait afresh. Has no lock.
class CnRetryQueue {
 public:
  static constexpr size_t kCapacity = 16384;
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  static constexpr size_t kRoundSize = 256;  // so that queries are not kept waiting

  // False when the queue is full: the document is not kept.
  [[nodiscard]] bool Add(const CnDocument& document, uint32_t nowTick);

  // Once the delay is over, offers up to a round of documents, oldest first, until `insert`
  // refuses one or `mayGoOn` says no more. A round cut short by `mayGoOn` changes no delay, and
  // leaves the next one due at once.
  enum class Round { kNotDue, kRefused, kDone };
  using Insert = std::function<bool(const CnDocument& document)>;
  Round RetryDue(uint32_t nowTick, const Insert& insert, const std::function<bool()>& mayGoOn);

  // Forgets the documents of the channel up to that hour, which is no longer recorded.
  void DropUpTo(const ChannelHour& last);

  size_t Size() const { return m_documents.size(); }
  bool IsFull() const { return m_documents.size() >= kCapacity; }
  const std::deque<CnDocument>& Waiting() const { return m_documents; }
  uint32_t DelayMs() const { return m_delayMs; }

 private:
  std::deque<CnDocument> m_documents;
  uint32_t m_delayMs = kFirstDelay.count();
  uint32_t m_lastRoundTick = 0;  // when the delay began
};

const ChannelKey& ChannelOf(const CnDocument& document);
// The hour in which a section's dat starts, or the hour of an overview.
RecordedHour HourOf(const CnDocument& document);

}  // namespace fv
