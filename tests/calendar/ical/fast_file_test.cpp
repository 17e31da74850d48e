/*
 * Checks which whole calendar files the fast reader accepts through fast::readFast, and which it
 * declines so that libical reads them instead. Both parameterised suites share one fixture under
 * two alias names, which gives each its own suite name and instantiation. Each case is tried
 * against every window in kWindows, so whether a file is accepted must not depend on where the
 * window falls. The helper takes builds a fresh budget for each call and only asks whether a
 * result came back. Accepted files are also passed to readBoth, and the fixture calls
 * prepareLibical before every test.
 */
#include "calendar/ical/fast/fast_file.h"

#include <gtest/gtest.h>

#include "calendar/ical/parse.h"
#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

// One test parameter: a complete calendar file together with the label gtest shows for it.
struct FormCase {
  // Returned verbatim by the suites' name generators, so it must be unique within its suite and
  // hold only letters, digits and underscores, or gtest rejects the instantiation.
  const char* name;
  // Passed on through c_str(), so the reader sees a null-terminated buffer; embedded bytes such as
  // the byte order mark case are kept as they are.
  std::string text;  // a whole file
};

// Found by argument-dependent lookup, so a failure report shows the case label, for example
// PlainEvent, instead of dumping the whole file text.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Windows around the events of the rows below, and far from them.
const Window kWindows[] = {{at("2025-06-09T00:00:00Z"), at("2025-06-12T00:00:00Z")},
                           {at("2025-01-01T00:00:00Z"), at("2029-01-01T00:00:00Z")},
                           {at("2031-01-01T00:00:00Z"), at("2031-01-02T00:00:00Z")}};

// Shared by the accepting and declining suites; it holds no state of its own, and all input comes
// from GetParam().
class IcalFastReader : public ::testing::TestWithParam<FormCase> {
 protected:
  // Runs before each parameter's test body, so libical is prepared before readBoth is reached for
  // any window.
  void SetUp() override { prepareLibical(); }
};

using IcalFastReaderReads = IcalFastReader;
using IcalFastReaderLeavesToLibical = IcalFastReader;

// Whether the fast reader takes the file.
bool takes(const std::string& text, const Window& w) {
  // Default query limits; the point here is whether the form is recognised, not whether a tight
  // budget runs out.
  QueryBudget query;
  // The budget is sized from the file's length and rebuilt on every call, so spending for one
  // window never carries over into the next window or case.
  Budget budget(text.size(), query);
  // An empty optional means the fast reader declined the file; the contents it returns are
  // discarded here, and only acceptance matters.
  return fast::readFast(text.c_str(), w, budget).has_value();
}

// A file the fast reader knows must be accepted for every window, and it is then also read through
// readBoth for that same window.
TEST_P(IcalFastReaderReads, TheFileAsLibicalDoes) {
  // The windows sit around the cases' events, span several years, and lie far beyond them. The far
  // one checks acceptance when every event drops out of range.
  for (const Window& w : kWindows) {
    // EXPECT rather than ASSERT, so readBoth still runs and reports its own result even when the
    // fast reader declines.
    EXPECT_TRUE(takes(GetParam().text, w));
    readBoth(GetParam().text, w);
  }
}

// Declining has to hold for every window, including the far one where the offending event would
// otherwise fall outside the range anyway.
TEST_P(IcalFastReaderLeavesToLibical, AFormItDoesNotKnow) {
  // A single window that wrongly accepts the file fails the case; there is no comparison with
  // libical here.
  for (const Window& w : kWindows) EXPECT_FALSE(takes(GetParam().text, w));
}

// Builds a one-event calendar from fixed UID, SUMMARY and a UTC DTSTART, followed by the given
// lines. Those lines must each end in CRLF, because they are appended straight after the fixed
// lines. For example, event("") yields the smallest event, and event("DTEND:...\r\n") adds a
// fourth property.
std::string event(const std::string& lines) {
  // The fixed lines already end in CRLF, so a caller's first line begins cleanly on its own line;
  // a caller that leaves off its own final CRLF produces a cut-off property.
  return calendarText(eventText("UID:e@example.com\r\nSUMMARY:Review\r\nDTSTART:20250610T090000Z\r\n" + lines));
}

// As Google, Outlook, Apple and Thunderbird write them.
INSTANTIATE_TEST_SUITE_P(
    IcalFastPath, IcalFastReaderReads,
    ::testing::Values(
        FormCase{"PlainEvent", event("DTEND:20250610T100000Z\r\n")},
        FormCase{"PeopleAndBookkeeping",
                 event("DTSTAMP:20250601T000000Z\r\nORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
                       "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Bob, B.\";\r\n"
                       " X-NUM-GUESTS=0:mailto:bob@example.com\r\nCREATED:20250101T000000Z\r\nSEQUENCE:2\r\n"
                       "STATUS:CONFIRMED\r\nTRANSP:OPAQUE\r\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\nCLASS:PUBLIC\r\n")},
        FormCase{"FoldedTextsAndParameters",
                 event("DESCRIPTION;LANGUAGE=en:Agenda:\\n1. Plans\\, dates\r\n  and more\r\n\tand the rest\r\n"
                       "LOCATION;ALTREP=\"https://example.com/a:b\":Room 1\r\nURL:https://example.com/x\r\n")},
        FormCase{"AlarmInside", event("BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n")},
        FormCase{"ZonedSeriesWithExceptions",
                 calendarText(std::string(kBerlinZone) +
                              eventText("UID:s\r\nDTSTART;TZID=Europe/Berlin:20250106T090000\r\n"
                                        "DTEND;TZID=Europe/Berlin:20250106T093000\r\n"
                                        "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20251231T230000Z\r\n"
                                        "EXDATE;TZID=Europe/Berlin:20250609T090000,20250611T090000\r\n") +
                              eventText("UID:s\r\nRECURRENCE-ID;TZID=Europe/Berlin:20250610T090000\r\n"
                                        "DTSTART;TZID=Europe/Berlin:20250610T140000\r\nDURATION:PT1H\r\n"))},
        FormCase{"OutlookZoneName",
                 calendarText("BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\nBEGIN:STANDARD\r\n"
                              "DTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                              "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
                              eventText("UID:o\r\nDTSTART;TZID=W. Europe Standard Time:20250610T090000\r\n"
                                        "DTEND;TZID=W. Europe Standard Time:20250610T100000\r\n"
                                        "RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=12\r\n"))},
        FormCase{"ExportInFloatingTime",
                 calendarText(eventText("UID:a\r\nDTSTART:20250610T090000\r\nDTEND:20250610T100000\r\n") +
                                  eventText("UID:b\r\nDTSTART:20200101T090000\r\nDTEND:20200101T100000\r\n") +
                                  eventText("UID:c\r\nDTSTART:20250101T090000\r\nDURATION:PT1H\r\n"
                                            "RRULE:FREQ=WEEKLY;COUNT=40\r\n"),
                              "X-WR-CALNAME:Export\r\nX-WR-TIMEZONE:Europe/Berlin\r\nMETHOD:PUBLISH\r\n"
                              "X-APPLE-CALENDAR-COLOR:#33B679\r\n")},
        FormCase{"AllDayWithDates",
                 calendarText(eventText("UID:d\r\nDTSTART;VALUE=DATE:20250610\r\nDTEND;VALUE=DATE:20250611\r\n"
                                        "RRULE:FREQ=YEARLY\r\nEXDATE;VALUE=DATE:20260610\r\nRDATE:20250612\r\n"))},
        FormCase{"RuleLibicalWalks", event("RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n")},
        FormCase{"RangedOverride",
                 calendarText(eventText("UID:r\r\nDTSTART:20250601T090000Z\r\nRRULE:FREQ=DAILY\r\n") +
                              eventText("UID:r\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20250605T090000Z\r\n"
                                        "DTSTART:20250605T110000Z\r\nSTATUS:CANCELLED\r\n"))},
        FormCase{"LineFeedsOnlyAndLowerCaseComponents",
                 "begin:vcalendar\nVERSION:2.0\nbegin:vevent\nUID:l\nDTSTART:20250610T090000Z\nend:vevent\n"
                 "end:vcalendar\n"},
        FormCase{"ByteOrderMarkAndEmptyLines", "\xEF\xBB\xBF" + event("") + "\r\n\r\n"},
        FormCase{"FarRevisionOfANearEvent",
                 calendarText(eventText("UID:x\r\nDTSTART:20200101T090000Z\r\n") +
                              eventText("UID:f\r\nDTSTART:20250610T090000Z\r\n") +
                              eventText("UID:f\r\nDTSTART:20200610T090000Z\r\n"))},
        FormCase{"FarEventsWithEmptyUids",
                 calendarText(eventText("UID:\r\nDTSTART:20200101T090000Z\r\n") +
                              eventText("UID:\r\nDTSTART:20200101T090000Z\r\n") +
                              eventText("UID:\r\nDTSTART:20250610T100000Z\r\n"))},
        FormCase{"FarEventsSharingAUid",
                 calendarText(eventText("UID:s\r\nDTSTART:20200101T090000Z\r\n") +
                              eventText("UID:s\r\nDTSTART:20210101T090000Z\r\nSEQUENCE:1\r\n") +
                              eventText("UID:t\r\nDTSTART:20250610T100000Z\r\n"))},
        FormCase{"FarEventRevisedTwice",
                 calendarText(eventText("UID:t\r\nDTSTART:20250610T090000Z\r\nSEQUENCE:1\r\n") +
                              eventText("UID:t\r\nDTSTART:20200610T090000Z\r\nSEQUENCE:2\r\nSEQUENCE:3\r\n"))},
        FormCase{"CalendarNameOfRfc7986", calendarText(eventText("DTSTART:20250610T090000Z\r\n"), "NAME:Team\r\n")},
        FormCase{"EmptyCalendarNameAndRfc7986Name",
                 calendarText(eventText("DTSTART:20250610T090000Z\r\n"), "X-WR-CALNAME:\r\nNAME:Team\r\n") +
                     calendarText("", "X-WR-CALNAME:Other\r\n")},
        FormCase{"ZonelessExceptionsOfAZonedSeries",
                 calendarText(eventText("UID:z\r\nDTSTART;TZID=America/New_York:20250602T090000\r\n"
                                        "RRULE:FREQ=DAILY;COUNT=20\r\nEXDATE:20250610T090000\r\n"
                                        "RDATE:20250611T180000\r\n") +
                              eventText("UID:z\r\nRECURRENCE-ID:20250609T090000\r\n"
                                        "DTSTART;TZID=America/New_York:20250609T120000\r\n"))},
        FormCase{"UtcSpelledByExchange",
                 calendarText(eventText("UID:u\r\nDTSTART;TZID=\"tzone://Microsoft/Utc\":20250610T090000\r\n"))},
        FormCase{"TwoCalendars", event("") + calendarText(eventText("UID:f\r\nDTSTART:20250611T090000Z\r\n"))},
        FormCase{"NoEvents", calendarText("BEGIN:VTODO\r\nSUMMARY:x\r\nEND:VTODO\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case breaks one thing the fast reader does not handle, such as a lone or doubled carriage
// return, folding inside a name or after an empty line, unknown or lower-case properties, unusual
// rule parts, or impossible times. The last cases are files where leaving an out-of-range event
// unread would lose something an override or the prefilter relies on, so those too must go to
// libical.
INSTANTIATE_TEST_SUITE_P(
    IcalFastPath, IcalFastReaderLeavesToLibical,
    ::testing::Values(
        FormCase{"LoneCarriageReturn", "BEGIN:VCALENDAR\rBEGIN:VEVENT\rDTSTART:20250610T090000Z\rEND:VEVENT\r"
                                       "END:VCALENDAR\r"},
        FormCase{"CarriageReturnTwice", event("LOCATION:Room\r\r\n")},
        FormCase{"FoldAfterAnEmptyLine", event("SUMMARY:Long\r\n\r\n title\r\n")},
        FormCase{"FoldedName", event("LOCA\r\n TION:Room\r\n")},
        FormCase{"FoldedBegin", "BEGIN:VCALENDAR\r\nBEGIN:VEV\r\n ENT\r\nDTSTART:20250610T090000Z\r\nEND:VEVENT\r\n"
                                "END:VCALENDAR\r\n"},
        FormCase{"UnknownProperty", event("FOO:bar\r\n")},
        FormCase{"LowerCaseProperty", event("dtend:20250610T100000Z\r\n")},
        FormCase{"ExceptionRule", event("RRULE:FREQ=DAILY\r\nEXRULE:FREQ=WEEKLY\r\n")},
        FormCase{"PeriodInRdate", event("RDATE;VALUE=PERIOD:20250612T090000Z/PT1H\r\n")},
        FormCase{"EmptyRule", event("RRULE:\r\n")},
        FormCase{"RuleWithScale", event("RRULE:RSCALE=GREGORIAN;FREQ=DAILY\r\n")},
        FormCase{"RuleWithLowerCase", event("RRULE:freq=daily\r\n")},
        FormCase{"RulePartTwice", event("RRULE:FREQ=DAILY;COUNT=2;COUNT=3\r\n")},
        FormCase{"TrailingSpace", event("DTEND:20250610T100000Z \r\n")},
        FormCase{"ZoneOnAUtcTime", event("DTEND;TZID=Europe/Berlin:20250610T100000Z\r\n")},
        FormCase{"BackslashInAParameter", event("DTEND;TZID=Europe/Berlin\\\\:20250610T100000\r\n")},
        FormCase{"CaretInAParameter", event("LOCATION;LANGUAGE=\"^'en^'\":Room\r\n")},
        FormCase{"ZoneNameEndingInASpace", event("DTEND;TZID=Europe/Berlin :20250610T100000\r\n")},
        FormCase{"ValueTypeOtherThanTheValue", event("DTEND;VALUE=DATE:20250610T100000Z\r\n")},
        FormCase{"LeapSecond", event("DTEND:20250610T235960Z\r\n")},
        FormCase{"NoSuchDate", event("DTEND:20250631T100000Z\r\n")},
        FormCase{"NegativeDuration", event("DURATION:-PT1H\r\n")},
        FormCase{"SignedSequence", event("SEQUENCE:+1\r\n")},
        FormCase{"StatusInLowerCase", event("STATUS:cancelled\r\n")},
        FormCase{"UnknownTextParameter", event("LOCATION;FOO=bar:Room\r\n")},
        FormCase{"ParameterWithoutValue", event("LOCATION;LANGUAGE=:Room\r\n")},
        FormCase{"CalendarZoneWithSpace",
                 calendarText(eventText("DTSTART:20250610T090000\r\n"), "X-WR-TIMEZONE:Europe/ Berlin\r\n")},
        FormCase{"ColourWithSpace", calendarText("", "COLOR:dark blue\r\n")},
        FormCase{"EventOutsideACalendar", eventText("DTSTART:20250610T090000Z\r\n")},
        FormCase{"CutOff", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20250610T090000Z\r\n"},
        FormCase{"ByteOrderMarkOfASecondCalendar", event("") + "\xEF\xBB\xBF" + event("")},
        FormCase{"ComponentNobodyDefined", event("BEGIN:X-THING\r\nEND:X-THING\r\n")},
        FormCase{"ZoneInsideAnEvent", event(kBerlinZone)},
        // The far event, left out as soon as it ends, must be read after all.
        FormCase{"FarEventNamedByAnOverride",
                 calendarText(eventText("UID:n\r\nDTSTART:20200101T090000Z\r\n") +
                              eventText("UID:n\r\nRECURRENCE-ID:20250610T090000Z\r\nDTSTART:20250610T100000Z\r\n"))},
        FormCase{"FarEventWithAnEmptyUidNamedByAnOverride",
                 calendarText(eventText("UID:\r\nDTSTART:20200101T090000Z\r\n") +
                              eventText("UID:\r\nRECURRENCE-ID:20250610T090000Z\r\nDTSTART:20250610T100000Z\r\n"))},
        // The prefilter then leaves far events in, which this reader would
        // leave out.
        FormCase{"ObservanceEndedByAnotherName",
                 calendarText("BEGIN:VTIMEZONE\r\nTZID:Z\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
                              "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
                              eventText("UID:f\r\nDTSTART:22240603T110000Z\r\n"))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calpeek::ical
