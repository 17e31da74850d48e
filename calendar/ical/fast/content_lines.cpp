// Splitting a text into content lines without copying it.
#include "calendar/ical/fast/content_lines.h"

#include "calendar/ical/lines.h"

namespace calpeek::ical::fast {

namespace {

bool nameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool continuation(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ContentLines::ContentLines(std::string_view text) : text_(text.substr(0, text.find('\0'))) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
}

bool ContentLines::physical(std::size_t& end, std::size_t& after) const {
  end = at_ + lineEnd(text_.data() + at_, text_.size() - at_);
  after = end;
  if (end == text_.size()) return true;
  if (text_[end] == '\n') {
    after = end + 1;
    return true;
  }
  // A CR alone ends a line for the prefilter, but not for every reader.
  if (end + 1 == text_.size() || text_[end + 1] != '\n') return false;
  after = end + 2;
  return true;
}

bool ContentLines::next(ContentLine& line) {
  if (failed_) return false;
  std::size_t end = 0;
  std::size_t after = 0;
  for (;;) {
    if (at_ >= text_.size()) return false;
    if (!physical(end, after)) return failed_ = true, false;
    if (end != at_) break;
    at_ = after;
  }
  const std::size_t start = at_;
  // A fold with nothing to continue: also one after an empty line, which the
  // prefilter and libical join differently.
  if (continuation(text_[start])) return failed_ = true, false;
  std::size_t nameEnd = start;
  while (nameEnd < end && nameCharacter(text_[nameEnd])) ++nameEnd;
  if (nameEnd == start || nameEnd == end || (text_[nameEnd] != ';' && text_[nameEnd] != ':'))
    return failed_ = true, false;
  line.name = text_.substr(start, nameEnd - start);
  line.firstRest = text_.substr(nameEnd, end - nameEnd);
  line.folded = false;
  std::size_t last = end;
  at_ = after;
  while (at_ < text_.size() && continuation(text_[at_])) {
    if (!physical(end, after)) return failed_ = true, false;
    line.folded = true;
    last = end;
    at_ = after;
  }
  line.rest = text_.substr(nameEnd, last - nameEnd);
  // A fold after an empty line: the empty line ended this one for some readers.
  if (at_ < text_.size() && (text_[at_] == '\n' || text_[at_] == '\r')) {
    std::size_t probe = at_;
    while (probe < text_.size() && (text_[probe] == '\n' || text_[probe] == '\r')) ++probe;
    if (probe < text_.size() && continuation(text_[probe])) return failed_ = true, false;
  }
  return true;
}

}  // namespace calpeek::ical::fast
