// Texts of an event as a listing shows them.
#include "calendar/ical/piece.h"

#include "calendar/ical/lines.h"
#include "calendar/ical/text.h"

namespace calpeek::ical {

std::string RawText::decoded() const {
  if (!folded) return unescapeText(text);
  std::string joined;
  joinFolds(text, joined);
  return unescapeText(joined);
}

}  // namespace calpeek::ical
