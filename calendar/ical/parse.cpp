// Feeding libical a text line by line and reading property values back.
#include "calendar/ical/parse.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace calpeek::ical {

namespace {

// Hands libical the text a piece at a time as fgets would. libical's own
// reader of strings searches the whole rest of the text for each piece,
// which takes hours on a line of megabytes.
struct TextCursor {
  // at is the next byte to hand out and moves forward with each piece; end is one past the text's
  // last byte.
  const char* at;
  const char* end;
};

// Copies at most size - 1 bytes, stopping just after the first LF among them, and ends them with
// NUL as fgets does. Gives nothing at the end of the text, or when the buffer cannot hold one byte
// and the NUL. memchr looks only at those bytes, so each piece costs its own length. With size 80
// and "BEGIN:VEVENT\nX" left, out gets the 13 bytes up to and including the LF. A line longer than
// size - 1 comes in several pieces.
char* nextPiece(char* out, std::size_t size, void* data) {
  auto* cursor = static_cast<TextCursor*>(data);
  if (cursor->at >= cursor->end || size < 2) return nullptr;
  std::size_t n = std::min<std::size_t>(size - 1, static_cast<std::size_t>(cursor->end - cursor->at));
  if (const void* lf = std::memchr(cursor->at, '\n', n))
    n = static_cast<std::size_t>(static_cast<const char*>(lf) - cursor->at) + 1;
  std::memcpy(out, cursor->at, n);
  out[n] = '\0';
  cursor->at += n;
  return out;
}

}  // namespace

// std::call_once runs the set-up once however many threads call it, and callers that arrive while
// it runs wait for it. The rule iterator is freed as soon as it is made.
void prepareLibical() {
  static std::once_flag once;
  std::call_once(once, [] {
    icalerror_set_errors_are_fatal(0);
    // Made now, under one thread, rather than raced for. libical's table of
    // builtin zones is never loaded: system zones come from their TZif files.
    icaltimezone_get_utc_timezone();
    // So are the calendar and zone ICU sets up for the first rule iterator.
    if (icalrecur_iterator* it =
            icalrecur_iterator_new(icalrecurrencetype_from_string("FREQ=DAILY"), icaltime_from_string("20000101")))
      icalrecur_iterator_free(it);
  });
}

// The cursor is used only during icalparser_parse, and the parser is freed before returning, so
// nothing keeps a pointer to it. The root goes straight into parsed.root, which frees it;
// calendars and bareEvents only point into it.
std::optional<ParsedText> parse(std::string_view text) {
  TextCursor cursor{text.data(), text.data() + text.size()};
  icalparser* parser = icalparser_new();
  if (!parser) return std::nullopt;
  icalparser_set_gen_data(parser, &cursor);
  ParsedText parsed;
  parsed.root.reset(icalparser_parse(parser, nextPiece));
  icalparser_free(parser);
  icalcomponent* root = parsed.root.get();
  if (!root) return std::nullopt;
  // A root that is a VCALENDAR or a VEVENT is listed itself. For an XROOT, its direct children of
  // those two kinds are listed, but nested ones are not. Any other root gives a ParsedText with
  // both lists empty rather than nothing.
  switch (icalcomponent_isa(root)) {
    case ICAL_VCALENDAR_COMPONENT:
      parsed.calendars.push_back(root);
      break;
    case ICAL_VEVENT_COMPONENT:
      parsed.bareEvents.push_back(root);
      break;
    case ICAL_XROOT_COMPONENT:
      for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
           c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT) parsed.calendars.push_back(c);
        if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT) parsed.bareEvents.push_back(c);
      }
      break;
    default:
      break;
  }
  return parsed;
}

// TEXT, URI and X values are taken as their string; any other kind is taken as libical writes it
// back. The text is copied into the result, and a null string gives none.
std::optional<std::string> valueText(icalproperty* property) {
  if (!property) return std::nullopt;
  icalvalue* value = icalproperty_get_value(property);
  if (!value) return std::nullopt;
  const char* text = nullptr;
  switch (icalvalue_isa(value)) {
    case ICAL_TEXT_VALUE:
      text = icalvalue_get_text(value);
      break;
    case ICAL_URI_VALUE:
      text = icalvalue_get_uri(value);
      break;
    case ICAL_X_VALUE:
      text = icalvalue_get_x(value);
      break;
    default:
      text = icalvalue_as_ical_string(value);
      break;
  }
  if (!text) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> propertyText(icalcomponent* c, icalproperty_kind kind) {
  return valueText(icalcomponent_get_first_property(c, kind));
}

// Names match when they are equal with bit 0x20 set on both sides, which folds letter case. The
// first property whose name matches decides, even when it has no value; later ones of that name
// are not tried.
std::optional<std::string> namedPropertyText(icalcomponent* c, std::string_view name) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    const char* n = icalproperty_get_property_name(p);
    if (n && std::string_view(n).size() == name.size() &&
        std::equal(name.begin(), name.end(), n,
                   [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
      return valueText(p);
  }
  return std::nullopt;
}

namespace {

// The prefilter replaced the values of shown properties with placeholders. raw turns a placeholder
// back into its unescaped text, and gives none when it is not a valid index.
std::optional<std::string> decoded(const std::optional<std::string>& placeholder, const RawTexts& raw) {
  if (!placeholder) return std::nullopt;
  return raw.decoded(*placeholder);
}

}  // namespace

std::optional<std::string> shownText(icalcomponent* c, icalproperty_kind kind, const RawTexts& raw) {
  return decoded(propertyText(c, kind), raw);
}

std::optional<std::string> shownNamedText(icalcomponent* c, std::string_view name, const RawTexts& raw) {
  return decoded(namedPropertyText(c, name), raw);
}

namespace {

// Gives an empty view when the property has no TZID. Like Piece's other views, it points into the
// parse.
std::string_view tzidOf(icalproperty* property) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  return tzid ? std::string_view(tzid) : std::string_view();
}

// The prefilter stored each shown value unfolded but still escaped, so folded is false and
// decoding only unescapes.
std::optional<RawText> rawText(icalcomponent* c, icalproperty_kind kind, const RawTexts& raw) {
  const auto placeholder = propertyText(c, kind);
  if (!placeholder) return std::nullopt;
  const auto value = raw.value(*placeholder);
  if (!value) return std::nullopt;
  return RawText{*value, false};
}

}  // namespace

// Only the first UID, SEQUENCE, RECURRENCE-ID, DTSTART, DTEND, DURATION and STATUS are read, while
// every RRULE, RDATE and EXDATE is read. An empty UID counts as none, and SEQUENCE stays 0 without
// the property. STATUS is read only when the property is present.
Piece pieceOf(icalcomponent* c, Zones* zones, const RawTexts& raw, std::size_t order) {
  Piece p;
  p.zones = zones;
  p.order = order;
  p.uid = shownText(c, ICAL_UID_PROPERTY, raw);
  if (p.uid && p.uid->empty()) p.uid.reset();
  if (icalcomponent_get_first_property(c, ICAL_SEQUENCE_PROPERTY)) p.sequence = icalcomponent_get_sequence(c);
  if (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) {
    p.recurrenceId = TimeValue{icalproperty_get_recurrenceid(r), tzidOf(r)};
    icalparameter* range = icalproperty_get_first_parameter(r, ICAL_RANGE_PARAMETER);
    // thisAndFuture is set only when a RANGE parameter is present and is THISANDFUTURE.
    p.thisAndFuture = range && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
  }
  if (icalproperty* s = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY))
    p.start = TimeValue{icalproperty_get_dtstart(s), tzidOf(s)};
  if (icalproperty* e = icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY))
    p.end = TimeValue{icalproperty_get_dtend(e), tzidOf(e)};
  if (icalproperty* d = icalcomponent_get_first_property(c, ICAL_DURATION_PROPERTY))
    p.duration = icalproperty_get_duration(d);
  p.cancelled = icalcomponent_get_first_property(c, ICAL_STATUS_PROPERTY) &&
                icalcomponent_get_status(c) == ICAL_STATUS_CANCELLED;
  for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); r;
       r = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY))
    p.rules.push_back(icalproperty_get_rrule(r));
  for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); r;
       r = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY))
    p.rdates.push_back({icalproperty_get_rdate(r), tzidOf(r)});
  for (icalproperty* e = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); e;
       e = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY))
    p.exdates.push_back({icalproperty_get_exdate(e), tzidOf(e)});
  // The texts are views into raw, which must outlive the Piece.
  p.title = rawText(c, ICAL_SUMMARY_PROPERTY, raw);
  p.location = rawText(c, ICAL_LOCATION_PROPERTY, raw);
  p.notes = rawText(c, ICAL_DESCRIPTION_PROPERTY, raw);
  p.url = rawText(c, ICAL_URL_PROPERTY, raw);
  return p;
}

}  // namespace calpeek::ical
