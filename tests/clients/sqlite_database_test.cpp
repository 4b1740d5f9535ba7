/*
 * Tests the SQLite document database through its public interface: finding, sorting, limits, exact
 * integers, refusal of malformed text, use from several threads, and indexes. The fixture opens a
 * database file in a temporary folder, and Find gathers the documents and both results into a
 * Page. The last test also hooks into SQLite to count scanned rows and sorts, as the results alone
 * cannot show whether an index was used.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "foundation/text.h"
#include "framevault/clients.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr FV_Collection kIndex{"db", "video_index"};
// The inside of an object without its braces, so that it can be pasted into documents and filters
// alike.
constexpr const char* kChannel =
    R"("ZAVO":1,"serverIDH":-1,"serverIDL":2,"deviceID":3,"streamID":0)";

struct Page final : IDocumentSink {
  int OnDocument(const char* document) override {
    documents.emplace_back(document);
    return 1;
  }

  // Neither 0 nor 1, so a value that Find never set is not taken for an answer.
  int result = -1;
  int complete = -1;
  std::vector<std::string> documents;
};

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  // Calling this again opens the same file anew, and the earlier connection is closed once the new
  // one has taken its place.
  void Open() { m_database = framevault::OpenSqliteDatabase(m_folder / "index.db"); }
  void SetUp() override { Open(); }

  void Insert(std::initializer_list<const char*> documents) {
    for (const char* document : documents) ASSERT_TRUE(m_database->Insert(kIndex, document));
  }

  Page Find(const std::string& filter, const char* sort = nullptr, uint32_t limit = 0,
            const char* projection = R"({"_id":0})") {
    Page page;
    page.result =
        m_database->Find(kIndex, {filter.c_str(), projection, sort, limit}, page, &page.complete);
    return page;
  }

  test::TempFolder m_folder;
  std::unique_ptr<IDocumentDatabase> m_database;
};

TEST_F(SqliteDatabaseTest, FindSortsBeforeItLimitsAndHonoursAKeyNamedTwice) {
  Insert({R"({"a":4,"b":1})", R"({"a":2,"b":2})", R"({"a":2,"b":1})", R"({"a":1})", R"({"b":1})"});
  // Both conditions on the repeated key must hold. Were the first dropped, the document with 1
  // would match; were the second dropped, the result would be the same, as 4 is the highest value.
  const char* between = R"({"a":{"$gt":1},"a":{"$lte":4}})";
  const char* byAThenB = R"({"a":1,"b":1})";

  const Page first = Find(between, byAThenB, 2);
  EXPECT_THAT(first.documents, ElementsAre(R"({"a":2,"b":1})", R"({"a":2,"b":2})"));
  // Three documents match and the limit is two, so the answer is not complete. With a limit of
  // three below, the same three fit and it is.
  EXPECT_EQ(first.complete, 0);
  const Page all = Find(between, byAThenB, 3, R"({"_id":0,"b":1})");
  EXPECT_THAT(all.documents, ElementsAre(R"({"b":1})", R"({"b":2})", R"({"b":1})"));
  EXPECT_EQ(all.complete, 1);

  ASSERT_TRUE(m_database->DeleteAll(kIndex, R"({"a":{"$gte":2}})"));
  // A key that no document has matches nothing, yet the call succeeds.
  ASSERT_TRUE(m_database->DeleteAll(kIndex, R"({"unknown":1})"));
  EXPECT_THAT(Find("{}").documents, ElementsAre(R"({"a":1})", R"({"b":1})"));
}

TEST_F(SqliteDatabaseTest, ValuesAreExactAndOutlastTheConnection) {
  // The two large numbers differ by one at the top of the signed 64-bit range, where a double
  // could not tell them apart. The key N and the collection VIDEO_INDEX differ from the others
  // only in case and must stay separate.
  Insert({R"({"n":9223372036854775807})", R"({"n":9223372036854775806})", R"({"N":-1})"});
  ASSERT_TRUE(m_database->Insert({"db", "VIDEO_INDEX"}, R"({"n":9223372036854775807})"));
  Open();
  EXPECT_THAT(Find(R"({"n":{"$gt":9223372036854775806}})").documents,
              ElementsAre(R"({"n":9223372036854775807})"));
  EXPECT_THAT(Find(R"({"n":{"$lt":0}})").documents, IsEmpty());
}

TEST_F(SqliteDatabaseTest, TextOutsideTheGrammarFailsAndChangesNothing) {
  Insert({R"({"a":1})"});
  // Each text must be refused by all four operations, whether it is broken JSON, a value of a kind
  // not taken, SQL in a key or value, or a number one above the 64-bit maximum.
  for (const char* text : {R"({"a":1 OR 1=1})", R"({"a = 1 --":1})", R"({"a":"1"})", R"({"a":1.5})",
                           R"({"a":{"$ne":0}})", R"({"a":9223372036854775808})", R"({"a":1,})",
                           R"({"a":1}})", R"({"a)", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(m_database->Insert(kIndex, text));
    EXPECT_FALSE(m_database->DeleteAll(kIndex, text));
    EXPECT_FALSE(m_database->EnsureIndex(kIndex, text));
    EXPECT_FALSE(Find(text).result);
  }
  EXPECT_FALSE(m_database->Insert({"db", "x; DROP TABLE keys"}, R"({"a":1})"));
  EXPECT_THAT(Find("{}").documents, ElementsAre(R"({"a":1})"));

  test::WriteFile(m_folder / "other", std::string(1000, 'x'));
  EXPECT_EQ(framevault::OpenSqliteDatabase(m_folder / "other"), nullptr);
}

TEST_F(SqliteDatabaseTest, ThreadsLoseNoDocument) {
  {
    // The threads join when this block ends, so the total below is read after the last insert.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const std::string document = Format(R"({"thread%d":1})", t);
        for (size_t n = 1; n <= 10; ++n) {
          EXPECT_TRUE(m_database->Insert(kIndex, document.c_str()));
          // Each thread has a key of its own, so it must see exactly its own n documents whatever
          // the others insert meanwhile.
          EXPECT_EQ(Find(document).documents.size(), n);
        }
      });
    }
  }
  EXPECT_EQ(Find("{}").documents.size(), 40u);
}

// Counts the scanned rows and the sorts of every statement that reads documents.
int unindexedSteps = 0;

// SQLite calls this for a newly opened connection. The profile event comes as a statement
// finishes, when its counters for scanned rows and sorts can be read; the callback has no
// captures, so the sum is a global.
int WatchStatements(sqlite3* connection, char** /*error*/, const void* /*api*/) {
  const auto onFinished = [](unsigned, void*, void* finished, void*) {
    auto* statement = static_cast<sqlite3_stmt*>(finished);
    if (std::string_view(sqlite3_sql(statement)).starts_with("SELECT * FROM documents")) {
      unindexedSteps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0) +
                        sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_SORT, 0);
    }
    return 0;
  };
  return sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, onFinished, nullptr);
}

TEST_F(SqliteDatabaseTest, FindsForOneChannelUseAnIndex) {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(WatchStatements));
  Open();
  // Registration holds for the whole process, so it is undone once this one connection is open.
  sqlite3_reset_auto_extension();
  const char* order = R"({"datId":1,"sectionIdx":1})";
  for (int datId = 0; datId < 5; ++datId) {
    Insert({Format(R"({%s,"datId":%d,"sectionIdx":0})", kChannel, datId).c_str()});
  }
  const auto stepsToFind = [&] {
    unindexedSteps = 0;
    // Of the numbers 0 to 4, only 3 and 4 are above 2.
    EXPECT_EQ(Find(Format(R"({"datId":{"$gt":2},%s})", kChannel), order).documents.size(), 2u);
    return unindexedSteps;
  };
  // Shows that the counting works; without it, the zero after the index is made would prove
  // nothing.
  EXPECT_GT(stepsToFind(), 0);
  ASSERT_TRUE(m_database->EnsureIndex(kIndex, order));
  // Asking for an index that already exists must succeed as well.
  ASSERT_TRUE(m_database->EnsureIndex(kIndex, order));
  EXPECT_EQ(stepsToFind(), 0);
}

}  // namespace
}  // namespace fv
