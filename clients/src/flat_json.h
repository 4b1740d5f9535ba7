// The little of JSON that documents, filters, projections and key lists are written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framevault {

enum class Relation { kEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

// "key":value, or "key":{"$lt":value} and the like.
struct Member {
  std::string key;
  Relation relation = Relation::kEqual;
  int64_t value = 0;
};

// In the order written. A key may come twice, which a map would lose.
using Members = std::vector<Member>;

// Both are empty for null and for any text outside the grammar.
std::optional<Members> ParseFilter(const char* text);
// An object without comparisons, each key once.
std::optional<Members> ParseObject(const char* text);

// Whether `name` has 1 to `maxLength` characters, each a letter, a digit or one of `others`.
bool IsName(std::string_view name, size_t maxLength, std::string_view others);

}  // namespace framevault
