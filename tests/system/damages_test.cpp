// Damaged copies of one recorded location. A set-up keeps every frame of the files that are sound,
// touches nothing outside the location, and tells the host of what it leaves out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "format/dat_records.h"
#include "format/file_info.h"
#include "format/file_name.h"
#include "format/idx_header.h"
#include "format/idx_item.h"
#include "foundation/buffered_file.h"
#include "foundation/text.h"
#include "foundation/time.h"
#include "framevault/file_verifier.h"
#include "support/disk_image.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/wait.h"

namespace fv::test {
namespace {

namespace fs = std::filesystem;

constexpr ChannelKey kChannel = Channel(0);
constexpr uint64_t kOtherServerId = 9;
constexpr int kDays = 3;
constexpr int kMinutes[] = {0, 10};  // a dat each
constexpr int kIBlocksPerClip = 4;
constexpr uint64_t kWrongSize = 1 << 20;
constexpr size_t kTargetMarkBytes = 64 * 1024;
// A spare's name that the recorded disk does not use.
const ZaFileInfo kSomeSpare{.category = ZaFileCategory::kSpare64, .seq = 10};
constexpr size_t kIdxHeadSize = 64;  // up to the dat range, which follows the number

CameraOptions CameraAt(int day, int minute) {
  return {.start = ZaTimeAddSpan64(kFootageStart, day * kMsPerDay + minute * kMsPerMinute),
          .frameBytes = 101,
          .frameStepMs = 500,
          .framesPerIBlock = 2};
}

// Three days of two dats each, cleanly stopped.
struct RecordedDisk {
  RecordedDisk() {
    Recorder recorder;
    FV_CHECK(recorder.Start());
    std::vector<Footage> clips;
    for (int day = 0; day < kDays; ++day) {
      for (const int minute : kMinutes) {
        clips.push_back(
            RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(day, minute)));
      }
    }
    FV_CHECK(recorder->StopService() == 1);
    image = DiskImage(recorder.Root());
    dats = StoredFiles(recorder, kChannel, ".d");
    idxFiles = StoredFiles(recorder, kChannel, ".i");
    FV_CHECK(dats.size() == clips.size() && idxFiles.size() == kDays);
    for (size_t i = 0; i < dats.size(); ++i) frames[dats[i].seq] = clips[i];
  }

  DiskImage image;
  std::vector<ZaFileInfo> dats;      // oldest first, a clip each
  std::vector<ZaFileInfo> idxFiles;  // a day each
  std::map<uint64_t, Footage> frames;
};

const RecordedDisk& Disk() {
  static const RecordedDisk* const disk = new RecordedDisk();
  return *disk;
}

// One damaged copy, and the library that is to make sense of it.
class Copy {
 public:
  Copy() { Disk().image.CopyTo(Root()); }

  std::string Root() const { return recorder.Root(); }
  std::string PathOf(const ZaFileInfo& file) const {
    return Root() + "/" + ZaBuildFileName(file).value();
  }
  void Rename(const ZaFileInfo& from, const ZaFileInfo& to) const {
    fs::rename(PathOf(from), PathOf(to));
  }

  // A storage file's worth of marked bytes outside the location, and a link to it named `as`.
  void LinkOutside(const ZaFileInfo& as) {
    target = outside / "target";
    MakeSparseFile(target, kStorageFileSize);
    PatchFile(target, 0, RandomBytes(kTargetMarkBytes));
    LinkTarget(as);
  }
  // Moves the file outside the location and leaves a link to it in its place.
  void MoveOutside(const ZaFileInfo& file) {
    target = outside / "target";
    fs::rename(PathOf(file), target);
    LinkTarget(file);
  }

  // Gives the file a second name outside, as a backup made with hard links does; a spare that is
  // not there is made outside, of marked bytes.
  void ShareOutside(const ZaFileInfo& file) {
    target = outside / "target";
    if (!Exists(PathOf(file))) {
      MakeSparseFile(target, kStorageFileSize);
      PatchFile(target, 0, RandomBytes(kTargetMarkBytes));
      fs::create_hard_link(target, PathOf(file));
    } else {
      fs::create_hard_link(PathOf(file), target);
    }
    targetBytes = ReadFile(target);
    platform.SetVolumeSize(Root(), (Disk().image.files.size() + 1) * kStorageFileSize);
  }

  void LinkTarget(const ZaFileInfo& as) {
    targetBytes = ReadFile(target);
    link = PathOf(as);
    fs::create_symlink(target, link);
    // So that recycling wants the files that it can find.
    platform.SetVolumeSize(Root(), (Disk().image.files.size() + 1) * kStorageFileSize);
  }

  // What a query on `source` plays of the sections that begin with a frame of `promised`.
  Footage Play(IndexSource source, const Footage& promised) {
    std::set<int64_t> starts;
    for (const Frame& frame : promised) starts.insert(frame.timeMs);
    Player player(recorder.Library(), kChannel, source);
    Footage played;
    for (const OverviewRecord& section : player.Sections()) {
      if (!starts.contains(ZaTimeToUNIXEpoch(section.startClock))) continue;
      const Footage frames = player.PlaySection(section);
      played.insert(played.end(), frames.begin(), frames.end());
    }
    return played;
  }

  std::string LogText() { return recorder.LogText(); }
  size_t CountTold() {
    return recorder.CountReports(NotifyKind::kReport) +
           recorder.CountReports(NotifyKind::kWarning) + recorder.CountReports(NotifyKind::kError);
  }

  FakePlatform platform;  // outlives the library
  Recorder recorder;
  TempFolder outside;
  std::string target;
  std::string targetBytes;
  std::string link;
};

ZaFileInfo Later(ZaFileInfo file, uint64_t seqs, int64_t ms) {
  file.seq += seqs;
  file.clock = ZaTimeAddSpan64(file.clock, ms);
  return file;
}

void RecordAnotherDay(Copy& copy) {
  for (const int minute : kMinutes) {
    RecordClip(copy.recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(kDays, minute));
  }
  EXPECT_EQ(copy.recorder->StopService(), 1);
}

// Nothing is listed that cannot be played.
void CheckEveryListedSectionPlays(Copy& copy, const ChannelKey& channel = kChannel) {
  Player player(copy.recorder.Library(), channel);
  for (const OverviewRecord& section : player.Sections()) {
    EXPECT_THAT(player.PlaySection(section), testing::Not(testing::IsEmpty()))
        << ToString(section.startClock);
  }
}

size_t CountRepairedIdxFiles(Copy& copy) { return CountInLog(copy.LogText(), "repair idx:"); }

// Nothing of the lost dat (Disk().dats[2]) is listed, and the next set-up rebuilds its day, whose
// other dat stays; the set-up after that has nothing more to repair.
void CheckTheLostDatLeavesTheIndex(Copy& copy) {
  CheckEveryListedSectionPlays(copy);
  size_t repaired = 0;
  for (int start = 0; start < 2; ++start) {
    repaired = CountRepairedIdxFiles(copy);
    copy.recorder.Reload();
    ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair()) << copy.LogText();
    const Footage& frames = Disk().frames.at(Disk().dats[3].seq);
    EXPECT_THAT(copy.Play(kSourceMain, frames), testing::IsSupersetOf(frames));
    CheckEveryListedSectionPlays(copy);
  }
  EXPECT_EQ(CountRepairedIdxFiles(copy), repaired) << copy.LogText();
}

// Every section that is listed plays, now and after the next two set-ups, which have nothing to
// repair and nothing to tell.
void CheckListedSectionsPlayAndStay(Copy& copy) {
  CheckEveryListedSectionPlays(copy);
  for (int start = 0; start < 2; ++start) {
    const size_t repaired = CountRepairedIdxFiles(copy);
    const size_t errors = copy.recorder.CountReports(NotifyKind::kError);
    copy.recorder.Reload();
    ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair()) << copy.LogText();
    CheckEveryListedSectionPlays(copy);
    EXPECT_EQ(CountRepairedIdxFiles(copy), repaired) << copy.LogText();
    EXPECT_EQ(copy.recorder.CountReports(NotifyKind::kError), errors) << copy.LogText();
  }
}

// Readers take the smallest number for the oldest file, and so does the next set-up, which then
// has nothing to repair.
void CheckTheNextSetUpFindsIdxFilesInDayOrder(Copy& copy) {
  std::vector<ZaFileInfo> idxFiles = StoredFiles(copy.recorder, kChannel, ".i");
  ASSERT_EQ(idxFiles.size(), size_t{kDays});
  EXPECT_TRUE(std::ranges::is_sorted(
      idxFiles, {}, [](const ZaFileInfo& idx) { return ZaTimeToUNIXEpoch(idx.clock); }));
  copy.recorder.Reload();
  ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair());
  for (const ZaFileInfo& idx : idxFiles) EXPECT_TRUE(Exists(copy.PathOf(idx))) << idx.seq;
  EXPECT_EQ(StoredFiles(copy.recorder, kChannel, ".i").size(), size_t{kDays});
}

// Nothing is written through the link, also when recycling wants room.
void CheckTheTargetIsUntouched(Copy& copy) {
  RecordAnotherDay(copy);
  EXPECT_TRUE(ReadFile(copy.target) == copy.targetBytes) << "the target was written";
}

// No new block can be had, as on a volume that is full of its `files`.
void FillTheVolume(FakePlatform& platform, const std::string& root, size_t files) {
  platform.SetVolumeSize(root, files * kStorageFileSize);
  for (const FileCall call : {FileCall::kAllocate, FileCall::kWrite, FileCall::kWritePieces}) {
    platform.Inject({.call = call,
                     .pathContains = std::string(kOwnFileSuffix),
                     .error = SystemError::kDiskFull,
                     .times = Fault::kForever});
  }
  platform.Inject(
      {.call = FileCall::kAllocate, .error = SystemError::kDiskFull, .times = Fault::kForever});
}

void FillTheVolume(Copy& copy) {
  FillTheVolume(copy.platform, copy.Root(), Disk().image.files.size());
}

// As a row's further damage; the name alone would not say which of the two is meant.
const std::function<void(Copy&)> kFullVolume = [](Copy& copy) { FillTheVolume(copy); };

constexpr ChannelKey kOtherChannel{kOtherServerId, 0, 0};

// The clips that a row records for kOtherChannel, by minute.
std::map<int, Footage>& OtherClips() {
  static std::map<int, Footage> clips;
  return clips;
}

Footage PlayAll(IFramevault& library, const ChannelKey& channel) {
  Player player(library, channel);
  Footage played;
  for (const OverviewRecord& section : player.Sections()) {
    const Footage frames = player.PlaySection(section);
    played.insert(played.end(), frames.begin(), frames.end());
  }
  return played;
}

Footage PlayAll(Copy& copy, const ChannelKey& channel) {
  return PlayAll(copy.recorder.Library(), channel);
}

ZaFileInfo RenamedToAnotherServer() {
  ZaFileInfo dat = Disk().dats[2];
  dat.chdef.serverId = kOtherServerId;
  return dat;
}

// The server that a sound dat's content names as its owner; 0 when the dat is not sound.
uint64_t SignedFor(const std::string& path) {
  IFileVerifier* const verifier = CreateFileVerifier();
  const std::u16string name = ToUtf16(path);
  int32_t sections = 0;
  uint64_t owner = 0;
  if (verifier->Verify(name.c_str(), 1, &sections, nullptr, nullptr, nullptr) == 1 &&
      sections > 0) {
    static_cast<void>(verifier->GetFileIdentity(nullptr, nullptr, &owner, nullptr, 0, nullptr, 0,
                                                nullptr, 0, nullptr, 0));
  }
  DestroyFileVerifier(verifier);
  return owner;
}

// Dat 1's name with a filler digit that is not zero.
std::string MisspeltDatName(size_t position) {
  return ZaBuildFileName(Disk().dats[1]).value().replace(position, 1, "1");
}

// The file is left out under its name and the host is told; new files are numbered from the others.
void CheckTheStrayIsLeftAndSkipped(Copy& copy, const ZaFileInfo& stray) {
  EXPECT_TRUE(Exists(copy.PathOf(stray)));
  EXPECT_THAT(copy.LogText(), testing::HasSubstr("[error]: stray number"));
  RecordAnotherDay(copy);
  const uint64_t newest = Disk().dats.back().seq;
  int newDats = 0;
  for (const ZaFileInfo& dat : StoredFiles(copy.recorder, kChannel, ".d")) {
    newDats += dat.seq > newest && dat.seq <= kHighestFileSeq;
  }
  EXPECT_EQ(newDats, std::ssize(kMinutes));
}

ZaFileInfo Renumbered(ZaFileInfo file, uint64_t seq) {
  file.seq = seq;
  return file;
}

ZaFileInfo OfChannel(ZaFileInfo file, const ChannelKey& channel) {
  file.chdef = channel;
  return file;
}

// The dat keeps its bytes under the name that it was given, the host is told, and nothing that is
// listed fails to play.
void CheckTheRenamedDatIsKept(Copy& copy, const ZaFileInfo& dat, const ZaFileInfo& renamed) {
  const FileEnds& recorded = Disk().image.files.at(ZaBuildFileName(dat).value());
  const FileEnds kept = ReadEnds(copy.PathOf(renamed));
  EXPECT_TRUE(kept.first == recorded.first && kept.last == recorded.last);
  CheckEveryListedSectionPlays(copy);
  // The index of the channel that recorded it finds it under the other name, too.
  EXPECT_THAT(copy.LogText(), testing::HasSubstr("[error]: foreign dat: "));
  EXPECT_THAT(copy.LogText(), testing::Not(testing::HasSubstr("[error]: lost dat: ")));
}

struct Damage {
  const char* name;
  std::function<void(Copy&)> apply;
  std::set<int> lostDats;  // by their place in Disk().dats
  IndexSource source = kSourceMain;
  // What else must hold once the copy has been set up and its repair is over.
  std::function<void(Copy&)> check = [](Copy&) {};
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// A closed dat of `recording`, renamed into this channel's indexed day, where it is neither the
// oldest nor the newest dat that the set-up reads. The channel that recorded it lists its sections,
// and finds the dat under the other name.
Damage RenamedIntoAnotherChannelsIndexedDay(const char* name, const ChannelKey& recording) {
  return {
      .name = name,
      .apply =
          [recording](Copy& copy) {
            if (recording.serverId != kChannel.serverId)
              copy.recorder.AddServer(recording.serverId);
            copy.recorder.AddChannel(recording);
            ASSERT_TRUE(copy.recorder.Start()) << copy.LogText();
            const ZaFileInfo newest = Disk().dats.back();
            for (const int minute : {20, 30}) {
              OtherClips()[minute] = RecordClip(copy.recorder.Library(), recording, kIBlocksPerClip,
                                                CameraAt(kDays - 1, minute));
            }
            RecordClip(copy.recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(kDays - 1, 40));
            ASSERT_EQ(copy.recorder->StopService(), 1);
            const std::vector<ZaFileInfo> recorded = StoredFiles(copy.recorder, recording, ".d");
            ASSERT_EQ(recorded.size(), 2U);
            ASSERT_GT(recorded[0].seq, newest.seq);
            copy.Rename(recorded[0], OfChannel(recorded[0], kChannel));
            copy.recorder.Reload();
          },
      .check =
          [recording](Copy& copy) {
            EXPECT_THAT(copy.LogText(),
                        testing::ContainsRegex("\\[3 @ [0-9.]+\\] \\[error\\]: foreign dat: "));
            EXPECT_THAT(copy.LogText(), testing::Not(testing::HasSubstr("[error]: lost dat: ")));
            CheckEveryListedSectionPlays(copy, recording);
            copy.recorder.Reload();
            ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair()) << copy.LogText();
            CheckEveryListedSectionPlays(copy, recording);
            const Footage& kept = OtherClips()[30];
            EXPECT_THAT(PlayAll(copy, recording), testing::IsSupersetOf(kept));
          },
  };
}

// As a crash leaves the dat that was being written: no header and no tail.
void Unclose(Copy& copy, const ZaFileInfo& dat) {
  const std::string path = copy.PathOf(dat);
  PatchFile(path, 0, std::vector<uint8_t>(sizeof(DatHeader)));
  PatchFile(path, kStorageFileSize - kTargetMarkBytes, std::vector<uint8_t>(kTargetMarkBytes));
}

// The renamed dat's bytes as the row left them.
FileEnds& RenamedBytes() {
  static FileEnds ends;
  return ends;
}

// A dat is renamed, after `damage` (if any) has been done to it.
Damage Renamed(
    const char* name, int dat, std::function<ZaFileInfo(ZaFileInfo)> rename,
    std::function<void(Copy&, const ZaFileInfo&)> damage = {},
    std::function<void(Copy&)> more = [](Copy&) {}) {
  return {
      .name = name,
      .apply =
          [=](Copy& copy) {
            const ZaFileInfo& from = Disk().dats[dat];
            if (damage) damage(copy, from);
            const ZaFileInfo to = rename(from);
            if (to.chdef.serverId != kChannel.serverId) copy.recorder.AddServer(to.chdef.serverId);
            copy.Rename(from, to);
            RenamedBytes() = ReadEnds(copy.PathOf(to));
            more(copy);
          },
      .lostDats = {dat},
      .check =
          [=](Copy& copy) {
            const ZaFileInfo to = rename(Disk().dats[dat]);
            const FileEnds kept = ReadEnds(copy.PathOf(to));
            EXPECT_TRUE(kept.first == RenamedBytes().first && kept.last == RenamedBytes().last)
                << "deleted or rewritten";
            EXPECT_TRUE(copy.LogText().find("[warning]: lost dat") == std::string::npos)
                << copy.LogText();
            EXPECT_THAT(copy.LogText(),
                        testing::ContainsRegex("\\[3 @ [0-9.]+\\] \\[error\\]: foreign dat: "));
            CheckEveryListedSectionPlays(copy);
            if (to.chdef != kChannel) {
              EXPECT_THAT(Player(copy.recorder.Library(), to.chdef).Sections(), testing::IsEmpty());
            }
            // The next start finds the location as this one left it.
            const size_t repaired = CountRepairedIdxFiles(copy);
            copy.recorder.Reload();
            ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair()) << copy.LogText();
            CheckEveryListedSectionPlays(copy);
            EXPECT_EQ(CountRepairedIdxFiles(copy), repaired) << copy.LogText();
            EXPECT_TRUE(ReadEnds(copy.PathOf(to)).first == RenamedBytes().first);
          },
  };
}

ZaFileInfo StartingLater(ZaFileInfo file) {
  file.clock = ZaTimeAddSpan64(file.clock, 5 * kMsPerMinute);
  return file;
}

// Before the dat before it in its day, as after a clock set-back.
ZaFileInfo StartingEarlier(ZaFileInfo file) {
  file.clock.wHour -= 1;
  return file;
}

// The clip that a row records after the clock went back in the newest day.
Footage& SetBackClip() {
  static Footage clip;
  return clip;
}

// The newest day gets a further idx file for a clip that begins before the day's dats; then the
// day loses one of its two idx files, which no mark tells of.
Damage ClockSetBackAndIdxLost(const char* name, bool further) {
  return {
      .name = name,
      .apply =
          [further](Copy& copy) {
            ASSERT_TRUE(copy.recorder.Start()) << copy.LogText();
            SetBackClip() = RecordClip(copy.recorder.Library(), kChannel, kIBlocksPerClip,
                                       CameraAt(kDays - 1, 5));
            ASSERT_EQ(copy.recorder->StopService(), 1);
            const std::vector<ZaFileInfo> idxFiles = StoredFiles(copy.recorder, kChannel, ".i");
            ASSERT_EQ(idxFiles.size(), size_t{kDays + 1});
            fs::remove(copy.PathOf(further ? idxFiles.back() : Disk().idxFiles.back()));
            copy.recorder.Reload();
          },
      .check =
          [](Copy& copy) {
            EXPECT_THAT(copy.Play(kSourceMain, SetBackClip()),
                        testing::IsSupersetOf(SetBackClip()));
            EXPECT_EQ(StoredFiles(copy.recorder, kChannel, ".i").size(), size_t{kDays + 1});
            CheckListedSectionsPlayAndStay(copy);
          },
  };
}

const Damage kDamages[] = {
    {.name = "DatOfTheWrongSize",
     .apply = [](Copy& copy) { fs::resize_file(copy.PathOf(Disk().dats[1]), kWrongSize); },
     .lostDats = {1}},
    {.name = "DatNameWithAFillerDigitAt20",
     .apply =
         [](Copy& copy) {
           fs::rename(copy.PathOf(Disk().dats[1]), copy.Root() + "/" + MisspeltDatName(20));
         },
     .lostDats = {1},
     .check =
         [](Copy& copy) {
           EXPECT_TRUE(Exists(copy.Root() + "/" + MisspeltDatName(20)));
           EXPECT_THAT(copy.LogText(), testing::HasSubstr("[error]: unusable name"));
         }},
    {.name = "DatNameWithAFillerDigitAt42",
     .apply =
         [](Copy& copy) {
           fs::rename(copy.PathOf(Disk().dats[1]), copy.Root() + "/" + MisspeltDatName(42));
         },
     .lostDats = {1},
     .check = [](Copy& copy) { EXPECT_TRUE(Exists(copy.Root() + "/" + MisspeltDatName(42))); }},
    {.name = "IdxRenamedToTheHighestNumber",
     .apply =
         [](Copy& copy) {
           copy.Rename(Disk().idxFiles[0], Renumbered(Disk().idxFiles[0], UINT64_MAX));
         },
     .check =
         [](Copy& copy) {
           CheckTheStrayIsLeftAndSkipped(copy, Renumbered(Disk().idxFiles[0], UINT64_MAX));
         }},
    {.name = "DatRenamedToTheNextToHighestNumber",
     .apply =
         [](Copy& copy) {
           copy.Rename(Disk().dats[3], Renumbered(Disk().dats[3], UINT64_MAX - 1));
         },
     .lostDats = {3},
     .check =
         [](Copy& copy) {
           CheckTheStrayIsLeftAndSkipped(copy, Renumbered(Disk().dats[3], UINT64_MAX - 1));
         }},
    // Repair closes the dat, and recycling takes the oldest dat and the spares first.
    {.name = "UnclosedDatSharedWithABackup",
     .apply =
         [](Copy& copy) {
           const std::string dat = copy.PathOf(Disk().dats.back());
           PatchFile(dat, 0, std::vector<uint8_t>(sizeof(DatHeader)));
           PatchFile(dat, kStorageFileSize - kTargetMarkBytes,
                     std::vector<uint8_t>(kTargetMarkBytes));
           copy.ShareOutside(Disk().dats.back());
         },
     .check =
         [](Copy& copy) {
           EXPECT_TRUE(ReadFile(copy.target) == copy.targetBytes) << "repair wrote the backup";
           EXPECT_NE(SignedFor(copy.PathOf(Disk().dats.back())), 0U) << "not closed";
           CheckTheTargetIsUntouched(copy);
         }},
    {.name = "OldestDatSharedWithABackup",
     .apply = [](Copy& copy) { copy.ShareOutside(Disk().dats[0]); },
     .check = CheckTheTargetIsUntouched},
    {.name = "SpareSharedWithABackup",
     .apply = [](Copy& copy) { copy.ShareOutside(kSomeSpare); },
     .check = CheckTheTargetIsUntouched},
    // The index writes the newest day's idx file as that day goes on.
    {.name = "IdxSharedWithABackup",
     .apply = [](Copy& copy) { copy.ShareOutside(Disk().idxFiles.back()); },
     .check =
         [](Copy& copy) {
           const Footage clip = RecordClip(copy.recorder.Library(), kChannel, kIBlocksPerClip,
                                           CameraAt(kDays - 1, 20));
           EXPECT_EQ(copy.recorder->StopService(), 1);
           EXPECT_TRUE(ReadFile(copy.target) == copy.targetBytes) << "the index wrote the backup";
           ASSERT_TRUE(copy.recorder.Start()) << copy.LogText();
           EXPECT_THAT(copy.Play(kSourceMain, clip), testing::IsSupersetOf(clip));
         }},
    // The spare would need room of its own, and recording goes on with another source.
    {.name = "SpareSharedWithABackupOnAFullVolume",
     .apply =
         [](Copy& copy) {
           copy.ShareOutside(kSomeSpare);
           FillTheVolume(copy);
         },
     .check = CheckTheTargetIsUntouched},
    // The oldest dat, which recycling takes first, lies outside.
    {.name = "LinkNamedLikeADat",
     .apply = [](Copy& copy) { copy.MoveOutside(Disk().dats[0]); },
     .lostDats = {0},
     .check = CheckTheTargetIsUntouched},
    {.name = "LinkNamedLikeAnIdx",
     .apply = [](Copy& copy) { copy.LinkOutside(Later(Disk().idxFiles.back(), 10, kMsPerDay)); },
     .check = CheckTheTargetIsUntouched},
    {.name = "LinkNamedLikeASpare",
     .apply = [](Copy& copy) { copy.LinkOutside(kSomeSpare); },
     .check = CheckTheTargetIsUntouched},
    {.name = "UnreadableDatForTheAutarkyService",
     .apply =
         [](Copy& copy) {
           copy.platform.Inject({.call = FileCall::kOpen,
                                 .pathContains = ZaBuildFileName(Disk().dats[2]).value(),
                                 .error = SystemError::kAccessDenied,
                                 .times = Fault::kForever});
         },
     .lostDats = {2},
     .source = kSourceAutarky,
     .check =
         [](Copy& copy) {
           EXPECT_GT(copy.CountTold(), 0U);
           EXPECT_THAT(copy.LogText(), testing::HasSubstr(ZaBuildFileName(Disk().dats[2]).value()));
         }},
    // The renamed file is given back, and its day is rebuilt into a new one. The files of the later
    // days keep their items, renumbered behind it.
    {.name = "IdxRenamedToAHigherNumber",
     .apply = [](Copy& copy) { copy.Rename(Disk().idxFiles[0], Later(Disk().idxFiles[0], 10, 0)); },
     .check =
         [](Copy& copy) {
           const std::vector<ZaFileInfo> idxFiles = StoredFiles(copy.recorder, kChannel, ".i");
           ASSERT_EQ(idxFiles.size(), size_t{kDays});
           for (size_t day = 1; day < kDays; ++day) {
             const ZaFileInfo& original = Disk().idxFiles[day];
             EXPECT_EQ(ZaTimeToUNIXEpoch(idxFiles[day].clock), ZaTimeToUNIXEpoch(original.clock));
             const std::string items = Disk()
                                           .image.files.at(ZaBuildFileName(original).value())
                                           .first.substr(kIdxHeadSize);
             EXPECT_TRUE(ReadEnds(copy.PathOf(idxFiles[day])).first.substr(kIdxHeadSize) == items);
           }
         }},
    // Found only by a query, which cannot read the section: the host is told the number, which
    // as 0 it cannot pass to the next set-up; the mark on the file has the day rebuilt anyway.
    {.name = "IdxNumberZeroFoundBrokenByAQuery",
     .apply =
         [](Copy& copy) {
           const ZaFileInfo& idx = Disk().idxFiles[0];
           ASSERT_EQ(idx.seq, 0U);
           const uint32_t firstIBlockOffsetMs = IdxItemsPos(FormOf(idx)) + sizeof(IdxItemHead);
           PatchFile(copy.PathOf(idx), firstIBlockOffsetMs, AsBytes(uint32_t{7}));
         },
     .lostDats = {0},
     .check =
         [](Copy& copy) {
           CZaQuery* const query = copy.recorder->OpenQuery(&kChannel, kSourceMain);
           std::vector<uint8_t> buffer(1 << 16);
           _ZATIME start;
           uint32_t read = 0;
           EXPECT_EQ(copy.recorder->ReadFrameAt(query, 1, Disk().dats[0].seq, 0, 0, &start, nullptr,
                                                nullptr, buffer.data(), std::ssize(buffer), &read,
                                                nullptr),
                     0);
           EXPECT_EQ(copy.recorder->CloseQuery(query), 1);
           uint32_t brokenSet = 0;
           uint64_t brokenSeq = 9;
           EXPECT_EQ(
               copy.recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, &brokenSet, &brokenSeq),
               1);
           EXPECT_EQ(std::tuple(brokenSet, brokenSeq), std::tuple(1U, 0U));
           ASSERT_EQ(copy.recorder->StopService(), 1);
           ASSERT_EQ(copy.recorder.suspectIdxSeq, 0);
           ASSERT_TRUE(copy.recorder.Start());
           ASSERT_TRUE(copy.recorder.AwaitRepair());
           const Footage& dat = Disk().frames.at(Disk().dats[0].seq);
           EXPECT_THAT(copy.Play(kSourceMain, dat), testing::IsSupersetOf(dat));
         }},
    {.name = "DatRenamedToAnotherServer",
     .apply =
         [](Copy& copy) {
           copy.recorder.AddServer(kOtherServerId);
           copy.Rename(Disk().dats[2], RenamedToAnotherServer());
         },
     .lostDats = {2},
     .check =
         [](Copy& copy) {
           const ChannelKey elsewhere{kOtherServerId, kChannel.deviceId, kChannel.streamId};
           EXPECT_THAT(Player(copy.recorder.Library(), elsewhere).Sections(), testing::IsEmpty());
           EXPECT_NE(SignedFor(copy.PathOf(RenamedToAnotherServer())), kOtherServerId);
           EXPECT_GT(copy.CountTold(), 0U);
         }},
    {.name = "DatOfTheWrongSizeInTheNewestDay",
     .apply = [](Copy& copy) { fs::resize_file(copy.PathOf(Disk().dats[4]), kWrongSize); },
     .lostDats = {4},
     .check = [](Copy& copy) { CheckEveryListedSectionPlays(copy); }},
    {.name = "LinkNamedLikeADatOfAnOlderDay",
     .apply = [](Copy& copy) { copy.MoveOutside(Disk().dats[3]); },
     .lostDats = {3},
     .check =
         [](Copy& copy) {
           CheckEveryListedSectionPlays(copy);
           CheckTheTargetIsUntouched(copy);
         }},
    {.name = "IdxOfTheOldestDayIsLost",
     .apply = [](Copy& copy) { fs::remove(copy.PathOf(Disk().idxFiles[0])); },
     .check = CheckTheNextSetUpFindsIdxFilesInDayOrder},
    {.name = "IdxOfAMiddleDayIsLost",
     .apply = [](Copy& copy) { fs::remove(copy.PathOf(Disk().idxFiles[1])); },
     .check = CheckTheNextSetUpFindsIdxFilesInDayOrder},
    // The new file costs the oldest dat, as recording would; the later day is renumbered once.
    {.name = "IdxOfAMiddleDayIsLostOnAFullVolume",
     .apply =
         [](Copy& copy) {
           fs::remove(copy.PathOf(Disk().idxFiles[1]));
           FillTheVolume(copy);
         },
     .lostDats = {0},
     .check =
         [](Copy& copy) {
           CheckTheNextSetUpFindsIdxFilesInDayOrder(copy);
           CheckListedSectionsPlayAndStay(copy);
         }},
    // A crash between the two steps of a renumbering: the header has the new number, the name the
    // old one.
    {.name = "IdxOfAMiddleDayIsLostAndTheNextIsHalfRenumbered",
     .apply =
         [](Copy& copy) {
           fs::remove(copy.PathOf(Disk().idxFiles[1]));
           const uint64_t seq = Disk().idxFiles[2].seq + 100;
           PatchFile(copy.PathOf(Disk().idxFiles[2]), offsetof(IdxFileHeader, idxSeq),
                     AsBytes(seq));
         },
     .check = CheckTheNextSetUpFindsIdxFilesInDayOrder},
    // Some volumes report a failed write only at the close: the header may have kept its old
    // number, so the file keeps its name.
    {.name = "IdxOfTheOldestDayIsLostAndARenumberedHeaderFailsAtItsClose",
     .apply =
         [](Copy& copy) {
           fs::remove(copy.PathOf(Disk().idxFiles[0]));
           copy.platform.Inject({.call = FileCall::kClose,
                                 .pathContains = ZaBuildFileName(Disk().idxFiles[2]).value(),
                                 .skip = 1});  // the pairing's header check
         },
     .lostDats = {0, 1},
     .check =
         [](Copy& copy) {
           EXPECT_TRUE(Exists(copy.PathOf(Disk().idxFiles[2])));
           EXPECT_THAT(copy.LogText(), testing::HasSubstr("[error]: postponed repair"));
         }},
    // No number in day order is free for the lost day until the next set-up opens a gap: the host
    // is told, and no file goes out of day order in between.
    {.name = "IdxOfAMiddleDayIsLostAndTheNextCannotBeRenumbered",
     .apply =
         [](Copy& copy) {
           fs::remove(copy.PathOf(Disk().idxFiles[1]));
           copy.platform.Inject({.call = FileCall::kRename,
                                 .pathContains = ZaBuildFileName(Disk().idxFiles[2]).value()});
         },
     .lostDats = {2, 3},
     .check =
         [](Copy& copy) {
           EXPECT_THAT(copy.LogText(), testing::HasSubstr("[error]: postponed repair"));
           const std::vector<ZaFileInfo> idxFiles = StoredFiles(copy.recorder, kChannel, ".i");
           EXPECT_EQ(idxFiles.size(), size_t{kDays - 1});
           EXPECT_TRUE(std::ranges::is_sorted(
               idxFiles, {}, [](const ZaFileInfo& idx) { return ZaTimeToUNIXEpoch(idx.clock); }));
           copy.recorder.Reload();
           ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair());
           const Footage& frames = Disk().frames.at(Disk().dats[2].seq);
           EXPECT_THAT(copy.Play(kSourceMain, frames), testing::IsSupersetOf(frames));
           CheckTheNextSetUpFindsIdxFilesInDayOrder(copy);
         }},
    // The tail is written before the header. The name's channel has an idx file for the day.
    {.name = "UnclosedDatRenamedToAnotherServer",
     .apply =
         [](Copy& copy) {
           copy.recorder.AddServer(kOtherServerId);
           PatchFile(copy.PathOf(Disk().dats[2]), 0, std::vector<uint8_t>(sizeof(DatHeader)));
           copy.Rename(Disk().dats[2], RenamedToAnotherServer());
           ZaFileInfo idx = Later(Disk().idxFiles[1], 10, 0);
           idx.chdef.serverId = kOtherServerId;
           fs::copy_file(copy.PathOf(Disk().idxFiles[1]), copy.PathOf(idx));
         },
     .lostDats = {2},
     .check =
         [](Copy& copy) {
           EXPECT_NE(SignedFor(copy.PathOf(RenamedToAnotherServer())), kOtherServerId);
           EXPECT_THAT(copy.LogText(),
                       testing::ContainsRegex("\\[3 @ [0-9.]+\\] \\[error\\]: foreign dat: "));
         }},
    // The host records another channel now; what it recorded before has lost its idx files.
    {.name = "DaysOfAChannelNoLongerRecorded",
     .apply =
         [](Copy& copy) {
           for (const ZaFileInfo& idx : Disk().idxFiles) fs::remove(copy.PathOf(idx));
           copy.recorder.channels = {{.channel = Channel(1)}};
         },
     .check =
         [](Copy& copy) {
           EXPECT_EQ(copy.recorder.CountReports(NotifyKind::kError), 0U) << copy.LogText();
         }},
    // Recycling renames the oldest dat to a spare's name first; a crash then leaves its day's idx
    // file listing it. That is the rules' recycling, not a loss.
    {.name = "OldestDatRecycledJustBeforeACrash",
     .apply = [](Copy& copy) { copy.Rename(Disk().dats[0], kSomeSpare); },
     .lostDats = {0},
     .check =
         [](Copy& copy) {
           EXPECT_EQ(copy.recorder.CountReports(NotifyKind::kError), 0U) << copy.LogText();
           CheckListedSectionsPlayAndStay(copy);
         }},
    // One removed by hand as the oldest cannot be told from that.
    {.name = "OldestDatRemovedByHand",
     .apply = [](Copy& copy) { fs::remove(copy.PathOf(Disk().dats[0])); },
     .lostDats = {0},
     .check = CheckListedSectionsPlayAndStay},
    {.name = "NewestDatRemovedByHand",
     .apply = [](Copy& copy) { fs::remove(copy.PathOf(Disk().dats[5])); },
     .lostDats = {5},
     .check = CheckListedSectionsPlayAndStay},
    // A closed dat renamed to a free number of its channel, or to another channel of its server:
    // its own bytes say which dat it is.
    {.name = "ClosedDatRenumbered",
     .apply = [](Copy& copy) { copy.Rename(Disk().dats[2], Renumbered(Disk().dats[2], 60)); },
     .lostDats = {2},
     .check =
         [](Copy& copy) {
           CheckTheRenamedDatIsKept(copy, Disk().dats[2], Renumbered(Disk().dats[2], 60));
         }},
    {.name = "ClosedDatRenamedToAnotherChannelOfItsServer",
     .apply =
         [](Copy& copy) { copy.Rename(Disk().dats[3], OfChannel(Disk().dats[3], Channel(3))); },
     .lostDats = {3},
     .check =
         [](Copy& copy) {
           CheckTheRenamedDatIsKept(copy, Disk().dats[3], OfChannel(Disk().dats[3], Channel(3)));
         }},
    // Each of these dats has left what the listing takes, while its day's idx file still lists it.
    {.name = "DatThatLostItsName",
     .apply = [](Copy& copy) { fs::rename(copy.PathOf(Disk().dats[2]), copy.Root() + "/x.d"); },
     .lostDats = {2},
     .check =
         [](Copy& copy) {
           CheckTheLostDatLeavesTheIndex(copy);
           const FileEnds& recorded =
               Disk().image.files.at(ZaBuildFileName(Disk().dats[2]).value());
           const FileEnds kept = ReadEnds(copy.Root() + "/x.d");
           EXPECT_TRUE(kept.first == recorded.first && kept.last == recorded.last);
         }},
    {.name = "DatRemovedByHand",
     .apply = [](Copy& copy) { fs::remove(copy.PathOf(Disk().dats[2])); },
     .lostDats = {2},
     .check = CheckTheLostDatLeavesTheIndex},
    {.name = "DatWithAnUnusableName",
     .apply =
         [](Copy& copy) {
           fs::rename(
               copy.PathOf(Disk().dats[2]),
               copy.Root() + "/" + ZaBuildFileName(Disk().dats[2]).value().replace(20, 1, "1"));
         },
     .lostDats = {2},
     .check = CheckTheLostDatLeavesTheIndex},
    {.name = "DatWithAStrayNumber",
     .apply =
         [](Copy& copy) {
           copy.Rename(Disk().dats[2], Renumbered(Disk().dats[2], UINT64_MAX - 1));
         },
     .lostDats = {2},
     .check = CheckTheLostDatLeavesTheIndex},
    RenamedIntoAnotherChannelsIndexedDay("ClosedDatOfAnotherServerRenamedIntoAnIndexedDay",
                                         kOtherChannel),
    RenamedIntoAnotherChannelsIndexedDay("ClosedDatOfTheSameServerRenamedIntoAnIndexedDay",
                                         Channel(5)),
    ClockSetBackAndIdxLost("FirstIdxOfADayWhoseClockWentBackIsLost", /*further=*/false),
    ClockSetBackAndIdxLost("FurtherIdxOfADayWhoseClockWentBackIsLost", /*further=*/true),
    // A renamed dat is neither deleted, signed for its new name, nor listed: its sections, or its
    // tail, say whose it is.
    Renamed(
        "UnclosedDatRenamedToAnotherChannelOfItsServer", 5,
        [](ZaFileInfo dat) { return OfChannel(dat, Channel(3)); }, Unclose),
    Renamed(
        "UnclosedDatRenamedToAChannelOfAnotherServer", 5,
        [](ZaFileInfo dat) {
          return OfChannel(dat, {kOtherServerId, 4, 0});
        },
        Unclose),
    Renamed(
        "ClosedDatRenamedToAFreeHigherNumberOnAFullVolume", 1,
        [](ZaFileInfo dat) { return Renumbered(dat, 60); }, {}, kFullVolume),
    Renamed("ClosedDatRenamedToAFreeHigherNumber", 1,
            [](ZaFileInfo dat) { return Renumbered(dat, 60); }),
    Renamed("ClosedDatRenamedToAnotherStart", 3, StartingLater),
    Renamed("ClosedDatRenamedToAnotherStartInTheNewestDay", 4, StartingLater),
    Renamed("ClosedDatRenamedToAnEarlierStart", 3, StartingEarlier),
    Renamed("ClosedDatRenamedToAnEarlierStartInTheNewestDay", 5, StartingEarlier),
    Renamed("ClosedDatRenamedToAnEarlierStartOnAFullVolume", 3, StartingEarlier, {}, kFullVolume),
};

class DamageTest : public testing::TestWithParam<Damage> {};

TEST_P(DamageTest, SoundFilesKeepEveryFrame) {
  const Damage& damage = GetParam();
  Copy copy;
  damage.apply(copy);
  if (damage.source == kSourceAutarky) {
    ASSERT_TRUE(copy.recorder.StartAutarky(copy.recorder.locations)) << copy.LogText();
  } else {
    ASSERT_TRUE(copy.recorder.Start()) << copy.LogText();
    ASSERT_TRUE(copy.recorder.AwaitRepair());
  }

  Footage promised;
  for (size_t i = 0; i < Disk().dats.size(); ++i) {
    if (damage.lostDats.contains(static_cast<int>(i))) continue;
    const Footage& frames = Disk().frames.at(Disk().dats[i].seq);
    promised.insert(promised.end(), frames.begin(), frames.end());
  }
  EXPECT_THAT(copy.Play(damage.source, promised), testing::IsSupersetOf(promised));
  damage.check(copy);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamageTest, testing::ValuesIn(kDamages),
                         [](const auto& param) { return std::string(param.param.name); });

// A dat that is lost from the middle of a day is left out, and recycling then takes the dats around
// it: the channel can be queried all along, and nothing that it lists fails to play.
TEST(LostDatTest, RecyclingGoesPastIt) {
  for (const int lost : {1, 2}) {  // next to the oldest, and behind it in the same idx file
    SCOPED_TRACE(testing::Message() << "lost " << lost);
    FakePlatform platform;
    Recorder recorder;
    ASSERT_TRUE(recorder.Start());
    for (int minute = 0; minute < 4; ++minute) {
      RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(0, minute));
    }
    ASSERT_EQ(recorder->StopService(), 1);
    const std::vector<ZaFileInfo> dats = StoredFiles(recorder, kChannel, ".d");
    ASSERT_EQ(dats.size(), 4U);
    fs::remove(recorder.Root() + "/" + ZaBuildFileName(dats[lost]).value());
    // Each new clip takes the oldest dat.
    platform.SetVolumeSize(recorder.Root(), FileNames(recorder.Root()).size() * kStorageFileSize);
    recorder.Reload();
    ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();

    Footage newest;
    const auto playsAll = [&] {
      Player player(recorder.Library(), kChannel);
      const std::vector<OverviewRecord> sections = player.Sections();
      return !sections.empty() && std::ranges::all_of(sections, [&](const OverviewRecord& s) {
        return !player.PlaySection(s).empty();
      }) && player.PlayBackward().back() == newest.back();
    };
    // Quietly, until the index has the newest clip's last section.
    const auto hasNewest = [&] {
      Player player(recorder.Library(), kChannel);
      uint64_t datId = 0;
      uint32_t section = 0;
      OverviewRecord row{};
      uint32_t count = 0;
      return recorder->GetDatExtent(player.Query(), &datId, &section, nullptr) == 1 &&
             recorder->ListItems(player.Query(), datId, section, 1, 0, 0, &row, 1, &count) == 1 &&
             count == 1 && ZaTimeToUNIXEpoch(row.startClock) >= newest.front().timeMs;
    };
    for (int minute = 0; minute < 4; ++minute) {
      newest = RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(1, minute));
      ASSERT_TRUE(WaitUntil(hasNewest)) << minute << recorder.LogText();
      ASSERT_TRUE(playsAll()) << minute << recorder.LogText();
    }
    ASSERT_EQ(recorder->StopService(), 1);
    recorder.Reload();
    ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
    EXPECT_TRUE(playsAll()) << recorder.LogText();
  }
}

// A backup made with hard links (`cp -al`) shares every storage file of a location. Reading such a
// file costs no room; only a write gives it a file of its own, and a full volume has no room for
// that. So no camera loses what it recorded, and the shared files count as sound.
class BackedUpLocationTest : public testing::Test {
 protected:
  static constexpr int kCameras = 4;

  BackedUpLocationTest() {
    for (int camera = 1; camera < kCameras; ++camera) recorder.AddChannel(Channel(camera));
  }

  void RecordDays(int days) {
    ASSERT_TRUE(recorder.Start()) << recorder.LogText();
    for (int day = 0; day < days; ++day) {
      for (const int minute : kMinutes) {
        for (int camera = 0; camera < kCameras; ++camera) {
          const Footage clip = RecordClip(recorder.Library(), Channel(camera), kIBlocksPerClip,
                                          CameraAt(day, minute));
          recorded[camera].insert(recorded[camera].end(), clip.begin(), clip.end());
        }
      }
    }
    ASSERT_EQ(recorder->StopService(), 1);
  }

  // Links every file whose name ends in `suffix` into the backup folder.
  void BackUp(std::string_view suffix = "") {
    for (const std::string& name : FileNames(recorder.Root(), suffix)) {
      fs::create_hard_link(recorder.Root() + "/" + name, backup / name);
    }
    backedUp = DiskImage(backup.Path());
  }

  void FillTheVolume() {
    test::FillTheVolume(platform, recorder.Root(), FileNames(recorder.Root()).size());
  }

  // Each start plays every recorded frame of every camera, and repairs nothing.
  // While the backup shares the files, each start shows every frame and puts the repair off; the
  // start after it is gone repairs, and the next one repairs nothing more.
  void CheckTheRepairWaitsForTheBackupToGo() {
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(testing::Message() << "start " << start);
      recorder.Reload();
      ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
      CheckEveryFrameIsPlayed();
    }
    EXPECT_THAT(recorder.LogText(), testing::HasSubstr("[error]: postponed repair: "));

    RemoveTheBackup();
    recorder.Reload();
    ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
    CheckEveryFrameIsPlayed();
    CheckStartsKeepEveryFrame(1);
  }

  void CheckStartsKeepEveryFrame(int starts) {
    for (int start = 0; start < starts; ++start) {
      SCOPED_TRACE(testing::Message() << "start " << start);
      const size_t repairs = CountRepairs();
      recorder.Reload();
      ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
      CheckEveryFrameIsPlayed();
      EXPECT_EQ(CountRepairs(), repairs) << recorder.LogText();
    }
  }

  void CheckEveryFrameIsPlayed() {
    for (int camera = 0; camera < kCameras; ++camera) {
      EXPECT_THAT(PlayAll(recorder.Library(), Channel(camera)),
                  testing::IsSupersetOf(recorded[camera]))
          << "camera " << camera << recorder.LogText();
    }
  }

  // The backup had kept its bytes, and room comes back with its files' blocks.
  void RemoveTheBackup() {
    for (const std::string& name : FileNames(backup.Path())) {
      const FileEnds kept = ReadEnds(backup / name);
      const FileEnds& made = backedUp.files.at(name);
      EXPECT_TRUE(kept.first == made.first && kept.last == made.last) << name << " was written";
      fs::remove(backup / name);
    }
    platform.ClearFaults();
  }

  size_t CountRepairs() {
    const std::string log = recorder.LogText();
    return CountInLog(log, "repair idx:") + CountInLog(log, "postponed") +
           CountInLog(log, "broken");
  }

  FakePlatform platform;  // outlives the library
  Recorder recorder;
  TempFolder backup;
  DiskImage backedUp;
  std::map<int, Footage> recorded;
};

// What the backup holds: all, the dats or the idx files.
class SharedFilesTest : public BackedUpLocationTest,
                        public testing::WithParamInterface<const char*> {};

TEST_P(SharedFilesTest, AFullVolumeKeepsEveryFrameOfABackedUpLocation) {
  RecordDays(2);
  BackUp(GetParam());
  FillTheVolume();
  CheckStartsKeepEveryFrame(3);
  RemoveTheBackup();
  CheckStartsKeepEveryFrame(1);
}

// A crash left each camera's newest dat unclosed before the backup was made. Neither the day's
// shared idx files can be marked for its repair nor its shared dats repaired, so the day stays in
// the index as it is and waits for a start with room.
TEST_P(SharedFilesTest, AFullVolumeShowsEveryDayThatARepairCannotChange) {
  RecordDays(2);
  for (int camera = 0; camera < kCameras; ++camera) {
    const ZaFileInfo newest = StoredFiles(recorder, Channel(camera), ".d").back();
    const std::string path = recorder.Root() + "/" + ZaBuildFileName(newest).value();
    PatchFile(path, 0, std::vector<uint8_t>(sizeof(DatHeader)));
  }
  BackUp(GetParam());
  FillTheVolume();
  CheckTheRepairWaitsForTheBackupToGo();
}

INSTANTIATE_TEST_SUITE_P(Backups, SharedFilesTest, testing::Values("", ".d", ".i"));

// A camera that records on into a day whose idx file the backup shares: with no room for the file's
// copy, the day goes on in a further idx file. Each new clip recycles its camera's oldest dat, that
// of the first day's first minute.
class SharedDayTest : public BackedUpLocationTest {
 protected:
  void RecordIntoTheSharedDay(int days = 2) {
    RecordDays(days);
    BackUp(".i");
    FillTheVolume();
    recorder.Reload();
    ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
    const int64_t kept = ZaTimeToUNIXEpoch(CameraAt(0, kMinutes[1]).start);
    for (int camera = 0; camera < kCameras; ++camera) {
      std::erase_if(recorded[camera], [&](const Frame& frame) { return frame.timeMs < kept; });
      const Footage clip =
          RecordClip(recorder.Library(), Channel(camera), kIBlocksPerClip, CameraAt(days - 1, 20));
      recorded[camera].insert(recorded[camera].end(), clip.begin(), clip.end());
    }
  }
};

// The recycled dat is of the same day, whose shared file so cannot take its header either.
TEST_F(SharedDayTest, ADayThatLosesItsOldestDatGoesOnInAFurtherIdxFile) {
  RecordIntoTheSharedDay(1);
  CheckEveryFrameIsPlayed();
  CheckStartsKeepEveryFrame(2);
  RemoveTheBackup();
  CheckStartsKeepEveryFrame(1);
}

TEST_F(SharedDayTest, EachStartShowsTheClipWithoutARepair) {
  RecordIntoTheSharedDay();
  CheckEveryFrameIsPlayed();
  CheckStartsKeepEveryFrame(2);
  RemoveTheBackup();
  CheckStartsKeepEveryFrame(1);
}

// A crash then leaves each camera's newest dat unclosed. The day's further idx file can be marked
// for its repair and the shared one cannot, so the day stays in the index as it is until a start
// with room.
TEST_F(SharedDayTest, AFullVolumeShowsADayOfTwoIdxFilesThatARepairCannotChange) {
  RecordIntoTheSharedDay();
  ASSERT_EQ(recorder->StopService(), 1);
  for (int camera = 0; camera < kCameras; ++camera) {
    const ZaFileInfo newest = StoredFiles(recorder, Channel(camera), ".d").back();
    const std::string path = recorder.Root() + "/" + ZaBuildFileName(newest).value();
    PatchFile(path, 0, std::vector<uint8_t>(sizeof(DatHeader)));
  }
  CheckTheRepairWaitsForTheBackupToGo();
}

// The clock went back in a day that is not the channel's newest, once or twice, and that day lost
// one of its idx files. Each start plays every frame, no two idx files share a number, the idx
// files stay in day order, and from the second start on nothing more is repaired or told.
struct SetBackCase {
  const char* name;
  std::vector<int> minutesOfDay1;  // the clips of the day whose clock went back, in their order
  size_t lostIdx;                  // of that day's idx files, by number; none past their count
  bool fullVolume = false;
  std::vector<int> minutesOfDay1AfterDay2 = {};  // as when the clock went back over midnight
};

void PrintTo(const SetBackCase& row, std::ostream* out) { *out << row.name; }

class ClockSetBackInAnOlderDayTest : public testing::TestWithParam<SetBackCase> {};

TEST_P(ClockSetBackInAnOlderDayTest, EveryFrameStaysAndTheNextStartsSettle) {
  const SetBackCase& row = GetParam();
  FakePlatform platform;
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  Footage recorded;
  const auto record = [&](int day, int minute) {
    const Footage clip =
        RecordClip(recorder.Library(), kChannel, kIBlocksPerClip, CameraAt(day, minute));
    // On a full volume the new idx file may take the oldest dat, as recording would.
    if (row.fullVolume && day == 0 && minute == kMinutes[0]) return;
    recorded.insert(recorded.end(), clip.begin(), clip.end());
  };
  for (const int minute : kMinutes) record(0, minute);
  for (const int minute : row.minutesOfDay1) record(1, minute);
  for (const int minute : kMinutes) record(2, minute);
  for (const int minute : row.minutesOfDay1AfterDay2) record(1, minute);
  ASSERT_EQ(recorder->StopService(), 1);

  std::vector<ZaFileInfo> dayIdx;
  const std::vector<ZaFileInfo> before = StoredFiles(recorder, kChannel, ".i");
  for (const ZaFileInfo& idx : before) {
    if (idx.clock.wDay == CameraAt(1, 0).start.wDay) dayIdx.push_back(idx);
  }
  if (row.lostIdx < dayIdx.size()) {
    fs::remove(recorder.Root() + "/" + ZaBuildFileName(dayIdx[row.lostIdx]).value());
  }
  if (row.fullVolume) {
    FillTheVolume(platform, recorder.Root(), FileNames(recorder.Root()).size());
  }

  size_t repaired = 0;
  size_t errors = 0;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(testing::Message() << "start " << start);
    recorder.Reload();
    ASSERT_TRUE(recorder.Start() && recorder.AwaitRepair()) << recorder.LogText();
    EXPECT_THAT(PlayAll(recorder.Library(), kChannel), testing::IsSupersetOf(recorded))
        << recorder.LogText();
    const std::vector<ZaFileInfo> idxFiles = StoredFiles(recorder, kChannel, ".i");
    std::set<uint64_t> seqs;
    for (const ZaFileInfo& idx : StoredFiles(recorder, kChannel, ".i")) seqs.insert(idx.seq);
    EXPECT_EQ(seqs.size(), idxFiles.size()) << "two idx files with one number";
    // The clock that went back over midnight numbered the older day's further file behind the
    // newer day's; the index plays both as they are.
    if (row.minutesOfDay1AfterDay2.empty()) {
      EXPECT_EQ(idxFiles.size(), before.size()) << recorder.LogText();
      EXPECT_TRUE(std::ranges::is_sorted(idxFiles, {}, [](const ZaFileInfo& idx) {
        return ZaTimeToUNIXEpoch(idx.clock) / kMsPerDay;
      }));
    }

    if (start > 1) {
      EXPECT_EQ(CountInLog(recorder.LogText(), "repair idx:"), repaired) << recorder.LogText();
      EXPECT_EQ(recorder.CountReports(NotifyKind::kError), errors) << recorder.LogText();
    }
    repaired = CountInLog(recorder.LogText(), "repair idx:");
    errors = recorder.CountReports(NotifyKind::kError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ClockSetBackInAnOlderDayTest,
    testing::Values(SetBackCase{"OnceFirstLost", {0, 10, 5}, 0},
                    SetBackCase{"OnceFurtherLost", {0, 10, 5}, 1},
                    SetBackCase{"TwiceMiddleLost", {0, 10, 5, 3}, 1},
                    SetBackCase{"TwiceLastLost", {0, 10, 5, 3}, 2},
                    SetBackCase{"OnceFurtherLostOnAFullVolume",
                                {0, 10, 5},
                                1,
                                /*fullVolume=*/true},
                    SetBackCase{"OverMidnight", {0, 10}, SIZE_MAX, false, {20}},
                    SetBackCase{"OverMidnightToBeforeTheDaysDats", {10, 20}, SIZE_MAX, false, {0}},
                    SetBackCase{"OverMidnightAndItsFirstIdxLost", {10, 20}, 0, false, {0}},
                    SetBackCase{"TwiceFirstLostOnAFullVolume",
                                {0, 10, 5, 3},
                                0,
                                /*fullVolume=*/true}),
    [](const auto& param) { return std::string(param.param.name); });

// A day's idx file is lost, and one file call of the set-up that rebuilds it (and renumbers the
// later days' files behind it) fails, at each step in turn. After that, clean starts play every
// frame, give no number to two idx files, keep the idx files in day order, and settle.
// Each shard takes every fourth step, from its own on.
constexpr int kRebuildShards = 4;

class FaultWhileRebuildingTest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaultWhileRebuildingTest, CleanStartsKeepEveryFrameAndSettle) {
  Footage recorded;
  for (const auto& [seq, frames] : Disk().frames)
    recorded.insert(recorded.end(), frames.begin(), frames.end());
  int steps = 0;
  for (int step = std::get<1>(GetParam());; step += kRebuildShards) {
    SCOPED_TRACE(testing::Message() << "failed step " << step);
    Copy copy;
    fs::remove(copy.PathOf(Disk().idxFiles[std::get<0>(GetParam())]));
    copy.platform.Inject({.skip = step});
    if (copy.recorder.Start()) {
      static_cast<void>(copy.recorder.AwaitRepair());
      static_cast<void>(copy.recorder->StopService());
    }
    const bool fired = copy.platform.FaultsFired() > 0;
    copy.platform.ClearFaults();
    size_t repaired = 0;
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE(testing::Message() << "start " << start);
      copy.recorder.Reload();
      ASSERT_TRUE(copy.recorder.Start() && copy.recorder.AwaitRepair()) << copy.LogText();
      ASSERT_THAT(PlayAll(copy, kChannel), testing::IsSupersetOf(recorded)) << copy.LogText();
      CheckEveryListedSectionPlays(copy);
      ExpectIdxFilesInDayOrder(copy.recorder, kChannel, kDays);
      ASSERT_FALSE(HasFailure());
      if (start == 2) {
        ASSERT_EQ(CountRepairedIdxFiles(copy), repaired) << copy.LogText();
      }
      repaired = CountRepairedIdxFiles(copy);
    }
    if (!fired) break;
    ++steps;
  }
  std::cout << "steps: " << steps << "\n";
}

// The oldest day's, and a middle day's, whose later day is renumbered.
INSTANTIATE_TEST_SUITE_P(Damages, FaultWhileRebuildingTest,
                         testing::Combine(testing::Values(0, 1),
                                          testing::Range(0, kRebuildShards)));

}  // namespace
}  // namespace fv::test
