/*
 * Tests how the doctor's report shows text from outside. visible() turns control characters, line
 * and paragraph separators, bidirectional controls and ill-formed UTF-8 into backslash forms and
 * keeps printable text. describe() applies that in every place such text appears, without adding
 * lines. The DoctorCaps tests check the limits on notes per file, notes in all and calendars
 * shown.
 */
#include "doctor/report_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "calendar/utf8.h"
#include "doctor/visible.h"

namespace calpeek::doctor {
namespace {

// Texts that would drive a terminal if printed as they are, and how they
// are shown instead.
struct HostileCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileText : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileText, IsShownVisibly) { EXPECT_EQ(visible(GetParam().text), GetParam().shown); }

// Every byte of the text is one that a terminal prints: no control character,
// no line or paragraph separator, no bidirectional control, only well-formed
// UTF-8; the characters are read back as visible() reads them.
void expectNothingDrivesTheTerminal(const std::string& out, const std::string& context) {
  // Advances by each sequence's length, so multi-byte characters are checked whole; the first
  // ill-formed sequence ends the check.
  for (std::size_t i = 0; i < out.size();) {
    const Utf8Sequence sequence = utf8SequenceAt(out, i);
    ASSERT_TRUE(sequence.wellFormed) << context << ": ill-formed UTF-8 at byte " << i;
    const std::string character = out.substr(i, sequence.length);
    // Newlines are the report's own line breaks, the one control character allowed through.
    if (character != "\n") {
      // A character visible() would change is one it escapes, so it must not appear raw.
      EXPECT_EQ(visible(character), character) << context << ": raw character at byte " << i;
    }
    i += sequence.length;
  }
}

std::size_t lines(const std::string& text) {
  // Counts newline bytes, used as the number of lines.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The same text in every place that the report shows a text from outside.
Findings everywhere(const std::string& text) {
  // The text goes into the misread hours, a root path, a calendar path and title, two file notes
  // and a named all-day omission.
  Findings f;
  f.status = "authorized";
  f.misreadHours = text;
  f.listed = 1;
  f.report.roots.push_back({"/home/" + text, StoreReport::RootState::directory});
  f.report.calendars.push_back({"/home/cal/" + text, false, text, std::nullopt, 1});
  f.report.files = 1;
  f.report.notes.push_back({"/home/cal/" + text + ".ics", {ical::Reason::noStart, "event \"" + text + "\""}});
  f.report.notes.push_back({"/home/cal/" + text + ".ics", {ical::Reason::unknownZone, "TZID \"" + text + "\""}});
  f.listing.named.push_back({ListingReport::Rule::allDay, text, text, "2024-06-04T00:00:00Z"});
  // counts is indexed by the rule's enum value; a count of one matches the single named entry.
  f.listing.counts[static_cast<std::size_t>(ListingReport::Rule::allDay)] = 1;
  return f;
}

TEST_P(HostileText, DrivesNoTerminalFromAnyPlaceInTheReport) {
  const std::string out = describe(everywhere(GetParam().text));
  expectNothingDrivesTheTerminal(out, GetParam().name);
  // One note a line: the text forges no line of its own.
  EXPECT_EQ(lines(out), lines(describe(everywhere("x")))) << out;
  // The escaped form appears inside quotes, as the event and TZID notes print it.
  EXPECT_NE(out.find("\"" + GetParam().shown + "\""), std::string::npos) << out;
}

// Letters, CJK, emoji and a backslash sequence already written as text pass unchanged. Each byte
// of an ill-formed sequence is escaped on its own, and an escape after a lone lead byte is still
// caught.
INSTANTIATE_TEST_SUITE_P(
    Doctor, HostileText,
    ::testing::Values(
        HostileCase{"PlainTextKept", "Stand-up café 会議 🎉 \\x1b", "Stand-up café 会議 🎉 \\x1b"},
        HostileCase{"ClearScreen", "\x1b[2J", "\\x1b[2J"},
        HostileCase{"HiddenText", "\x1b[8msecret", "\\x1b[8msecret"},
        HostileCase{"Hyperlink", "\x1b]8;;https://evil.example\x07" "click\x1b]8;;\x07",
                    "\\x1b]8;;https://evil.example\\x07click\\x1b]8;;\\x07"},
        HostileCase{"LineFeedForgesALine", "x\nNothing was left out.", "x\\nNothing was left out."},
        HostileCase{"CarriageReturnTabAndNul", std::string("a\rb\tc\0d", 7), "a\\rb\\tc\\x00d"},
        HostileCase{"Delete", "a\x7f", "a\\x7f"},
        HostileCase{"C1ControlSequenceIntroducer", "\xc2\x9b" "2J", "\\u009b2J"},
        HostileCase{"NextLine", "a\xc2\x85" "b", "a\\u0085b"},
        HostileCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        HostileCase{"RightToLeftOverride", "\u202Etxt.exe", "\\u202etxt.exe"},
        HostileCase{"EmbeddingsMarksAndIsolates",
                    "\u202A\u202B\u202C\u202D\u200E\u200F\u061C\u2066\u2067\u2068\u2069",
                    "\\u202a\\u202b\\u202c\\u202d\\u200e\\u200f\\u061c\\u2066\\u2067\\u2068\\u2069"},
        HostileCase{"InvalidByte", "a\xff" "b", "a\\xffb"},
        HostileCase{"TruncatedSequence", "a\xe2\x80", "a\\xe2\\x80"},
        HostileCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        HostileCase{"EncodedSurrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        HostileCase{"EscapeHiddenInABrokenSequence", "\xe2\x1b[2J", "\\xe2\\x1b[2J"}),
    [](const auto& info) { return std::string(info.param.name); });

Findings authorized() {
  Findings f;
  f.status = "authorized";
  return f;
}

// 50 notes for one file: the first 10, events 0 to 9, are shown, then one line counts the other
// 40.
TEST(DoctorCaps, NotesOfOneFile) {
  Findings f = authorized();
  for (int i = 0; i < 50; ++i)
    f.report.notes.push_back({"/c/big.ics", {ical::Reason::noStart, "event " + std::to_string(i)}});
  const std::string out = describe(f);
  EXPECT_NE(out.find("  /c/big.ics: event without a usable DTSTART: event 9\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("event 10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  /c/big.ics: 40 more notes not shown\n"), std::string::npos) << out;
}

TEST(DoctorCaps, NotesInAll) {
  Findings f = authorized();
  // 20,000 files with one note each. The first 200 are shown, 000199 the last, then one line names
  // the other 19,800.
  for (int i = 0; i < 20000; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "/c/%06d.ics", i);
    f.report.notes.push_back({path, {ical::Reason::notICalendar, ""}});
  }
  const std::string out = describe(f);
  // Under one byte per note: the output does not grow with the number of notes.
  EXPECT_LT(out.size(), 20000u);
  // kNotesInAll bounds the note lines; the other 20 leave room for headings and summaries.
  EXPECT_LE(lines(out), kNotesInAll + 20);
  EXPECT_NE(out.find("  /c/000199.ics: not iCalendar\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("/c/000200.ics"), std::string::npos) << out;
  EXPECT_NE(out.find("  ... 19800 more notes not shown (of 19800 more files)\n"), std::string::npos) << out;
  // The closing count still covers all 20,000.
  EXPECT_NE(out.find("20000 files or events were left out.\n"), std::string::npos) << out;
}

TEST(DoctorCaps, Calendars) {
  Findings f = authorized();
  // 1,000 calendars; "800 more" means 200 of them are listed.
  for (int i = 0; i < 1000; ++i)
    f.report.calendars.push_back({"/c/" + std::to_string(i), true, "c", std::nullopt, 1});
  const std::string out = describe(f);
  EXPECT_LE(lines(out), kCalendarsShown + 20);
  EXPECT_NE(out.find("  ... 800 more calendars not shown\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace calpeek::doctor
