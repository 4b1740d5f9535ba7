#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "constellation/backend.h"
#include "constellation/constellation_ctrl.h"
#include "constellation/documents.h"
#include "foundation/time.h"
#include "support/query_fixture.h"
#include "support/storage_fixture.h"
#include "support/wait.h"

namespace fv::test {

// The matchers that the back end's tests share.
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Milliseconds since 1970, so many hours and minutes into the day of SampleDat.
inline int64_t At(int hour, int minute = 0) {
  return ZaTimeToUNIXEpoch(TimeOfDay(0, 0)) + hour * kMsPerHour + minute * kMsPerMinute;
}

// A controller on the real clients and one location. The test plays the writer and the main index.
class ControllerTest : public ::testing::Test, protected StorageFixture {
 protected:
  static constexpr ChannelKey kChannel = QueryFixture::kChannel;

  ControllerTest();
  ~ControllerTest() override;

  // Also restarts.
  [[nodiscard]] bool OpenAndStart();

  // One section of a dat that has no file. They follow each other at five seconds.
  static CnMsgSection Section(int64_t datId, int32_t sectionIdx,
                              const ChannelKey& channel = kChannel);
  // Puts the documents of such a dat in the database, as an earlier run would have.
  void Store(int64_t datId, int32_t sections, const ChannelKey& channel = kChannel);
  void StoreHour(const RecordedHour& hour, const ChannelKey& channel = kChannel);
  // What the main index hands over of such a section.
  static SectionInfo InfoOf(const CnMsgSection& section);
  // Tells the running controller of such a dat, and waits until it has taken it.
  void Mirror(int64_t datId, int32_t sections);
  // The same without waiting for the documents.
  void Post(int64_t datId, int32_t sections);
  // A real dat of kChannel.
  static DatBuilder Dat(int64_t datId, int sections = 2);

  std::vector<SectionKey> KeysInDatabase();
  size_t DocumentsOf(int64_t datId) {
    return std::ranges::count(KeysInDatabase(), static_cast<uint64_t>(datId), &SectionKey::datId);
  }
  // The keys of the channel, listed in small steps from one end to the other; oldest first.
  std::vector<SectionKey> List(Direction direction);
  std::vector<SectionKey> Browse(const _ZATIME& begin, const _ZATIME& end);
  std::vector<ChannelKey> Channels();
  [[nodiscard]] bool AwaitLog(const std::string& text);
  CZaQuery& Query() { return *m_query; }

  std::string Upload() const { return Root() + "/upload"; }

  Backend backend;
  CConstellationCtrl controller{hub, parameters, pools, registry};

 private:
  FakeRecordingState m_recording;
  CZaQueryPool m_queries{{hub, pools, ItemStorage::For(hub, parameters, pools), m_recording,
                          controller.Queries(), controller.Queries(), controller.Queries()}};
  CZaQuery* m_query = nullptr;
};

}  // namespace fv::test
