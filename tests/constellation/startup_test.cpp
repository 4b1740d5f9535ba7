// Opening the back end over what an earlier run left, and uploading it.

#include <thread>
#include <tuple>

#include "constellation/controller_fixture.h"
#include "format/file_name.h"
#include "platform/file_system.h"
#include "verify/file_verifier.h"

namespace fv::test {
namespace {

// The tests share one pattern: they lay out files and documents as an earlier run could have left
// them, open the controller over them, then compare the folders, the database and the store.
class ConstellationStartupTest : public ControllerTest {
 protected:
  static std::string NameOf(const DatBuilder& dat) { return ZaBuildFileName(dat.Dat()).value(); }

  // A closed dat with one section, for server 99. The channel in the file info and the target in
  // the identity both get that id, so the dat agrees with itself and differs from the tests' usual
  // channel only in its server.
  static DatBuilder ForeignDat(int64_t datId) {
    ZaFileInfo info = Dat(datId).Dat();
    FileIdentity identity = SampleIdentity();
    info.chdef.serverId = identity.targetServerId = 99;
    DatBuilder dat(info, identity);
    dat.AddSections(1);
    return dat;
  }
};

// The single file placed here is the witness: it must still be the only one in the root after
// every refused call.
TEST_F(ConstellationStartupTest, RefusalsTouchNoFile) {
  Place({.category = ZaFileCategory::kSpare64, .seq = 1});
  CConstellationCtrl withoutClients(hub, parameters, pools, registry);
  EXPECT_FALSE(withoutClients.Open(locations));
  // These clients are refused for the 109-character base path, since the same database and store
  // are accepted further down with another path.
  EXPECT_FALSE(withoutClients.SetClients(backend.database, backend.store, std::string(109, 'x')));
  EXPECT_FALSE(controller.Open(std::vector(2, locations[0])));
  EXPECT_THAT(hub.GetLastError().text, HasSubstr("numLocationInfo"));
  EXPECT_FALSE(controller.Start());
  EXPECT_FALSE(Exists(Upload()));

  // Here the clients are accepted, so the refusal to open comes from the registry that holds no
  // server.
  HostServerRegistry empty(hub);
  CConstellationCtrl withoutServer(hub, parameters, pools, empty);
  ASSERT_TRUE(withoutServer.SetClients(backend.database, backend.store, backend.base.Path()));
  EXPECT_FALSE(withoutServer.Open(locations));
  EXPECT_THAT(FileNames(Root()), SizeIs(1));
}

// Setting clients after Open succeeds but drops the opening, so Start fails until Open is called
// again. Once the controller runs, SetClients itself is refused.
TEST_F(ConstellationStartupTest, NewClientsVoidAnOpeningAndWaitForAStop) {
  ASSERT_TRUE(controller.Open(locations));
  ASSERT_TRUE(controller.SetClients(backend.database, backend.store, backend.base.Path()));
  EXPECT_FALSE(controller.Start());
  ASSERT_TRUE(OpenAndStart());
  EXPECT_FALSE(controller.SetClients(backend.database, backend.store, backend.base.Path()));
}

// CnCopyDatFromStore also works on a stopped controller, so a stop alone does not prove that the
// old store is out of use. SetClients has to block until the last such copy has ended.
TEST_F(ConstellationStartupTest, NewClientsWaitForACopyFromTheOldStore) {
  const DatBuilder dat = Dat(At(10));
  dat.Write(Root());
  ASSERT_TRUE(OpenAndStart());
  controller.Stop();

  backend.store.fetchStalled = true;
  const TempFolder target;
  std::thread copy([&] { EXPECT_TRUE(controller.CnCopyDatFromStore(NameOf(dat), target.Path())); });
  ASSERT_TRUE(WaitUntil([&] { return backend.store.fetching == 1; }));

  SwitchedStore other;
  std::atomic<bool> replaced = false;
  // Read right after SetClients returns. It must be 0; -1 would mean that the replacing thread
  // never got there, and 1 that the old store was still being read.
  std::atomic<int> fetchingWhenReplaced = -1;
  std::thread replace([&] {
    EXPECT_TRUE(controller.SetClients(backend.database, other, backend.base.Path()));
    fetchingWhenReplaced = backend.store.fetching.load();
    replaced = true;
  });
  // Ends either when SetClients has returned or when the log mentions the replacement. Only then
  // is the fetch released, so a SetClients that did not wait would be caught with the fetch still
  // counted.
  EXPECT_TRUE(WaitUntil(
      [&] { return replaced || reports.LogText().find("replaced") != std::string::npos; }));
  backend.store.fetchStalled = false;
  backend.store.fetchStalled.notify_all();
  copy.join();
  replace.join();
  EXPECT_EQ(fetchingWhenReplaced, 0);
  EXPECT_THAT(FileNames(target.Path()), ElementsAre(NameOf(dat)));
}

TEST_F(ConstellationStartupTest, FoldersAndDocumentsAreMadeToAgree) {
  // The cut falls where the third section's record begins, so the repair can keep two of the three
  // sections, and the third document stored below has to go.
  const DatBuilder cut = Dat(At(10), 3);
  cut.WriteUnclosed(Root(), /*cutAt=*/cut.Items()[2].record_pos);
  Store(At(10), 3);
  const DatBuilder foreign = ForeignDat(At(11));
  foreign.Write(Root());
  // Nothing is left of this dat, so both its documents must go along with it.
  Dat(At(12)).WriteUnclosed(Root(), /*cutAt=*/0);
  Store(At(12), 2);
  MakeSparseFile(PathOf(Dat(At(13)).Dat()), 1000);
  Place({.category = ZaFileCategory::kSpare64, .seq = 1});
  // A 5-byte file already has the foreign dat's name in the upload folder, so moving that dat
  // there meets a name that is taken.
  MakeSparseFile(folder.Subfolder("location0/upload") + "/" + NameOf(foreign), 5);

  ASSERT_TRUE(controller.Open(locations));
  EXPECT_THAT(FileNames(Root()), IsEmpty());
  EXPECT_THAT(FileNames(Upload()), ElementsAre(NameOf(cut), NameOf(foreign)));
  EXPECT_EQ(CZaFileVerifier()
                .VerifyDescribed(Upload() + "/" + NameOf(cut), VerifyMode::kDigests)
                .sectionCount,
            2);
  EXPECT_EQ(CnParseSectionDoc(backend.database.Documents(kIndexCollection).at(1)),
            CnMsgSection::From(cut.Dat(), cut.Items()[1], 1));
  // Two for the cut dat and one for the foreign dat, which had none before; the emptied dat of
  // 12:00 keeps none.
  EXPECT_THAT(KeysInDatabase(), SizeIs(3));
  EXPECT_THAT(reports.LogText(),
              AllOf(HasSubstr("[Error]: (191) failed to repair"),
                    HasSubstr("video overview is existed: ch(7 3 1) (20170217.10)"),
                    HasSubstr("video overview is inserted: ch(99 3 1) (20170217.11)")));

  ASSERT_TRUE(controller.Start());
  EXPECT_THAT(List(Direction::kBackward), SizeIs(2));  // although the newest hour lost its dat
  controller.Stop();
  EXPECT_THAT(backend.StoredFiles(), SizeIs(2));
  EXPECT_THAT(FileNames(Upload()), IsEmpty());
}

// Both dats are marked, but only the one of 10:00 is in the store. The other is found nowhere,
// which counts as trimmed: its mark goes and no document is made for it.
TEST_F(ConstellationStartupTest, AMarkedDatGetsItsDocumentsFromTheStoreUnlessItWasTrimmed) {
  const DatBuilder stored = Dat(At(10));
  stored.Write(Root());
  ASSERT_TRUE(OpenAndStart());
  controller.Stop();
  ASSERT_THAT(backend.StoredFiles(), SizeIs(1));
  ASSERT_TRUE(backend.database.DeleteAll(kIndexCollection, Filter::kEverything));
  // Without the cached copy, the store is the only source for the documents. The result is ignored
  // because only the absence of the file matters here.
  std::ignore = platform::Delete(Root() + "/cache/" + NameOf(stored));
  for (const DatBuilder& dat : {Dat(At(10)), Dat(At(12))}) {
    WriteFile(Upload() + "/" + NameOf(dat) + ".unindexed", "");
  }

  ASSERT_TRUE(controller.Open(locations));
  EXPECT_THAT(KeysInDatabase(), SizeIs(2));
  EXPECT_THAT(FileNames(Upload()), IsEmpty());
  EXPECT_THAT(FileNames(Root() + "/tmp"), IsEmpty());
}

// The cache is a shortcut, not an authority: a copy that cannot be read as a dat must lead to a
// fetch, not to a dat without documents.
TEST_F(ConstellationStartupTest, AMarkedDatWhoseCachedCopyIsDamagedIsFetched) {
  const DatBuilder stored = Dat(At(10));
  stored.Write(Root());
  ASSERT_TRUE(OpenAndStart());
  controller.Stop();
  ASSERT_TRUE(backend.database.DeleteAll(kIndexCollection, Filter::kEverything));
  WriteFile(Root() + "/cache/" + NameOf(stored), "damaged");
  WriteFile(Upload() + "/" + NameOf(stored) + ".unindexed", "");

  ASSERT_TRUE(controller.Open(locations));
  EXPECT_THAT(KeysInDatabase(), SizeIs(2));
  EXPECT_THAT(FileNames(Upload()), IsEmpty());
}

TEST_F(ConstellationStartupTest, ADatIsNotDeletedForTroubleOtherThanItsOwn) {
  // Unlike the foreign dat of the earlier test, this one is unclosed and so needs a repair as
  // well.
  const DatBuilder unknownServer = ForeignDat(At(9));
  unknownServer.WriteUnclosed(Root());
  Store(At(9), 1, unknownServer.Dat().chdef);
  const DatBuilder unreadable = Dat(At(10));
  const DatBuilder unmovable = Dat(At(11));
  for (const DatBuilder* dat : {&unreadable, &unmovable}) dat->Write(Root());
  Store(At(10), 2);
  Store(At(11), 2);
  // Every open of the first dat fails for want of resources, which says nothing about its content.
  // The second dat only fails to be renamed, so it stays in the root while the others move on.
  platform.Inject(
      {FileCall::kOpen, NameOf(unreadable), SystemError::kOutOfResources, 0, Fault::kForever});
  platform.Inject({FileCall::kRename, NameOf(unmovable)});

  ASSERT_TRUE(controller.Open(locations));
  EXPECT_THAT(FileNames(Root()), ElementsAre(NameOf(unmovable)));
  EXPECT_THAT(FileNames(Upload()), ElementsAre(NameOf(unknownServer), NameOf(unreadable)));
  // All documents stored above survive: 1 + 2 + 2.
  EXPECT_THAT(KeysInDatabase(), SizeIs(5));
  EXPECT_THAT(reports.LogText(), AllOf(HasSubstr("(206) failed"), HasSubstr("(168) failed"),
                                       HasSubstr("failed to move file")));
}

// One dat goes through three runs: the store refuses writes, then its folder is missing, then the
// upload succeeds.
TEST_F(ConstellationStartupTest, AFailedUploadKeepsTheDatForTheNextStart) {
  Dat(At(10)).Write(Root());
  const auto runOnce = [&] {
    ASSERT_TRUE(OpenAndStart());
    controller.Stop();
  };
  backend.store.writable = false;
  runOnce();
  EXPECT_THAT(reports.LogText(), HasSubstr("[Error: cwrite_b()]: failed to upload"));
  backend.store.writable = true;

  ASSERT_TRUE(platform::RemoveTree(backend.root));  // as if it were not mounted
  runOnce();
  // The upload must not create the missing root itself, or footage would land on whatever disk
  // lies under the mount point.
  EXPECT_FALSE(Exists(backend.root));
  EXPECT_THAT(FileNames(Upload()), SizeIs(1));

  backend.base.Subfolder("vd");
  parameters.ConstellationCtrlFlags = 1 << 5;  // keep the local copy
  runOnce();
  EXPECT_THAT(backend.StoredFiles(), SizeIs(1));
  EXPECT_THAT(FileNames(Upload()), SizeIs(1));
  // Still two after three starts over the same dat, so indexing it again adds no duplicates.
  EXPECT_EQ(DocumentsOf(At(10)), 2u);
}

TEST_F(ConstellationStartupTest, ASlowDatabaseDoesNotHoldUpTheWriter) {
  ASSERT_TRUE(OpenAndStart());
  backend.database.stalled = true;
  // Mirror gets its own thread, so the test can go on even if the call does not return before the
  // database is released.
  std::jthread mirror([&] { Mirror(At(10), 1); });
  EXPECT_TRUE(WaitUntil([&] { return Exists(backend.root + "/00000000000000000007"); }));

  const DatBuilder dat = Dat(At(9));
  dat.Write(controller.UploadFolder());
  // The database is still stalled here, yet the hand-over is accepted and the upload completes.
  EXPECT_EQ(controller.PostFinishedFile(dat.Dat()), HandOver::kAccepted);
  // Its mark stays: none of its documents is in.
  EXPECT_TRUE(WaitUntil([&] { return FileNames(Upload(), ".d").empty(); }));
  EXPECT_THAT(backend.StoredFiles(), SizeIs(1));
  backend.database.stalled = false;
  backend.database.stalled.notify_all();
  mirror.join();

  controller.Stop();
  EXPECT_EQ(controller.PostFinishedFile(dat.Dat()), HandOver::kNotRunning);
}

TEST_F(ConstellationStartupTest, ClientsThatThrowOnlyFail) {
  Dat(At(10)).Write(Root());
  ASSERT_TRUE(controller.Open(locations));
  // Set only after Open, which has by then made the dat's two documents; the last browse finds
  // them.
  backend.database.throws = backend.store.throws = true;
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(AwaitLog("[Error: copen_write()]"));
  const _ZATIME begin = TimeOfDay(9, 0);
  const _ZATIME end = TimeOfDay(12, 0);
  OverviewRecord rows[8];
  uint32_t count = 0;
  // The answer must be 0, a failure, and not 1 with a count of 0, which would claim that nothing
  // was recorded.
  EXPECT_EQ(Query().BrowseItems(&begin, &end, 0, nullptr, nullptr, rows, std::size(rows), nullptr,
                                &count),
            0);
  EXPECT_THAT(FileNames(Upload()), SizeIs(1));

  // The store goes on throwing: listing sections needs the database alone.
  backend.database.throws = false;
  EXPECT_THAT(Browse(TimeOfDay(9, 0), TimeOfDay(12, 0)), SizeIs(2));
}

TEST_F(ConstellationStartupTest, AFetchedDatIsWholeOrLeavesTheFolderAlone) {
  const DatBuilder dat = Dat(At(10));
  const std::string original = ReadFile(dat.Write(Root()));
  ASSERT_TRUE(OpenAndStart());
  controller.Stop();

  const TempFolder target;
  ASSERT_TRUE(controller.CnCopyDatFromStore(NameOf(dat), target.Path()));
  EXPECT_FALSE(controller.CnCopyDatFromStore(NameOf(Dat(At(11))), target.Path()));
  // Replacing the first three characters keeps the name's length, so a check of the length alone
  // would not refuse this path.
  EXPECT_FALSE(controller.CnCopyDatFromStore("../" + NameOf(dat).substr(3), target.Path()));
  backend.store.up = false;
  // The target already holds a good copy under this name. The failed fetch must neither remove nor
  // overwrite it, which the comparison with the original bytes proves.
  EXPECT_FALSE(controller.CnCopyDatFromStore(NameOf(dat), target.Path()));
  EXPECT_THAT(FileNames(target.Path()), ElementsAre(NameOf(dat)));
  EXPECT_TRUE(ReadFile(target / NameOf(dat)) == original);
}

}  // namespace
}  // namespace fv::test
