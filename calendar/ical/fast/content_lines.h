// Content lines (RFC 5545, 3.1) of a text as the fast reader takes them:
// physical lines found with the pre-scan's line scan, folds joined only where
// a value is read. Whatever the prefilter and libical might read otherwise (a
// lone CR, a fold after an empty line, a name that is not a name) stops the
// reader, and the file goes to libical.
#pragma once

#include <cstddef>
#include <string_view>

namespace calpeek::ical::fast {

// One logical line: its name and what follows the name, parameters and
// value, as written; `folded` when that spans several physical lines.
struct ContentLine {
  std::string_view name;
  std::string_view rest;  // from the ';' or ':' after the name to the line's end
  bool folded = false;
  // The part of `rest` on the first physical line.
  std::string_view firstRest;
};

class ContentLines {
 public:
  // `text` ends at its first NUL and loses a leading byte order mark, as
  // the prefilter reads it.
  explicit ContentLines(std::string_view text);

  // The next logical line, skipping empty ones; false at the end or once
  // `failed`.
  bool next(ContentLine& line);
  bool failed() const { return failed_; }

  // Where the next line begins: a text's lines from a line on are
  // text().substr(at, ...).
  std::size_t position() const { return at_; }
  std::string_view text() const { return text_; }

 private:
  // The end of the physical line from `at_` and where the next begins; false
  // on a lone CR.
  bool physical(std::size_t& end, std::size_t& after) const;

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace calpeek::ical::fast
