#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace framevault {

// What every failure below throws. The database's operations turn it into their result 0.
using DatabaseError = std::runtime_error;

using SqlValue = std::variant<int64_t, std::string>;

// The current row of a result.
class SqlRow {
 public:
  explicit SqlRow(sqlite3_stmt* statement) : m_statement(statement) {}

  // Empty for NULL.
  std::optional<int64_t> Integer(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3_stmt* m_statement;
};

// For one thread at a time.
class SqliteConnection {
 public:
  explicit SqliteConnection(const std::string& path);

  // Binds `values` to the statement's question marks and shows `onRow` each row of the result.
  void Run(const std::string& sql, std::span<const SqlValue> values = {},
           const std::function<void(const SqlRow&)>& onRow = {});

  // Runs `body` as one transaction, which is undone when it throws.
  void Transact(bool writes, const std::function<void()>& body);

 private:
  void Check(int code) const;

  std::unique_ptr<sqlite3, int (*)(sqlite3*)> m_handle;
};

}  // namespace framevault
