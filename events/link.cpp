#include "events/link.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "calendar/utf8.h"
#include "events/link_engine.h"

namespace calpeek {

// Google Meet, Zoom, Teams for work (join link), Teams for consumer accounts,
// Teams for work (meeting link); tried in that order at each position.
// Before zoom.us come only whole host labels, each ended by its dot (letters,
// digits, inner hyphens), so that evil-zoom.us or xzoom.us, hosts of anyone's
// choosing, are never taken for Zoom's own.
const char16_t* const kLinkPatternSource =
    u"https://(?:"
    u"meet\\.google\\.com/[a-z0-9-]+"
    u"|(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.){0,125}zoom\\.us/(?:j|my|w)/[^\\s<>\"]+"
    u"|teams\\.microsoft\\.com/l/meetup-join/[^\\s<>\"]+"
    u"|teams\\.live\\.com/meet/[^\\s<>\"]+"
    u"|teams\\.microsoft\\.com/meet/[^\\s<>\"]+"
    u")";

namespace {

// The search text in UTF-16, repaired as every text is (calendar/utf8.h):
// one U+FFFD for each maximal ill-formed subpart, as ICU's own conversion
// gives, so that both engines search exactly the same text.
void appendUtf16(std::u16string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence sequence = utf8SequenceAt(s, i);
    if (!sequence.wellFormed) {
      out += u'\uFFFD';
      i += sequence.length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    char32_t c = sequence.length == 1 ? lead : lead & (0xFF >> (sequence.length + 1));
    for (std::size_t k = 1; k < sequence.length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += sequence.length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
}

}  // namespace

void LinkRegexDelete::operator()(LinkRegex* regex) const noexcept { linkengine::release(regex); }

const LinkRegex& LinkPattern::compiled() const {
  std::call_once(once_, [this] {
    std::string why;
    regex_.reset(linkengine::compile(source_, why));
    if (!regex_) {
      std::fprintf(stderr, "%s:%d: internal error: the meeting-link pattern does not compile (%s)\n",
                   __FILE__, __LINE__, why.c_str());
      std::abort();
    }
  });
  return *regex_;
}

std::unique_ptr<LinkPattern> compileLinkPattern(const char16_t* source) {
  auto pattern = std::make_unique<LinkPattern>(source);
  pattern->compiled();
  return pattern;
}

std::optional<std::string> meetingLinkIn(const std::optional<std::string>& url,
                                         const std::optional<std::string>& location,
                                         const std::optional<std::string>& notes,
                                         const LinkPattern& linkPattern) {
  std::u16string text;
  std::size_t bytes = 0;
  for (const auto* field : {&url, &location, &notes})
    if (*field) bytes += (*field)->size() + 1;
  text.reserve(bytes);
  bool first = true;
  for (const auto* field : {&url, &location, &notes}) {
    if (!*field) continue;
    if (!first) text += u'\n';
    first = false;
    appendUtf16(text, **field);
  }
  if (text.empty()) return std::nullopt;

  const auto match = linkengine::firstMatch(linkPattern.compiled(), text);
  if (!match) return std::nullopt;
  return utf8FromUtf16(std::u16string_view(text).substr(match->start, match->end - match->start));
}

std::optional<std::string> meetingLink(const Event& event, const LinkPattern& linkPattern) {
  const auto url = event.URL();
  const auto location = event.location();
  const auto notes = event.notes();
  return meetingLinkIn(url, location, notes, linkPattern);
}

}  // namespace calpeek
