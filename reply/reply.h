// The reply map: what every command hands to emit. Values are texts or arrays
// of reply maps, never numbers, booleans or null. Keys keep insertion order.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace calpeek {

struct ReplyMap;
using ReplyArray = std::vector<ReplyMap>;
using ReplyValue = std::variant<std::string, ReplyArray>;

struct ReplyMap {
  std::vector<std::pair<std::string, ReplyValue>> entries;

  ReplyMap& set(std::string key, ReplyValue value) {
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  const ReplyValue* find(std::string_view key) const {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
};

}  // namespace calpeek
