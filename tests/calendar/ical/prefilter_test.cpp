/*
 * Tests the prefilter by running iCalendar text through it and comparing what it keeps.
 * Parameterised cases go through prefiltered(), so one expected string can state both the kept
 * lines and their unfolded, unescaped values. The cases cover dropped components and properties,
 * folds, every line ending, byte order marks and NUL. Two further tests check that VTIMEZONE
 * components are set aside with the index of their calendar, and how components left open are
 * counted.
 */
#include "calendar/ical/prefilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calpeek::ical {
namespace {

// The kept text, each shown value written back in place of its placeholder
// as «decoded value».
std::string prefiltered(const std::string& text) {
  Prefiltered result;
  prefilter(text, result);
  const std::string& out = result.text;
  const RawTexts& raw = result.raw;
  std::string shown;
  std::size_t lineStart = 0;
  // Only lines ended by '\n' are shown, so these tests need the prefilter to end every kept line
  // with '\n', as the LastLineWithoutEndGetsOne case checks.
  for (std::size_t eol; (eol = out.find('\n', lineStart)) != std::string::npos; lineStart = eol + 1) {
    const std::string line = out.substr(lineStart, eol - lineStart);
    // The last colon is taken because a placeholder always follows it, while parameters such as
    // LANGUAGE="en:GB" may hold colons before it.
    const std::size_t colon = line.rfind(':');
    // The calendar marker line carries a plain index, not a placeholder, so it is never looked up.
    const bool marker = line.rfind(kCalendarMarker, 0) == 0;
    // decoded() gives nothing for a value that is no placeholder, so values such as DTSTART or the
    // calendar colour are shown as written, without «».
    const auto value = colon == std::string::npos || marker ? std::nullopt : raw.decoded(line.substr(colon + 1));
    shown += value ? line.substr(0, colon + 1) + "\u00ab" + *value + "\u00bb" : line;
    shown += '\n';
  }
  return shown;
}

struct PrefilterCase {
  const char* name;
  std::string text;
  std::string kept;
};

// Lets gtest name a failing case instead of printing its text bytes.
void PrintTo(const PrefilterCase& c, std::ostream* os) { *os << c.name; }

class Prefilter : public ::testing::TestWithParam<PrefilterCase> {};

TEST_P(Prefilter, KeepsWhatAListingReads) { EXPECT_EQ(prefiltered(GetParam().text), GetParam().kept); }

// The same calendar with its lines ended by `endings` in turn.
std::string withEndings(const std::vector<std::string>& endings) {
  std::string text;
  std::size_t i = 0;
  // Line i takes endings[i % size], so four endings put each ending after a different line. "
  // title" starts with a space, so it folds into SUMMARY: unfolding drops one space, giving
  // "Folded" + " title" = "Folded title".
  for (const char* line : {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:e", "DTSTART:20250610T090000Z", "SUMMARY:Folded",
                           "  title", "END:VEVENT", "END:VCALENDAR"})
    text += line + endings[i++ % endings.size()];
  return text;
}

std::string withEndings(const std::string& eol) { return withEndings(std::vector<std::string>{eol}); }

// The expected output for every withEndings text; calendar is the marker index, counted from 0 for
// each VCALENDAR in order, so two joined exports give 0 and then 1.
std::string sameEvent(int calendar = 0) {
  return "BEGIN:VCALENDAR\nX-CALPEEK-CALENDAR:" + std::to_string(calendar) +
         "\nBEGIN:VEVENT\nUID:«e»\nDTSTART:20250610T090000Z\nSUMMARY:«Folded title»\nEND:VEVENT\nEND:VCALENDAR\n";
}

const std::string kSameEvent = sameEvent();
const std::string kBom = "\xEF\xBB\xBF";

// The TextEndsAtNul case's explicit length keeps the NUL and the line after it inside the
// std::string, so that case shows the prefilter stops at the NUL. The last argument names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    IcalPrefilter, Prefilter,
    ::testing::Values(
        PrefilterCase{"PartsAListingNeverReadsGoTheRestStays",
                      "begin:vevent\r\nuid:lower\r\ndtstart:20250610T090000Z\r\n"
                      "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.com\r\n"
                      "DESCRIPTION:Agenda\r\n ATTENDEE:not a property\r\n"
                      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nSUMMARY:Alarm text\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                      "X-ALT-DESC;FMTTYPE=text/html:<b>x</b>\r\n"
                      "summary:After the alarm\r\nend:vevent\r\n",
                      "BEGIN:VEVENT\nuid:«lower»\ndtstart:20250610T090000Z\n"
                      "DESCRIPTION:«AgendaATTENDEE:not a property»\nsummary:«After the alarm»\nEND:VEVENT\n"},
        PrefilterCase{"FoldedLinesGoWithTheirProperty",
                      "ATTENDEE:mailto:a@example.com\r\n ;more\r\n\tand more\r\nSUMMARY:kept\r\n", "SUMMARY:«kept»\n"},
        PrefilterCase{"NestedDroppedComponentsEndWhereTheyEnd",
                      "BEGIN:VTODO\r\nBEGIN:VALARM\r\nEND:VALARM\r\nSUMMARY:todo\r\nEND:VTODO\r\nSUMMARY:after\r\n",
                      "SUMMARY:«after»\n"},
        PrefilterCase{"CalendarNameAndColourStay",
                      "X-WR-CALNAME:Team\r\nX-APPLE-CALENDAR-COLOR:#FF0000\r\nX-WR-CALDESC:gone\r\n",
                      "X-WR-CALNAME:«Team»\nX-APPLE-CALENDAR-COLOR:#FF0000\n"},
        PrefilterCase{"TextEndsAtNul", std::string("SUMMARY:a\r\n\0SUMMARY:b\r\n", 24), "SUMMARY:«a»\n"},
        PrefilterCase{"EmptyLinesVanish", "\r\n\r\nSUMMARY:a\r\n\n", "SUMMARY:«a»\n"},
        PrefilterCase{"LastLineWithoutEndGetsOne", "SUMMARY:a", "SUMMARY:«a»\n"},
        PrefilterCase{"ShownValuesKeepTheirWhiteSpace", "SUMMARY:Event#1 \r\nLOCATION: \r\n",
                      "SUMMARY:«Event#1 »\nLOCATION:« »\n"},
        PrefilterCase{"ShownValuesAreUnfoldedWhereverTheFoldFalls",
                      "SUMM\r\n ARY;LANGUAGE=\"en:GB\"\r\n :Caf\xC3\r\n \xA9 au lait\r\n",
                      "SUMMARY;LANGUAGE=\"en:GB\":«Caf\xC3\xA9 au lait»\n"},
        PrefilterCase{"OnlyTheDefinedEscapesAreDecoded",
                      "SUMMARY:Meeting\\: Budget\\, Q3\\; \\\\o/ \\NC:\\temp\\Users\\n\\x\\\r\n",
                      "SUMMARY:«Meeting\\: Budget, Q3; \\o/ \nC:\\temp\\Users\n\\x\\»\n"},
        PrefilterCase{"Crlf", withEndings("\r\n"), kSameEvent},
        PrefilterCase{"Lf", withEndings("\n"), kSameEvent},
        PrefilterCase{"LoneCr", withEndings("\r"), kSameEvent},
        PrefilterCase{"CrCrLfOfATextModeWriter", withEndings("\r\r\n"), kSameEvent},
        PrefilterCase{"EveryEndingInOneFile", withEndings({"\r\n", "\n", "\r", "\r\r\n"}), kSameEvent},
        PrefilterCase{"EveryEndingBeforeAFold", withEndings({"\r\r\n", "\r", "\n", "\r\n"}), kSameEvent},
        PrefilterCase{"ByteOrderMark", kBom + withEndings("\r\n"), kSameEvent},
        PrefilterCase{"ByteOrderMarkOfEachJoinedExport", kBom + withEndings("\r\n") + kBom + withEndings("\r\n"),
                      sameEvent(0) + sameEvent(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The lowercase begin:vtimezone shows that component names match whatever their case. The zone's
// X-LIC-LOCATION line is dropped even from the text set aside.
TEST(IcalPrefilter, SetsZonesAsideWithTheirCalendar) {
  const std::string zone = "BEGIN:VTIMEZONE\r\nTZID:Custom\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\n"
                           "X-LIC-LOCATION:Dropped\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  Prefiltered result;
  prefilter("BEGIN:VCALENDAR\r\n" + zone + "BEGIN:VEVENT\r\nDTSTART:20250610T090000\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\nBEGIN:VCALENDAR\r\nbegin:vtimezone\r\nTZID:Custom\r\nend:vtimezone\r\n"
            "END:VCALENDAR\r\n",
            result);
  EXPECT_EQ(result.text,
            "BEGIN:VCALENDAR\nX-CALPEEK-CALENDAR:0\nBEGIN:VEVENT\nDTSTART:20250610T090000\nEND:VEVENT\n"
            "END:VCALENDAR\nBEGIN:VCALENDAR\nX-CALPEEK-CALENDAR:1\nEND:VCALENDAR\n");
  // The second calendar's zone holds only a TZID, yet it is still set aside.
  ASSERT_EQ(result.timezones.size(), 2u);
  EXPECT_EQ(result.timezones[0].calendar, 0);
  EXPECT_EQ(result.timezones[0].text,
            "BEGIN:VTIMEZONE\nTZID:Custom\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n");
  EXPECT_EQ(result.timezones[1].calendar, 1);
  // Zero, because every BEGIN here has its END.
  EXPECT_EQ(result.unclosed, 0);
}

TEST(IcalPrefilter, AZoneThatNeverEndsGivesTheRestBack) {
  Prefiltered result;
  prefilter("BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Cut\r\nBEGIN:VEVENT\r\nUID:kept\r\nEND:VEVENT\r\n"
            "BEGIN:VTIMEZONE\r\nTZID:Also cut\r\n",
            result);
  EXPECT_TRUE(result.timezones.empty());
  EXPECT_EQ(result.text.find("TZID"), std::string::npos);
  // result.text is not decoded, so the event's value shows as its placeholder, 0.
  EXPECT_NE(result.text.find("BEGIN:VEVENT\nUID:0\nEND:VEVENT\n"), std::string::npos);
  EXPECT_TRUE(result.anyComponent);
  // Three stay open: the VCALENDAR and both VTIMEZONEs. The VEVENT inside the first zone is closed
  // and still kept, while both TZID lines are dropped.
  EXPECT_EQ(result.unclosed, 3);
}

}  // namespace
}  // namespace calpeek::ical
