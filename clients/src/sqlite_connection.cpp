/*
 * Runs SQL on one SQLite handle that the connection owns, turning failures into DatabaseError. Run
 * takes a statement through its whole life in one call, so a row is good only inside the callback;
 * Transact groups such calls.
 */
#include "sqlite_connection.h"

#include <sqlite3.h>

namespace framevault {
namespace {

constexpr int kBusyLimitMs = 5000;  // how long another process may keep the file locked

// Positions count from 1. The null destructor tells SQLite not to copy the text, so the values
// must outlive the statement, as Run's do.
int Bind(sqlite3_stmt* statement, int position, const SqlValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) {
    return sqlite3_bind_int64(statement, position, *number);
  }
  return sqlite3_bind_text(statement, position, std::get<std::string>(value).c_str(), -1, nullptr);
}

}  // namespace

std::optional<int64_t> SqlRow::Integer(int column) const {
  if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(m_statement, column);
}

std::string SqlRow::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
  if (text == nullptr) throw DatabaseError("a text is missing");
  return text;
}

SqliteConnection::SqliteConnection(const std::string& path) : m_handle(nullptr, sqlite3_close) {
  sqlite3* handle = nullptr;
  const int opened = sqlite3_open(path.c_str(), &handle);
  // Owned before the check, because SQLite usually hands out a handle even when opening fails, and
  // it must still be closed.
  m_handle.reset(handle);
  Check(opened);
  sqlite3_busy_timeout(handle, kBusyLimitMs);
  Run("PRAGMA journal_mode = WAL");
  Run("PRAGMA synchronous = FULL");
}

void SqliteConnection::Run(const std::string& sql, std::span<const SqlValue> values,
                           const std::function<void(const SqlRow&)>& onRow) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(m_handle.get(), sql.c_str(), -1, &statement, nullptr));
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(statement, sqlite3_finalize);
  int position = 0;
  for (const SqlValue& value : values) Check(Bind(statement, ++position, value));

  int code = sqlite3_step(statement);
  for (; code == SQLITE_ROW; code = sqlite3_step(statement)) {
    if (onRow) onRow(SqlRow(statement));
  }
  // A finished statement reports SQLITE_DONE, which Check would treat as a failure.
  if (code != SQLITE_DONE) Check(code);
}

// A writer takes the write lock at the start, so it waits there and not halfway through the body.
// Calls cannot nest, as SQLite refuses a second BEGIN.
void SqliteConnection::Transact(bool writes, const std::function<void()>& body) {
  Run(writes ? "BEGIN IMMEDIATE" : "BEGIN");
  try {
    body();
    Run("COMMIT");
  } catch (...) {
    // The result is ignored so that the first error is the one that reaches the caller.
    sqlite3_exec(m_handle.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteConnection::Check(int code) const {
  if (code != SQLITE_OK) throw DatabaseError(sqlite3_errstr(code));
}

}  // namespace framevault
