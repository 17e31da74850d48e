// Texts of an event as a listing shows them.
#include "calendar/ical/piece.h"

#include "calendar/ical/text.h"

namespace calpeek::ical {

std::string RawText::decoded() const {
  if (!folded) return unescapeText(text);
  // A line break and the one space or tab after it are the fold's.
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      joined.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
  }
  return unescapeText(joined);
}

}  // namespace calpeek::ical
