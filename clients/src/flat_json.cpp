/*
 * Reads flat JSON objects whose values are integers or single comparisons with an integer. The
 * parser holds a view of the unread text, and each step cuts what it matched off the front.
 * Nothing is ever put back, so the first mismatch makes the whole result empty. ParseObject takes
 * what ParseFilter accepts and then narrows it.
 */
#include "flat_json.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace framevault {
namespace {

constexpr size_t kMaxKeyLength = 15;

// The closing quote is part of each token; without it, $lt would also match the start of $lte.
constexpr std::pair<std::string_view, Relation> kComparisons[] = {
    {R"("$lt")", Relation::kLess},
    {R"("$lte")", Relation::kLessOrEqual},
    {R"("$gt")", Relation::kGreater},
    {R"("$gte")", Relation::kGreaterOrEqual},
};

class Parser {
 public:
  explicit Parser(std::string_view text) : m_rest(text) {}

  // An empty object gives an empty list, not a failure. A trailing comma fails, since a member
  // must follow it, and so does text after the last brace.
  std::optional<Members> Parse() {
    if (!Take("{")) return std::nullopt;
    Members members;
    while (!Take("}")) {
      if (!members.empty() && !Take(",")) return std::nullopt;
      if (!TakeMember(members.emplace_back())) return std::nullopt;
    }
    SkipBlanks();
    return m_rest.empty() ? std::optional(std::move(members)) : std::nullopt;
  }

 private:
  void SkipBlanks() {
    m_rest.remove_prefix(std::min(m_rest.find_first_not_of(" \t\r\n"), m_rest.size()));
  }

  bool Take(std::string_view token) {
    SkipBlanks();
    if (!m_rest.starts_with(token)) return false;
    m_rest.remove_prefix(token.size());
    return true;
  }

  bool TakeMember(Member& member) {
    if (!TakeKey(member.key) || !Take(":")) return false;
    if (!Take("{")) return TakeInteger(member.value);
    return TakeComparison(member.relation) && Take(":") && TakeInteger(member.value) && Take("}");
  }

  // Without a closing quote the key swallows the rest of the text, and the final Take fails.
  // Escapes are refused because a backslash is no name character.
  bool TakeKey(std::string& key) {
    if (!Take("\"")) return false;
    key = m_rest.substr(0, m_rest.find('"'));
    m_rest.remove_prefix(key.size());
    return IsName(key, kMaxKeyLength, "_") && Take("\"");
  }

  bool TakeComparison(Relation& relation) {
    for (const auto& [token, meaning] : kComparisons) {
      relation = meaning;
      if (Take(token)) return true;
    }
    return false;
  }

  // A number beyond 64 bits is an error. Of 1.5 only the 1 is taken, and the caller then fails on
  // the point.
  bool TakeInteger(int64_t& value) {
    SkipBlanks();
    const auto [end, error] = std::from_chars(m_rest.data(), m_rest.data() + m_rest.size(), value);
    m_rest.remove_prefix(end - m_rest.data());
    return error == std::errc();
  }

  std::string_view m_rest;
};

}  // namespace

std::optional<Members> ParseFilter(const char* text) {
  return text != nullptr ? Parser(text).Parse() : std::nullopt;
}

std::optional<Members> ParseObject(const char* text) {
  std::optional<Members> members = ParseFilter(text);
  std::set<std::string_view> keys;
  // The set holds views into the members' own strings, so the list must not change while it is in
  // use.
  const auto isPlain = [&](const Member& member) {
    return member.relation == Relation::kEqual && keys.insert(member.key).second;
  };
  if (members && !std::ranges::all_of(*members, isPlain)) return std::nullopt;
  return members;
}

bool IsName(std::string_view name, size_t maxLength, std::string_view others) {
  return !name.empty() && name.size() <= maxLength && std::ranges::all_of(name, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           others.find(c) != others.npos;
  });
}

}  // namespace framevault
