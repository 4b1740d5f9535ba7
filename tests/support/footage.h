// Recording and playing back through the public interface. A frame's bytes follow from its channel
// and time, so a player can judge them without having seen them recorded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "framevault/framevault.h"

namespace fv::test {

inline constexpr _ZATIME kFootageStart{2024, 5, 17, 10, 0, 0, 0};

struct Frame {
  int64_t timeMs = 0;
  uint32_t size = 0;
  bool isKeyFrame = false;
  bool intact = true;  // its bytes are the ones that were recorded

  bool operator==(const Frame&) const = default;
};
using Footage = std::vector<Frame>;

void PrintTo(const Frame& frame, std::ostream* out);

// The bytes of the channel's frame at that time.
std::span<const uint8_t> FramePayload(const ChannelKey& channel, int64_t timeMs, size_t size);
// The frames in an I-block's data, each held against its FramePayload.
Footage ParseIBlock(const ChannelKey& channel, std::span<const uint8_t> data);

struct CameraOptions {
  _ZATIME start = kFootageStart;
  uint32_t frameBytes = 1001;
  uint32_t frameStepMs = 200;
  int framesPerIBlock = 5;  // so an I-block lasts a second, and a section has five
  uint32_t checksumMethod = 3;
  const char* name = "camera";
  bool preRecording = false;
};

// Options for a clip that starts `second` seconds into `day`'s clock.
CameraOptions StartingAt(int second, const _ZATIME& day = kFootageStart);

// An open "H264" channel. Its clock runs as fast as the library takes the frames.
class Camera {
 public:
  Camera(IFramevault& library, const ChannelKey& channel, const CameraOptions& options = {});
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  ~Camera() { Close(); }

  // Null when the channel was refused or is closed.
  IChannelInput* Input() { return m_input; }

  // Waits while the channel is busy. False at the first frame that is not taken.
  bool Record(int iblocks);
  // The time of the next frame.
  void JumpTo(const _ZATIME& time) { m_nextMs = ZaTimeToUNIXEpoch(time); }
  bool Close();

  // The frames that were taken.
  const Footage& Recorded() const { return m_recorded; }

 private:
  const ChannelKey m_channel;
  const CameraOptions m_options;
  IChannelInput* m_input;
  int64_t m_nextMs;
  Footage m_recorded;
};

// An open query on what a Camera recorded. An operation that fails ends the list so far and fails
// the test.
class Player {
 public:
  Player(IFramevault& library, const ChannelKey& channel, IndexSource source = kSourceMain);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player() { m_library.CloseQuery(m_query); }

  // Null when the source's service does not run.
  CZaQuery* Query() { return m_query; }

  // Every section, oldest first.
  std::vector<OverviewRecord> Sections();
  // What BrowseItems gives, up to a hundred sections.
  std::vector<OverviewRecord> Browse(const _ZATIME& begin, const _ZATIME& end);
  // The frames that the sections claim to hold.
  size_t IndexedFrames();
  // Whether that came to `count`: the index follows the writer by a moment.
  [[nodiscard]] bool AwaitFrames(size_t count);

  // Every frame, oldest first, found by stepping from the oldest I-block or from the newest.
  Footage PlayForward();
  Footage PlayBackward();
  // The frames of one section, each I-block read by its address.
  Footage PlaySection(const OverviewRecord& section);

 private:
  enum class Direction { kForward, kBackward };

  std::vector<Footage> Play(Direction direction);

  IFramevault& m_library;
  const ChannelKey m_channel;
  CZaQuery* const m_query;
};

// Opens the channel, records, closes it, and returns what was taken.
Footage RecordClip(IFramevault& library, const ChannelKey& channel, int iblocks,
                   const CameraOptions& options = {});

}  // namespace fv::test
