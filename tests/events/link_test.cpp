/*
 * Checks meetingLinkIn and meetingLink, which search an event's URL, location and notes for the
 * first Google Meet, Zoom or Teams https link that the pattern from testing::linkPattern()
 * accepts. The Alternatives table pins which hosts and paths count, including the many Zoom
 * lookalikes and the rules for host labels. The Texts table pins how a link is cut out of the text
 * around it and which field wins. The remaining tests cover reading a MemoryEvent, very long or
 * hostile notes that must still give the right answer, and compileLinkPattern dying on a pattern
 * that does not compile.
 */
#include "events/link.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace calpeek {
namespace {

using Field = std::optional<std::string>;

// Each field may be absent; expected is the link exactly as written in the field, capitals
// included, or std::nullopt.
struct LinkCase {
  const char* name;
  Field url, location, notes;
  std::optional<std::string> expected;
};

class MeetingLinkTest : public ::testing::TestWithParam<LinkCase> {};

// Named cases read better in test listings than raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

TEST_P(MeetingLinkTest, FindsTheFirstLink) {
  const auto& c = GetParam();
  EXPECT_EQ(meetingLinkIn(c.url, c.location, c.notes, testing::linkPattern()), c.expected);
}

const auto none = std::nullopt;

// A Zoom link whose host has `labels` one-letter labels before zoom.us.
std::string zoomBelow(int labels) {
  // zoomBelow(125) gives 125 labels plus zoom and us, 127 in all, which ZoomHostOfMostLabels
  // accepts; zoomBelow(126) makes 128 and must give no link.
  std::string link = "https://";
  for (int i = 0; i < labels; ++i) link += "a.";
  return link + "zoom.us/j/1";
}

// Meet codes take letters, including capitals, digits and hyphens, and end at a '?' or '/'. A Zoom
// link needs a j, my or w segment with a non-empty tail. A Teams link needs /l/meetup-join/ or
// /meet/ on the work host, but only /meet/ on the consumer host. A lookalike host gives no link by
// itself, yet a real link later in the same field is still found.
INSTANTIATE_TEST_SUITE_P(
    Alternatives, MeetingLinkTest,
    ::testing::Values(
        LinkCase{"NoFields", none, none, none, none},
        LinkCase{"NoLinkAnywhere", "https://example.com/x", "Room 4", "See you", none},
        LinkCase{"Meet", none, none, "Join https://meet.google.com/abc-defg-hij now",
                 "https://meet.google.com/abc-defg-hij"},
        LinkCase{"MeetStopsBeforeQuery", none, none, "https://meet.google.com/abc-def?authuser=0",
                 "https://meet.google.com/abc-def"},
        LinkCase{"MeetStopsBeforeSlash", none, none, "https://meet.google.com/abc/def",
                 "https://meet.google.com/abc"},
        LinkCase{"MeetClassAdmitsCapitals", none, none, "https://meet.google.com/ABC-x",
                 "https://meet.google.com/ABC-x"},
        LinkCase{"MeetWithoutCode", none, none, "https://meet.google.com/?hs=1", none},
        LinkCase{"ZoomJoin", none, none, "https://zoom.us/j/123456789?pwd=abc",
                 "https://zoom.us/j/123456789?pwd=abc"},
        LinkCase{"ZoomSubdomainBelongsToLink", none, none, "https://us02web.zoom.us/j/42",
                 "https://us02web.zoom.us/j/42"},
        LinkCase{"ZoomPersonalRoom", none, none, "https://acme-corp.zoom.us/my/alice",
                 "https://acme-corp.zoom.us/my/alice"},
        LinkCase{"ZoomWebinar", none, none, "https://zoom.us/w/99", "https://zoom.us/w/99"},
        LinkCase{"ZoomSegmentS", none, none, "https://zoom.us/s/123", none},
        LinkCase{"ZoomSegmentWc", none, none, "https://zoom.us/wc/123/join", none},
        LinkCase{"ZoomSegmentWithoutTail", none, none, "https://zoom.us/j/ 123", none},
        LinkCase{"ZoomSegmentAtEndOfField", none, none, "https://zoom.us/j/", none},
        LinkCase{"ZoomAfterSlashIsNotAHost", none, none, "https://example.com/zoom.us/j/1", none},
        // Before the Zoom domain only whole host labels, each ended by a dot:
        // letters, digits and inner hyphens, as DNS host names are written.
        LinkCase{"ZoomHostItself", none, none, "https://zoom.us/j/1", "https://zoom.us/j/1"},
        LinkCase{"ZoomSeveralLabels", none, none, "https://a.b-2.us02web.ZOOM.us/j/1",
                 "https://a.b-2.us02web.ZOOM.us/j/1"},
        LinkCase{"ZoomDigitLabel", none, none, "https://9.zoom.us/j/1", "https://9.zoom.us/j/1"},
        LinkCase{"ZoomPunycodeLabel", none, none, "https://xn--bcher-kva.zoom.us/j/1",
                 "https://xn--bcher-kva.zoom.us/j/1"},
        LinkCase{"ZoomLookalikeHyphen", none, none, "https://evil-zoom.us/j/123?pwd=x", none},
        LinkCase{"ZoomLookalikeSso", none, none, "https://sso-zoom.us/j/1", none},
        LinkCase{"ZoomLookalikeUnderscore", none, none, "https://evil_zoom.us/j/1", none},
        LinkCase{"ZoomLookalikeGluedLetter", none, none, "https://xzoom.us/j/1", none},
        LinkCase{"ZoomLookalikeLabelThenGlued", none, none, "https://us02web.evilzoom.us/j/1", none},
        LinkCase{"ZoomLabelEndingInHyphen", none, none, "https://evil-.zoom.us/j/1", none},
        LinkCase{"ZoomLabelStartingWithHyphen", none, none, "https://-evil.zoom.us/j/1", none},
        LinkCase{"ZoomEmptyLabel", none, none, "https://a..zoom.us/j/1", none},
        LinkCase{"ZoomLeadingDot", none, none, "https://.zoom.us/j/1", none},
        LinkCase{"ZoomUnderscoreInLabel", none, none, "https://a_b.zoom.us/j/1", none},
        LinkCase{"ZoomUnicodeLabel", none, none, "https://ünï.zoom.us/j/1", none},
        LinkCase{"ZoomDomainInsideAnotherHost", none, none, "https://zoom.us.evil.example/j/1", none},
        // A DNS name has at most 127 labels.
        LinkCase{"ZoomHostOfMostLabels", none, none, zoomBelow(125), zoomBelow(125)},
        LinkCase{"ZoomHostOfTooManyLabels", none, none, zoomBelow(126), none},
        LinkCase{"ZoomLookalikeThenRealLink", none, none, "https://evil-zoom.us/j/1 https://zoom.us/j/2",
                 "https://zoom.us/j/2"},
        LinkCase{"TeamsWorkJoin", none, none,
                 "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0?context=%7b%7d",
                 "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0?context=%7b%7d"},
        LinkCase{"TeamsWorkMeet", none, none, "https://teams.microsoft.com/meet/123?p=abc",
                 "https://teams.microsoft.com/meet/123?p=abc"},
        LinkCase{"TeamsConsumerMeet", none, none, "https://teams.live.com/meet/9876",
                 "https://teams.live.com/meet/9876"},
        LinkCase{"TeamsConsumerJoinPathIsNoLink", none, none,
                 "https://teams.live.com/l/meetup-join/123", none}),
    [](const auto& info) { return info.param.name; });

// A link starts at its https scheme wherever it sits, even glued to a word or inside another
// address's query, and runs until whitespace (U+00A0 and line feeds included), a quote or an angle
// bracket. Trailing punctuation therefore stays part of it. The fields are tried as url, location,
// notes, and the first match wins. A link never continues from one field into the next. Ill-formed
// UTF-8 bytes next to a link do not hide it, and the long s U+017F matches 's' through case
// folding.
INSTANTIATE_TEST_SUITE_P(
    Texts, MeetingLinkTest,
    ::testing::Values(
        LinkCase{"HttpIsNeverALink", none, none, "http://zoom.us/j/1", none},
        LinkCase{"CapitalSchemeGivenAsWritten", none, none, "HTTPS://Zoom.US/J/1",
                 "HTTPS://Zoom.US/J/1"},
        LinkCase{"GluedToAWord", none, none, "Link:https://zoom.us/j/1", "https://zoom.us/j/1"},
        LinkCase{"InsideAnotherAddressQuery", none, none,
                 "https://safelinks.example/?url=https://zoom.us/j/1&x=2",
                 "https://zoom.us/j/1&x=2"},
        LinkCase{"TrailingPunctuationKept", none, none, "(https://zoom.us/j/1).",
                 "https://zoom.us/j/1)."},
        LinkCase{"EndsAtQuotedAttribute", none, none, "<a href=\"https://zoom.us/j/1\">join</a>",
                 "https://zoom.us/j/1"},
        LinkCase{"EndsAtAngleBracket", none, none, "<https://teams.live.com/meet/1>",
                 "https://teams.live.com/meet/1"},
        LinkCase{"EndsAtUnicodeSpace", none, none, "https://zoom.us/j/1\u00A0next",
                 "https://zoom.us/j/1"},
        LinkCase{"BrokenOverTwoLines", none, none, "https://zoom.us/j/12\n34", "https://zoom.us/j/12"},
        LinkCase{"BrokenBeforeTheTail", none, none, "https://zoom.us/j/\n1234", none},
        LinkCase{"FirstOfTwoInNotes", none, none, "https://zoom.us/j/2 or https://meet.google.com/a",
                 "https://zoom.us/j/2"},
        LinkCase{"UrlWinsOverNotes", "https://meet.google.com/url", none,
                 "https://zoom.us/j/notes", "https://meet.google.com/url"},
        LinkCase{"LocationWinsOverNotes", none, "https://zoom.us/j/loc", "https://zoom.us/j/notes",
                 "https://zoom.us/j/loc"},
        LinkCase{"EmptyLocationKeepsBothLineFeeds", "https://example.com", "",
                 "https://zoom.us/j/1", "https://zoom.us/j/1"},
        LinkCase{"NoMatchAcrossFields", "https://zoom.us/j/", none, "123", none},
        LinkCase{"CombiningAccentAtTheEnd", none, none, "https://meet.google.com/abce\u0301 x",
                 none},
        LinkCase{"CombiningAccentInsideTailIsKept", none, none, "https://zoom.us/j/e\u0301",
                 "https://zoom.us/j/e\u0301"},
        LinkCase{"IllFormedBytesAroundTheLink", none, none, "\xFF https://zoom.us/j/1 \xC3",
                 "https://zoom.us/j/1"},
        LinkCase{"TruncatedSequenceBeforeTheLink", none, none, "\xF0\x9F\x93https://zoom.us/j/1",
                 "https://zoom.us/j/1"},
        LinkCase{"LongSMatchesByCaseFolding", none, none, "http\u017F://zoom.us/j/1",
                 "http\u017F://zoom.us/j/1"},
        LinkCase{"AstralCharactersBeforeTheLink", none, "\U0001F4C5", "\U0001F9D1\u200D\U0001F4BB https://zoom.us/j/1",
                 "https://zoom.us/j/1"},
        LinkCase{"AstralCharacterEndsTheTail", none, none, "https://zoom.us/j/1\U0001F4C5",
                 "https://zoom.us/j/1\U0001F4C5"}),
    [](const auto& info) { return info.param.name; });

// The agenda URL and "Room 4" hold no meeting link, so the answer comes from the notes, which
// shows that meetingLink reads all three MemoryEvent fields.
TEST(MeetingLink, ReadsTheEventsUrlLocationAndNotes) {
  MemoryEvent event;
  event.url = "https://example.com/agenda";
  event.locationText = "Room 4";
  event.notesText = "Dial in: https://zoom.us/j/555";
  EXPECT_EQ(meetingLink(event, testing::linkPattern()), "https://zoom.us/j/555");
}

TEST(MeetingLink, FindsALinkAtTheEndOfLongNotes) {
  // A mebibyte of filler, split into 100-byte words by spaces, comes before the only link, so the
  // search must get through all of it.
  std::string notes(1 << 20, 'x');
  for (std::size_t i = 100; i < notes.size(); i += 100) notes[i] = ' ';
  notes += " https://zoom.us/j/7";
  EXPECT_EQ(meetingLinkIn(std::nullopt, std::nullopt, notes, testing::linkPattern()),
            "https://zoom.us/j/7");
}

TEST(MeetingLink, AHostileRunOfHostLabelsHidesNoLaterLink) {
  // Half a million labels, a megabyte of host, end in zoomx.us and not zoom.us, so they are no
  // Zoom host. The Meet link after them must still be found.
  std::string notes = "https://";
  for (int i = 0; i < 500000; ++i) notes += "a.";
  notes += "zoomx.us/j/1 https://meet.google.com/abc";
  EXPECT_EQ(meetingLinkIn(std::nullopt, std::nullopt, notes, testing::linkPattern()),
            "https://meet.google.com/abc");
}

TEST(LinkPatternDeathTest, AFailedCompileStopsWithTheSourceLocation) {
  // EXPECT_DEATH runs the call in a child process and matches what it writes to stderr against the
  // regex: link.cpp, a line number and "internal error". The pattern is given as UTF-16 text, and
  // its group is never closed, so compiling it fails.
  EXPECT_DEATH(compileLinkPattern(u"https://(?:unclosed"), "link\\.cpp:[0-9]+: internal error");
}

}  // namespace
}  // namespace calpeek
