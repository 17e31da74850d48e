/*
 * Tests three parts of the ical zone layer: how systemZone maps TZID text to system TZif zones,
 * how saneTimezone screens VTIMEZONE components before libical expands them, and how WallClock
 * converts between wall time and instants. The systemZone cases compare pointers with systemTzif,
 * so a match must be the very zone object cached for the expected location. Each WallClock is
 * built over a window of instants and is checked inside it, in the machine zone and far beyond it.
 */
#include "calendar/ical/zones.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <string>

#include "calendar/ical/parse.h"
#include "calendar/ical/vtimezones.h"
#include "calendar/ical/wall_clock.h"
#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

struct SystemZoneCase {
  const char* name;
  std::string tzid;
  const char* location;  // null: no zone
};

void PrintTo(const SystemZoneCase& c, std::ostream* os) { *os << c.name; }

class SystemZone : public ::testing::TestWithParam<SystemZoneCase> {};

TEST_P(SystemZone, FindsTheZoneOfTheName) {
  const TzifZone* zone = systemZone(GetParam().tzid);
  if (!GetParam().location) {
    EXPECT_EQ(zone, nullptr);
    return;
  }
  ASSERT_NE(zone, nullptr);
  // Pointer equality: the mapped name must reach the same cached zone as the location's own name.
  EXPECT_EQ(zone, systemTzif(GetParam().location));
}

INSTANTIATE_TEST_SUITE_P(
    IcalZones, SystemZone,
    ::testing::Values(SystemZoneCase{"IanaName", "Europe/Berlin", "Europe/Berlin"},
                      SystemZoneCase{"PrefixedName", "/mozilla.org/20050126_1/America/New_York", "America/New_York"},
                      SystemZoneCase{"WindowsName", "W. Europe Standard Time", "Europe/Berlin"},
                      SystemZoneCase{"Utc", "UTC", "UTC"},
                      SystemZoneCase{"UtcInLowerCase", "utc", "UTC"},
                      SystemZoneCase{"ZuluLetter", "Z", "UTC"},
                      SystemZoneCase{"ExchangeUtc", "tzone://Microsoft/Utc", "UTC"},
                      SystemZoneCase{"WindowsStandardNameOfUtc", "Coordinated Universal Time", "UTC"},
                      SystemZoneCase{"WindowsDisplayNameOfUtc", "(UTC) Coordinated Universal Time", "UTC"},
                      SystemZoneCase{"OlderWindowsDisplayNameOfUtc", "(GMT) Coordinated Universal Time", "UTC"},
                      SystemZoneCase{"WindowsIdOfAFixedOffset", "UTC-11", "Etc/GMT+11"},
                      SystemZoneCase{"WindowsDisplayNameOfAFixedOffset", "(UTC-11:00) Coordinated Universal Time-11",
                                     "Etc/GMT+11"},
                      SystemZoneCase{"WindowsNameOfAFixedOffset", "Coordinated Universal Time+12", "Etc/GMT-12"},
                      SystemZoneCase{"GreenwichStandardTimeIsReykjavik", "Greenwich Standard Time",
                                     "Atlantic/Reykjavik"},
                      SystemZoneCase{"LondonDisplayNameIsNoUtc", "(UTC) Dublin, Edinburgh, Lisbon, London", nullptr},
                      SystemZoneCase{"UtcWithMoreIsNoUtc", "UTC time", nullptr},
                      SystemZoneCase{"Unknown", "Mars/Olympus_Mons", nullptr},
                      SystemZoneCase{"PathOutOfTheZoneDirectory", "../../../../etc/passwd", nullptr},
                      SystemZoneCase{"AbsolutePath", "/etc/passwd", nullptr},
                      SystemZoneCase{"Empty", "", nullptr},
                      SystemZoneCase{"TooLong", "Europe/" + std::string(80, 'x'), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps observances in a VTIMEZONE with TZID Custom and CR LF line ends.
std::string vtimezone(const std::string& observances) {
  return "BEGIN:VTIMEZONE\r\nTZID:Custom\r\n" + observances + "END:VTIMEZONE\r\n";
}

struct TimezoneCase {
  const char* name;
  std::string text;
  // Whether saneTimezone must accept the zone.
  bool sane;
};

void PrintTo(const TimezoneCase& c, std::ostream* os) { *os << c.name; }

class SaneTimezone : public ::testing::TestWithParam<TimezoneCase> {};

TEST_P(SaneTimezone, AcceptsOnlyZonesLibicalExpandsInBoundedTime) {
  prepareLibical();
  icalcomponent* c = icalparser_parse_string(GetParam().text.c_str());
  // The test frees the component after the check, so saneTimezone must leave it owned by the
  // caller.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(saneTimezone(c), GetParam().sane);
  icalcomponent_free(c);
}

// Accepted zones change at most once a year per observance; rules with several hours, several
// minutes or many months in a year, a non-yearly rule, an offset of a full day and a zone without
// observances are refused.
INSTANTIATE_TEST_SUITE_P(
    IcalZones, SaneTimezone,
    ::testing::Values(
        TimezoneCase{"YearlyChanges", kBerlinZone, true},
        TimezoneCase{"FixedOffset",
                     vtimezone("BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0530\r\n"
                               "TZOFFSETTO:+0530\r\nEND:STANDARD\r\n"),
                     true},
        TimezoneCase{"ManyTimesAYearRule",
                     vtimezone("BEGIN:DAYLIGHT\r\nDTSTART:16000101T000000\r\nTZOFFSETFROM:+0100\r\n"
                               "TZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;"
                               "BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\r\n"
                               "END:DAYLIGHT\r\n"),
                     false},
        TimezoneCase{"ChangeAtAnHourAndMinuteOfItsOwn",
                     vtimezone("BEGIN:DAYLIGHT\r\nDTSTART:19500312T020000\r\nTZOFFSETFROM:-0500\r\n"
                               "TZOFFSETTO:-0400\r\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\r\n"
                               "END:DAYLIGHT\r\n"),
                     true},
        TimezoneCase{"SeveralHoursOfADay",
                     vtimezone("BEGIN:DAYLIGHT\r\nDTSTART:19500312T020000\r\nTZOFFSETFROM:-0500\r\n"
                               "TZOFFSETTO:-0400\r\nRRULE:FREQ=YEARLY;BYHOUR=1,2;BYDAY=2SU;BYMONTH=3\r\n"
                               "END:DAYLIGHT\r\n"),
                     false},
        TimezoneCase{"EveryMinuteOfAnHour",
                     vtimezone("BEGIN:DAYLIGHT\r\nDTSTART:19500312T020000\r\nTZOFFSETFROM:-0500\r\n"
                               "TZOFFSETTO:-0400\r\nRRULE:FREQ=YEARLY;BYMINUTE=0,1,2,3,4,5;BYHOUR=2;BYMONTH=3\r\n"
                               "END:DAYLIGHT\r\n"),
                     false},
        TimezoneCase{"NonYearlyRule",
                     vtimezone("BEGIN:DAYLIGHT\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
                               "TZOFFSETTO:+0200\r\nRRULE:FREQ=SECONDLY\r\nEND:DAYLIGHT\r\n"),
                     false},
        TimezoneCase{"OffsetOfADay",
                     vtimezone("BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0000\r\n"
                               "TZOFFSETTO:+2400\r\nEND:STANDARD\r\n"),
                     false},
        TimezoneCase{"NoObservance", vtimezone(""), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Parses a local time and clears its zone, so WallClock gets bare wall-clock fields.
icaltimetype wallAt(const char* text) {
  icaltimetype t = icaltime_from_string(text);
  t.zone = nullptr;
  return t;
}

TEST(WallClock, ConvertsBothWaysInANamedZone) {
  prepareLibical();
  // The window covers 2025, and every wall time below lies inside it.
  const WallClock clock({at("2025-01-01T00:00:00Z"), at("2026-01-01T00:00:00Z")});
  const Zone berlin{Zone::Kind::system, nullptr, systemTzif("Europe/Berlin")};
  // Berlin is +1 h in winter and +2 h in summer: 09:00 on 10 January is 08:00 UTC, 09:00 on 10
  // July is 07:00 UTC, 04:00 on 30 March is already summer time at 02:00 UTC, and 04:00 on 26
  // October is winter again at 03:00 UTC.
  for (const auto& [wall, utc] : std::vector<std::pair<const char*, const char*>>{
           {"20250110T090000", "2025-01-10T08:00:00Z"},
           {"20250710T090000", "2025-07-10T07:00:00Z"},
           {"20250330T040000", "2025-03-30T02:00:00Z"},  // just after the spring change
           {"20251026T040000", "2025-10-26T03:00:00Z"}}) {
    const Instant instant = clock.instant(wallAt(wall), berlin);
    EXPECT_EQ(iso(instant), utc) << wall;
    // Wall seconds read as UTC give the wall clock back.
    EXPECT_EQ(icalUtc(static_cast<Instant>(clock.wall(instant, berlin))), std::string(wall) + "Z") << wall;
  }
}

TEST(WallClock, UtcAndTheMachineZone) {
  const WallClock clock({at("2025-01-01T00:00:00Z"), at("2026-01-01T00:00:00Z")});
  // A UTC zone takes the wall fields as the instant; a default Zone uses the process zone, here
  // New York at -4 h in June, so 09:00 becomes 13:00 UTC.
  EXPECT_EQ(iso(clock.instant(wallAt("20250610T090000"), Zone{Zone::Kind::utc, nullptr})), "2025-06-10T09:00:00Z");
  ScopedTimeZone zone("America/New_York");
  EXPECT_EQ(iso(clock.instant(wallAt("20250610T090000"), Zone{})), "2025-06-10T13:00:00Z");
  EXPECT_EQ(icalUtc(static_cast<Instant>(clock.wall(at("2025-06-10T13:00:00Z"), Zone{}))), "20250610T090000Z");
}

TEST(WallClock, FarBeyondTheWindowKeepsTheOffsetOfANearYear) {
  prepareLibical();
  const WallClock clock({at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z")});
  const Zone berlin{Zone::Kind::system, nullptr, systemTzif("Europe/Berlin")};
  // Year 9999 lies far past the one-month window, yet the July offset of +2 h still applies,
  // giving 07:00 UTC.
  EXPECT_EQ(iso(clock.instant(wallAt("99990710T090000"), berlin)), "9999-07-10T07:00:00Z");
}

}  // namespace
}  // namespace calpeek::ical
