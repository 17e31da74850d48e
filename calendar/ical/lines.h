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

// Where the first CR or LF of p[0, n) is, n when there is none: sixteen
// bytes at a time with SSE2, as memchr would, but for both bytes in one pass.
std::size_t lineEnd(const char* p, std::size_t n);

// Physical lines of a text. A line ends in LF, or in one or more CRs with or
// without an LF after them: CRLF written in a text mode once more gives CR CR
// LF, and old Mac files end lines in a lone CR. A byte order mark that begins
// a line is a signature, as where exports were joined into one file, and is
// no part of the line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    if (text_.empty()) return false;
    const std::size_t n = text_.size();
    const std::size_t end = lineEnd(text_.data(), n);
    std::size_t after = end;
    while (after < n && text_[after] == '\r') ++after;
    if (after < n && text_[after] == '\n') ++after;
    line = text_.substr(0, end);
    while (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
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

// A logical line as the file writes it, from its first physical line to its
// last, joined: each line break loses the one space or tab that follows it.
void joinFolds(std::string_view folded, std::string& out);

// Where a property's name ends: at its first colon or semicolon, npos when
// it has neither. (string_view::find_first_of would call memchr per byte.)
inline std::size_t propertyNameEnd(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == ':' || line[i] == ';') return i;
  return std::string_view::npos;
}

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
