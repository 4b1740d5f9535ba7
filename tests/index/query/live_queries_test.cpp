// Queries on a channel that the library is recording.

#include <gmock/gmock.h>

#include <array>

#include "framevault/browse.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

constexpr _ZATIME kNextDay{2024, 5, 18, 10, 0, 0, 0};
constexpr _ZATIME kEnd{2024, 5, 19, 0, 0, 0, 0};

TEST(LiveQueriesTest, TheDatBeingWrittenIsListedButNotHandedOut) {
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  const size_t finishedFrames = RecordClip(recorder.Library(), Channel(0), 10).size();
  // The stop finishes the dat of the first clip, so after the restart the camera writes into
  // another one. The queries then see one finished dat and one still open.
  recorder->StopService();
  ASSERT_TRUE(recorder.Start());
  Camera camera(recorder.Library(), Channel(0), {.start = kNextDay, .name = "yard"});
  ASSERT_TRUE(camera.Record(7));
  Player player(recorder.Library(), Channel(0));
  // Waits for 25 frames beyond the first clip, so that the open dat has something to list before
  // the spans are counted.
  ASSERT_TRUE(player.AwaitFrames(finishedFrames + 25));

  COxGenericAllocator allocator;
  COxGenericBuffer spans;
  COxGenericBuffer work;
  spans.SetAllocator(&allocator);
  work.SetAllocator(&allocator);
  const auto countSpans = [&](int stopBeforeOpenDat) {
    // Starts at a value that no count can have, so that a call that leaves it alone fails the
    // comparison.
    int count = -1;
    OX_ErrorCode error = kOxNoError;
    EXPECT_EQ(OX_BrowseVideoSpan(player.Query(), &spans, &count, 0, &work, kFootageStart, kEnd,
                                 stopBeforeOpenDat, error),
              1);
    return count;
  };
  EXPECT_EQ(countSpans(/*stopBeforeOpenDat=*/0), 2);
  EXPECT_EQ(countSpans(/*stopBeforeOpenDat=*/1), 1);

  // The last section belongs to the open dat. Its path is refused with 0, yet the tail of the same
  // dat can be read and holds the camera's name.
  const OverviewRecord open = player.Sections().back();
  std::array<ZaChar, kZaMaxPath> path;
  EXPECT_EQ(recorder->GetDatFilePath(player.Query(), open.datId, open.datSeq, 0, path.data(),
                                     path.size()),
            0);
  std::array<uint8_t, 144> name{};
  ASSERT_EQ(recorder->ReadDatTail(player.Query(), open.datId, open.datSeq, 0, nullptr, 0, nullptr,
                                  0, name.data(), name.size()),
            1);
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data()), "yard");
}

}  // namespace
}  // namespace fv::test
