// Small text rules of the iCalendar store.
#include "calendar/ical/text.h"

namespace calpeek::ical {

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string unescapeText(std::string_view escaped) {
  // Without a backslash there is nothing to decode, and the text is copied once.
  if (escaped.find('\\') == std::string_view::npos) return std::string(escaped);
  std::string text;
  text.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    // A backslash as the last character has nothing to escape and is copied as is.
    if (c != '\\' || i + 1 == escaped.size()) {
      text.push_back(c);
      continue;
    }
    switch (const char e = escaped[i + 1]) {
      case '\\': case ';': case ',':
        text.push_back(e);
        ++i;
        break;
      case 'n': case 'N':
        text.push_back('\n');
        ++i;
        break;
      default:
        text.push_back(c);  // not an escape: the backslash stays, and what follows is read on
    }
  }
  return text;
}

std::optional<std::vector<double>> hexColorComponents(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // Only '#' followed by exactly 6 or 8 characters passes this check; the loop then requires each
  // to be a hex digit. For example, "#FF8000" gives 1, 128/255 and 0, and alpha 1 is added.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  std::vector<double> components;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each byte k becomes k/255, so 255 maps to exactly 1.0 and 0 to 0.0.
    components.push_back((high * 16 + low) / 255.0);
  }
  // Six digits carry no alpha, so an opaque 1.0 is appended and the result always holds four
  // components.
  if (components.size() == 3) components.push_back(1.0);
  return components;
}

}  // namespace calpeek::ical
