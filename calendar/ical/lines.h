// Lines of an iCalendar text as RFC 5545 folds them, found with memchr.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace calpeek::ical {

// Whether `a` is `upper` in any letter case; `upper` is in capitals.
inline bool caseless(std::string_view a, std::string_view upper) {
  return a.size() == upper.size() && std::equal(a.begin(), a.end(), upper.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? static_cast<char>(x - 32) : x) == y;
         });
}

// Physical lines of a text, each ending in LF, CRLF or a lone CR.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    if (text_.empty()) return false;
    const char* p = text_.data();
    const std::size_t n = text_.size();
    const void* lf = std::memchr(p, '\n', n);
    const std::size_t lfAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
    const void* cr = std::memchr(p, '\r', lfAt);
    std::size_t end = lfAt;
    std::size_t after = lf ? lfAt + 1 : n;
    if (cr) {
      end = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
      after = lf && end + 1 == lfAt ? lfAt + 1 : end + 1;
    }
    line = text_.substr(0, end);
    text_.remove_prefix(after);
    return true;
  }

  // Whether the next line continues the one before (a fold).
  bool continues() const { return !text_.empty() && (text_[0] == ' ' || text_[0] == '\t'); }

  // `first` and the lines that continue it, unfolded.
  void unfold(std::string_view first, std::string& logical) {
    logical.assign(first);
    std::string_view line;
    while (continues() && next(line)) logical.append(line.substr(1));
  }

 private:
  std::string_view text_;
};

// Where a property's value starts: after the first colon outside quotes.
inline std::size_t valueStart(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i + 1;
  }
  return std::string_view::npos;
}

}  // namespace calpeek::ical
