/*
 * Tests a provider that copies a caller's header into a packet, gives it a sequence number and
 * fills the rest, with separate calls for video and audio. Each test has its own provider, and a
 * successful Init() must come before any packet. Requests are built with Header(), sent through
 * Video() or Audio(), and read back with HeaderOf(), because the provider returns a pointer to raw
 * bytes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "format/record_bytes.h"
#include "framevault/test_packets.h"

namespace fv::test {
namespace {

constexpr _ZATIME kTime(2017, 2, 17, 10, 20, 30, 456);

ZaTestPacketHdr Header(int size, bool isAudio, bool isKey = false) {
  ZaTestPacketHdr header;
  header.Set(size, isAudio, isKey, kTime, 33);
  return header;
}

class TestPacketProviderTest : public testing::Test {
 protected:
  const uint8_t* Video(const ZaTestPacketHdr& header) { return provider->GetVideoPacket(&header); }
  const uint8_t* Audio(const ZaTestPacketHdr& header) { return provider->GetAudioPacket(&header); }

  static ZaTestPacketHdr HeaderOf(const uint8_t* packet) {
    return LoadRecord<ZaTestPacketHdr>({packet, sizeof(ZaTestPacketHdr)}, 0);
  }

  std::unique_ptr<ITestPacketProvider, int (*)(ITestPacketProvider*)> provider{
      CreateTestPacketProvider(), DestroyTestPacketProvider};
};

TEST_F(TestPacketProviderTest, VideoAndAudioShareOneNumbering) {
  ASSERT_EQ(provider->Init(41, 41), 1);
  const uint8_t* video = Video(Header(41, false, true));
  ASSERT_TRUE(video);
  const ZaTestPacketHdr first = HeaderOf(video);
  EXPECT_TRUE(first.IsValid() && first.IsKeyFrame());
  EXPECT_EQ(std::tuple(first.size, first.time, first.extra, first.sequence),
            std::tuple(41, kTime, 33, 0));
  EXPECT_EQ(video[40], '_');

  const uint8_t* audio = Audio(Header(1024, true, true));
  ASSERT_TRUE(audio);
  EXPECT_TRUE(HeaderOf(audio).IsAudioFrame());
  EXPECT_EQ(HeaderOf(audio).sequence, 1u);
  EXPECT_EQ(audio[1023], '=');
  EXPECT_EQ(HeaderOf(Video(Header(41, false))).sequence, 2u);

  // A second Init() starts the numbering over: the packets above took 0, 1 and 2, and the next is
  // 0 again.
  ASSERT_EQ(provider->Init(41, 41), 1);
  EXPECT_EQ(HeaderOf(Video(Header(41, false))).sequence, 0u);
}

TEST_F(TestPacketProviderTest, RefusedPacketTakesNoNumber) {
  ASSERT_EQ(provider->Init(100, 100), 1);
  // One byte over the limit, a header of the wrong kind and a null header are all refused. If one
  // of them had used up a number, the packet at the end would not be number 0.
  EXPECT_FALSE(Video(Header(101, false)));
  EXPECT_FALSE(Video(Header(50, true)));
  EXPECT_FALSE(Audio(Header(50, false)));
  EXPECT_EQ(std::pair(provider->GetMinAudioBufferSize(), provider->GetValue64()),
            std::pair(1024, 64));
  // The audio limit is 1024 although Init() was given 100, because the minimum audio buffer size
  // is larger.
  EXPECT_FALSE(Audio(Header(1025, true)));
  EXPECT_FALSE(provider->GetVideoPacket(nullptr));
  EXPECT_EQ(HeaderOf(Video(Header(100, false))).sequence, 0u);
}

TEST_F(TestPacketProviderTest, WithoutBuffersThereIsNoPacket) {
  EXPECT_FALSE(ZaTestPacketHdr().IsValid());
  EXPECT_FALSE(Video(ZaTestPacketHdr()));
  ASSERT_EQ(provider->Init(100, 100), 1);
  // An Init() that fails also ends the use of the buffers from the one before. Size 0 is within
  // any upper limit, so the refusals below are not for a packet that is too large.
  EXPECT_EQ(provider->Init(40, 100), 0);
  EXPECT_FALSE(Video(Header(0, false)));
  EXPECT_FALSE(Audio(Header(0, true)));
}

}  // namespace
}  // namespace fv::test
