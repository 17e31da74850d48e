// meetingLink on arbitrary bytes in any mix of present and absent fields:
// never crashes, and every link it gives keeps the promises made about links.
#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/memory_store.h"
#include "events/link.h"

namespace {

using Field = std::optional<std::string>;

const calpeek::LinkPattern& pattern() {
  static const auto compiled = calpeek::compileLinkPattern();
  return *compiled;
}

// The field as the search sees it: ill-formed UTF-8 replaced by U+FFFD.
Field wellFormed(const Field& field) {
  if (!field) return std::nullopt;
  std::string out;
  icu::UnicodeString::fromUTF8(*field).toUTF8String(out);
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

bool isLabel(const icu::UnicodeString& label) {
  if (label.isEmpty() || label.charAt(0) == u'-' || label.charAt(label.length() - 1) == u'-') return false;
  for (int32_t i = 0; i < label.length(); ++i) {
    const char16_t c = label.charAt(i);
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')) return false;
  }
  return true;
}

// The host is one of the meeting services' own: Zoom's domain may carry
// labels of Zoom's choosing in front, nothing else.
void checkHost(const icu::UnicodeString& folded) {
  const int32_t start = 8;  // after https://
  const int32_t slash = folded.indexOf(u'/', start);
  check(slash > start);
  const icu::UnicodeString host(folded, start, slash - start);
  for (const char16_t* own : {u"meet.google.com", u"teams.microsoft.com", u"teams.live.com", u"zoom.us"})
    if (host == icu::UnicodeString(own)) return;
  check(host.endsWith(icu::UnicodeString(u".zoom.us")));
  const int32_t labelsEnd = host.length() - 8;
  for (int32_t from = 0; from <= labelsEnd;) {
    int32_t dot = host.indexOf(u'.', from);
    if (dot < 0 || dot > labelsEnd) dot = labelsEnd;
    check(isLabel(icu::UnicodeString(host, from, dot - from)));
    from = dot + 1;
  }
}

void checkShape(const std::string& link) {
  check(!link.empty());
  check(wellFormed(link) == link);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(link);
  icu::UnicodeString folded(text);
  folded.foldCase();
  check(folded.startsWith(icu::UnicodeString(u"https://")));
  checkHost(folded);
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    check(!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
    check(c != u'<' && c != u'>' && c != u'"');
    i += U16_LENGTH(c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto present = input.ConsumeIntegral<std::uint8_t>();
  std::array<Field, 3> raw;  // URL, location, notes
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string text = i + 1 < raw.size() ? input.ConsumeRandomLengthString(4096)
                                          : input.ConsumeRemainingBytesAsString();
    if (present & (1u << i)) raw[i] = std::move(text);
  }

  calpeek::MemoryEvent event;
  event.url = raw[0];
  event.locationText = raw[1];
  event.notesText = raw[2];
  const auto link = calpeek::meetingLink(event, pattern());

  std::array<Field, 3> fields;
  for (std::size_t i = 0; i < raw.size(); ++i) fields[i] = wellFormed(raw[i]);
  // Replacing ill-formed bytes first changes nothing: the search sees text.
  check(link == calpeek::meetingLinkIn(fields[0], fields[1], fields[2], pattern()));
  if (!link) return 0;
  checkShape(*link);

  // The link lies inside one field, is what that field alone gives, and no
  // earlier field alone gives one.
  for (const auto& field : fields) {
    if (!field) continue;
    const auto alone = calpeek::meetingLinkIn(std::nullopt, std::nullopt, field, pattern());
    if (!alone) continue;
    check(alone == link);
    check(field->find(*link) != std::string::npos);
    return 0;
  }
  check(false);
  return 0;
}
