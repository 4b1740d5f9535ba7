// A collection is a table "documents_<n>" with the integer columns k1 to k32; a key that a
// document lacks is NULL. Two catalogue tables give collections and keys their numbers, so no
// name and no value of a caller is ever part of an SQL text.

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "flat_json.h"
#include "framevault/clients.h"
#include "sqlite_connection.h"

namespace framevault {
namespace {

// EnsureTable gives a table all these columns at once, so a new key needs a row in keys but no
// change to existing tables. All collections share the one set of numbers, and so the limit.
constexpr int64_t kMaxKeys = 32;
constexpr size_t kMaxCollectionName = 31;

// They lead every index, because nearly every filter names one channel.
constexpr const char* kChannelKeys[] = {"ZAVO", "serverIDH", "serverIDL", "deviceID", "streamID"};

using KeyNumbers = std::map<std::string, int64_t>;

// A piece of SQL and the values of its question marks.
struct Clause {
  std::string sql;
  std::vector<SqlValue> values;
};

// The exception leaves through Transact, which undoes what the operation has written so far, and
// becomes the result 0 in Attempt.
Members Require(std::optional<Members> members) {
  if (!members) throw DatabaseError("malformed text");
  return std::move(*members);
}

std::vector<std::string> ParseKeyList(const char* text) {
  std::vector<std::string> keys;
  for (const Member& member : Require(ParseObject(text))) {
    if (member.value != 1) throw DatabaseError("only ascending order exists");
    keys.push_back(member.key);
  }
  return keys;
}

// Yields the database and then the name, the order in which both statements on the collections
// table bind them.
std::vector<SqlValue> CheckedNames(const FV_Collection& collection) {
  for (const char* name : {collection.database, collection.name}) {
    if (name == nullptr || !IsName(name, kMaxCollectionName, "_.")) {
      throw DatabaseError("malformed name");
    }
  }
  return {std::string(collection.database), std::string(collection.name)};
}

std::string Column(int64_t number) { return "k" + std::to_string(number); }

void AppendItem(std::string& list, const std::string& item, const char* separator = ", ") {
  list += list.empty() ? item : separator + item;
}

const char* Operator(Relation relation) {
  switch (relation) {
    case Relation::kLess:
      return " < ?";
    case Relation::kLessOrEqual:
      return " <= ?";
    case Relation::kGreater:
      return " > ?";
    case Relation::kGreaterOrEqual:
      return " >= ?";
    case Relation::kEqual:
      break;
  }
  return " = ?";
}

// Starting from 1 lets each condition be appended with AND and makes an empty filter match every
// document. If a and b have the numbers 3 and 7, a > 5 and b = 2 become WHERE 1 AND k3 > ? AND k7
// = ? with the values 5 and 2. A document that lacks a key fails its condition, as no comparison
// with NULL is true.
Clause Where(const Members& filter, const KeyNumbers& keys) {
  Clause where{" WHERE 1", {}};
  for (const Member& condition : filter) {
    const auto key = keys.find(condition.key);
    if (key == keys.end()) return {" WHERE 0", {}};  // no document has ever had it
    where.sql += " AND " + Column(key->second) + Operator(condition.relation);
    where.values.emplace_back(condition.value);
  }
  return where;
}

// A sort key without a number is skipped, since no document has a value to order by. SQLite sorts
// NULL first, so documents that lack a sort key lead.
std::string OrderBy(const std::vector<std::string>& sort, const KeyNumbers& keys) {
  std::string columns;
  for (const std::string& name : sort) {
    if (keys.contains(name)) AppendItem(columns, Column(keys.at(name)));
  }
  return columns.empty() ? "" : " ORDER BY " + columns;
}

// {"a":1} keeps a alone, {"a":0} keeps all but a, and {} keeps everything. {"a":1,"b":0} again
// keeps a alone, because one wanted key turns off all that are not named.
KeyNumbers Projected(KeyNumbers keys, const Members& projection) {
  const auto isWanted = [](const Member& member) { return member.value != 0; };
  const bool wantsAll = std::ranges::none_of(projection, isWanted);
  std::erase_if(keys, [&](const auto& key) {
    const auto named = std::ranges::find(projection, key.first, &Member::key);
    return named == projection.end() ? !wantsAll : !isWanted(*named);
  });
  return keys;
}

// `row` holds every column of a documents table.
std::string DocumentText(const SqlRow& row, const KeyNumbers& keys) {
  std::string members;
  for (const auto& [name, number] : keys) {
    // SELECT * lists the columns in the order EnsureTable created them, so k1 is result column 0.
    if (const auto value = row.Integer(static_cast<int>(number - 1))) {
      AppendItem(members, "\"" + name + "\":" + std::to_string(*value), ",");
    }
  }
  return "{" + members + "}";
}

class SqliteDatabase final : public IDocumentDatabase {
 public:
  explicit SqliteDatabase(const std::string& path) : m_connection(path) {
    m_connection.Run(
        "CREATE TABLE IF NOT EXISTS collections (number INTEGER PRIMARY KEY,"
        " db TEXT NOT NULL, name TEXT NOT NULL, UNIQUE (db, name))");
    m_connection.Run(
        "CREATE TABLE IF NOT EXISTS keys (number INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
  }

  int EnsureIndex(const FV_Collection& collection, const char* keys) override {
    return Attempt(/*writes=*/true, [&] {
      std::vector<std::string> names(std::begin(kChannelKeys), std::end(kChannelKeys));
      std::ranges::copy(ParseKeyList(keys), std::back_inserter(names));
      const std::string table = EnsureTable(collection);
      KeyNumbers known = LoadKeys();
      std::string index = table;
      std::string columns;
      for (const std::string& name : names) {
        const std::string column = EnsureColumn(name, known);
        // The name spells out the table and its columns, as in documents_2_k1_k2_k3_k4_k5_k6, so
        // asking for the same keys again finds the index by name and changes nothing.
        index += "_" + column;
        AppendItem(columns, column);
      }
      m_connection.Run("CREATE INDEX IF NOT EXISTS " + index + " ON " + table + " (" + columns +
                       ")");
    });
  }

  int Find(const FV_Collection& collection, const FV_FindRequest& request, IDocumentSink& sink,
           int* complete) override {
    return Attempt(/*writes=*/false, [&] {
      const bool foundAll = Select(collection, request, sink);
      if (complete != nullptr) *complete = foundAll ? 1 : 0;
    });
  }

  int Insert(const FV_Collection& collection, const char* document) override {
    return Attempt(/*writes=*/true, [&] {
      KeyNumbers known = LoadKeys();
      std::string columns;
      Clause row;
      for (const Member& member : Require(ParseObject(document))) {
        AppendItem(columns, EnsureColumn(member.key, known));
        AppendItem(row.sql, "?");
        row.values.emplace_back(member.value);
      }
      // SQL accepts no empty column list. DEFAULT VALUES stores a row of NULLs instead, which
      // DocumentText turns back into {}.
      const std::string contents =
          columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + row.sql + ")";
      m_connection.Run("INSERT INTO " + EnsureTable(collection) + contents, row.values);
    });
  }

  int DeleteAll(const FV_Collection& collection, const char* filter) override {
    return Attempt(/*writes=*/true, [&] {
      // Parsing comes before the table lookup, so a malformed filter fails even where the
      // collection does not exist. A missing collection counts as success and is not created.
      const Clause where = Where(Require(ParseFilter(filter)), LoadKeys());
      if (const auto table = FindTable(collection)) {
        m_connection.Run("DELETE FROM " + *table + where.sql, where.values);
      }
    });
  }

 private:
  template <class Body>
  int Attempt(bool writes, Body body) {
    try {
      // Held for the whole transaction, including the calls of a sink's OnDocument. A sink must
      // not call this database again from there, because std::mutex cannot be locked twice by one
      // thread.
      const std::lock_guard lock(m_mutex);
      m_connection.Transact(writes, body);
      return 1;
    } catch (const std::exception&) {
      return 0;
    }
  }

  // False when the limit kept a match back.
  bool Select(const FV_Collection& collection, const FV_FindRequest& request, IDocumentSink& sink) {
    const KeyNumbers keys = LoadKeys();
    const KeyNumbers shown = Projected(keys, Require(ParseObject(request.projection)));
    const std::string order = request.sort ? OrderBy(ParseKeyList(request.sort), keys) : "";
    Clause where = Where(Require(ParseFilter(request.filter)), keys);
    const auto table = FindTable(collection);
    if (!table) return true;

    // One row beyond the limit tells whether there are more.
    const int64_t limit = request.limit != 0 ? request.limit : INT64_MAX - 1;
    where.values.emplace_back(limit + 1);
    int64_t rows = 0;
    // With a limit of 10 the query asks for 11 rows. The eleventh is counted but not delivered,
    // and 11 <= 10 makes the result false. A limit of 0 becomes INT64_MAX - 1, which leaves room
    // for the one that is added.
    const auto deliver = [&](const SqlRow& row) {
      if (++rows <= limit && sink.OnDocument(DocumentText(row, shown).c_str()) == 0) {
        throw DatabaseError("abandoned");
      }
    };
    m_connection.Run("SELECT * FROM " + *table + where.sql + order + " LIMIT ?", where.values,
                     deliver);
    return rows <= limit;
  }

  std::optional<std::string> FindTable(const FV_Collection& collection) {
    std::optional<std::string> table;
    m_connection.Run(
        "SELECT number FROM collections WHERE db = ? AND name = ?", CheckedNames(collection),
        [&](const SqlRow& row) { table = "documents_" + std::to_string(row.Integer(0).value()); });
    return table;
  }

  std::string EnsureTable(const FV_Collection& collection) {
    if (const auto table = FindTable(collection)) return *table;
    m_connection.Run("INSERT INTO collections (db, name) VALUES (?, ?)", CheckedNames(collection));
    // SQLite chose the number during the insert, so a second lookup learns it. The catalogue row
    // and the table are made in the caller's transaction, so a failure leaves neither behind.
    std::string table = FindTable(collection).value();
    std::string columns;
    for (int64_t number = 1; number <= kMaxKeys; ++number) {
      AppendItem(columns, Column(number) + " INTEGER");
    }
    m_connection.Run("CREATE TABLE " + table + " (" + columns + ")");
    return table;
  }

  // Read afresh for each operation: a map kept in memory could hold numbers from a transaction
  // that was undone.
  KeyNumbers LoadKeys() {
    KeyNumbers keys;
    m_connection.Run("SELECT name, number FROM keys", {},
                     [&](const SqlRow& row) { keys[row.Text(0)] = row.Integer(1).value(); });
    return keys;
  }

  std::string EnsureColumn(const std::string& name, KeyNumbers& known) {
    if (!known.contains(name)) {
      // Keys are added here and never deleted, so the numbers run from 1 without gaps: after five
      // known keys comes 6, column k6. Updating the caller's map gives the next new name in the
      // same loop a number of its own.
      const int64_t number = std::ssize(known) + 1;
      if (number > kMaxKeys) throw DatabaseError("too many keys");
      const SqlValue row[] = {number, name};
      m_connection.Run("INSERT INTO keys (number, name) VALUES (?, ?)", row);
      known[name] = number;
    }
    return Column(known[name]);
  }

  std::mutex m_mutex;
  SqliteConnection m_connection;
};

}  // namespace

// Null also when the catalogue tables cannot be made, as the constructor runs outside Attempt and
// lets its exceptions out.
std::unique_ptr<IDocumentDatabase> OpenSqliteDatabase(const std::string& path) {
  if (path.empty()) return nullptr;  // SQLite would make a database that vanishes
  try {
    return std::make_unique<SqliteDatabase>(path);
  } catch (const DatabaseError&) {
    return nullptr;
  }
}

}  // namespace framevault
