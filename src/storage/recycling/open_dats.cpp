#include "storage/recycling/open_dats.h"

#include "platform/clock.h"

namespace fv {
namespace {

// The index hands over its channels' ages every three seconds.
constexpr uint32_t kSettlingMs = 10'000;

}  // namespace

void OpenDats::Watch(uint64_t seq, _ZaFile& file) {
  std::erase_if(m_lives, [](const auto& entry) { return entry.second->IsSettled(); });
  const auto life = std::make_shared<Life>();
  const auto onClose = [life](const void*) {
    life->closedAtMs = platform::TickMs();
    life->open = false;
  };
  file.m_openToken = std::shared_ptr<const void>(life.get(), onClose);
  m_lives[seq] = life;
}

bool OpenDats::Contains(uint64_t seq) const {
  const auto found = m_lives.find(seq);
  return found != m_lives.end() && found->second->open;
}

bool OpenDats::IsSettled(uint64_t seq) const {
  const auto found = m_lives.find(seq);
  return found == m_lives.end() || found->second->IsSettled();
}

bool OpenDats::Life::IsSettled() const {
  return !open && platform::TickMs() - closedAtMs >= kSettlingMs;
}

}  // namespace fv
