#include "tests/support/hostile_calendars.h"

#include <ctime>

namespace calpeek::testing {

namespace {

// Where what the files list starts: late in a day's window.
constexpr std::int64_t kLate = 23 * 3600;

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//calpeek//hostile//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& start, const std::string& lines) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT1M\r\nSUMMARY:" + uid + "\r\n" +
         lines + "END:VEVENT\r\n";
}

std::string numbers(int from, int to) {
  std::string list;
  for (int i = from; i <= to; ++i) list += (list.empty() ? "" : ",") + std::to_string(i);
  return list;
}

// Every weekday, with every position a month can hold and without one.
std::string everyDay() {
  std::string list = "MO,TU,WE,TH,FR,SA,SU";
  for (int n = -5; n <= 5; ++n)
    for (const char* d : {"MO", "TU", "WE", "TH", "FR", "SA", "SU"})
      if (n) list += "," + std::to_string(n) + d;
  return list;
}

std::string repeated(const std::string& unit, std::size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// Components nested 300,000 deep: freed by recursion, they overflow the stack.
std::string deepNesting(std::int64_t) {
  return calendar(repeated("BEGIN:X\r\n", 300'000) + repeated("END:X\r\n", 300'000));
}

std::string secondlyRulesInOneEvent(std::int64_t now) {
  return calendar(event("rules", icalUtcTime(now + kLate), repeated("RRULE:FREQ=SECONDLY\r\n", 5000)));
}

std::string secondlyEvents(std::int64_t now) {
  std::string body;
  for (int i = 0; i < 1000; ++i)
    body += event("secondly-" + std::to_string(i), icalUtcTime(now + kLate), "RRULE:FREQ=SECONDLY\r\n");
  return calendar(body);
}

// libical goes through every second of the year up to DTSTART in one step.
std::string yearlyRuleWithEveryValue(std::int64_t now) {
  return calendar(event("every-value", icalUtcTime(now + kLate),
                        "RRULE:FREQ=YEARLY;BYMONTH=" + numbers(1, 12) + ";BYDAY=" + everyDay() +
                            ";BYHOUR=" + numbers(0, 23) + ";BYMINUTE=" + numbers(0, 59) +
                            ";BYSECOND=" + numbers(0, 60) + "\r\n"));
}

// libical searches every month to year 20000 for one that holds position 40.
std::string monthlyRulesNoMonthHolds(std::int64_t) {
  std::string body;
  for (int i = 0; i < 20; ++i)
    body += event("monthly-" + std::to_string(i), "20000101T000000Z",
                  "RRULE:FREQ=MONTHLY;BYDAY=" + everyDay() + ";BYMONTH=" + numbers(1, 12) +
                      ";BYHOUR=18,15;BYSETPOS=40,244\r\n");
  return calendar(body);
}

std::string countedMinutelyRulesFarFromNow(std::int64_t) {
  std::string body;
  for (int i = 0; i < 2000; ++i)
    body += event("counted-" + std::to_string(i), "19000101T000000Z", "RRULE:FREQ=MINUTELY;COUNT=2000000000\r\n");
  return calendar(body);
}

std::string observance(int i) {
  return "BEGIN:" + std::string(i % 2 ? "DAYLIGHT" : "STANDARD") + "\r\nDTSTART:00010101T000000\r\n" +
         "RRULE:FREQ=YEARLY;BYMONTH=" + std::to_string(i % 12 + 1) + ";BYDAY=" + std::to_string(i % 4 + 1) +
         "SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0" + std::to_string(i % 9) + "00\r\nTZNAME:Z\r\nEND:" +
         (i % 2 ? "DAYLIGHT" : "STANDARD") + "\r\n";
}

// A series in the zone that ended a year ago: its start is still converted,
// which has libical work out the zone's changes from year 1.
std::string zonedEvent(const std::string& uid, const std::string& tzid, std::int64_t now) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART;TZID=" + tzid + ":" +
         icalUtcTime(now - 400 * 86400).substr(0, 15) + "\r\nDURATION:PT1M\r\nRRULE:FREQ=DAILY;COUNT=2\r\nSUMMARY:" +
         uid + "\r\nEND:VEVENT\r\n";
}

std::string timezoneWithThousandsOfObservances(std::int64_t now) {
  std::string zone = "BEGIN:VTIMEZONE\r\nTZID:Millennia\r\n";
  for (int i = 0; i < 4000; ++i) zone += observance(i);
  zone += "END:VTIMEZONE\r\n";
  return calendar(zone + zonedEvent("millennia", "Millennia", now));
}

std::string yearOneTimezones(std::int64_t now) {
  std::string zones, events;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "Year one " + std::to_string(i);
    zones += "BEGIN:VTIMEZONE\r\nTZID:" + id + "\r\n" + observance(2 * i) + observance(2 * i + 1) +
             "END:VTIMEZONE\r\n";
    events += zonedEvent("zoned-" + std::to_string(i), id, now);
  }
  return calendar(zones + events);
}

// Every instance after one in year 4050 moves back to now: the walk runs on
// to 4050 to find them.
std::string thisAndFutureOverridesInYear4050(std::int64_t now) {
  std::string body;
  const std::string start = icalUtcTime(now + kLate);
  for (int i = 0; i < 1000; ++i) {
    const std::string uid = "far-future-" + std::to_string(i);
    body += event(uid, start, "RRULE:FREQ=WEEKLY\r\n");
    body += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:" +
            icalUtcTime(now + kLate + 105'600LL * 604800) + "\r\nDTSTART:" + start +
            "\r\nDURATION:PT1M\r\nSUMMARY:moved\r\nEND:VEVENT\r\n";
  }
  return calendar(body);
}

// Weeks that reach back into year 0 cost libical's calendar milliseconds a
// step: over four years' window, seconds an event.
std::string weeklyRulesFromYearOne(std::int64_t) {
  std::string body;
  for (int i = 0; i < 100; ++i)
    body += event("year-one-" + std::to_string(i), "00010101T000000", "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\n");
  return calendar(body);
}

// libical writes past its table of days for weeks without a weekday: the
// 53rd counted from the end, or a late week after a start late in the year.
std::string weekNumbersWithoutWeekdays(std::int64_t) {
  return calendar(event("week-53", "20210103T000000Z", "RRULE:FREQ=YEARLY;BYWEEKNO=-53\r\n") +
                  event("week-26", "20000524T201738Z", "RRULE:FREQ=YEARLY;BYWEEKNO=-27,-26\r\n"));
}

// Parsed, as it recurs, but never in the window: what reading it costs,
// without a reply that carries it.
std::string hugeSummary(std::int64_t now) {
  return calendar("BEGIN:VEVENT\r\nUID:huge-summary\r\nDTSTART:" + icalUtcTime(now + 3 * 86400) +
                  "\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:" + std::string(200'000'000, 's') +
                  "\r\nEND:VEVENT\r\n");
}

// 96 MB of single events, all days from the window but one.
std::string farOneOffEvents(std::int64_t now) {
  std::string body;
  body.reserve(96'500'000);
  body += event("near", icalUtcTime(now + kLate), "");
  for (long i = 0; body.size() < 96'000'000; ++i) {
    const std::int64_t start = now + (i % 2 ? 1 : -1) * (2 * 86400 + (i / 2) % 2000 * 3 * 3600);
    body += event("far-" + std::to_string(i), icalUtcTime(start), "LOCATION:Room " + std::to_string(i % 97) + "\r\n");
  }
  return calendar(body);
}

}  // namespace

std::string icalUtcTime(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

const std::vector<HostileShape>& hostileShapes() {
  static const std::vector<HostileShape> shapes = {
      {"DeepNesting", deepNesting},
      {"FiveThousandSecondlyRulesInOneEvent", secondlyRulesInOneEvent},
      {"ThousandSecondlyEvents", secondlyEvents},
      {"YearlyRuleWithEveryValue", yearlyRuleWithEveryValue},
      {"MonthlyRulesNoMonthHolds", monthlyRulesNoMonthHolds},
      {"CountedMinutelyRulesFarFromNow", countedMinutelyRulesFarFromNow},
      {"TimezoneWithThousandsOfObservances", timezoneWithThousandsOfObservances},
      {"YearOneTimezones", yearOneTimezones},
      {"ThisAndFutureOverridesInYear4050", thisAndFutureOverridesInYear4050},
      {"WeeklyRulesFromYearOne", weeklyRulesFromYearOne, false, "35064"},
      {"WeekNumbersWithoutWeekdays", weekNumbersWithoutWeekdays},
      {"HugeSummary", hugeSummary, true},
      {"FarOneOffEvents", farOneOffEvents, true},
  };
  return shapes;
}

}  // namespace calpeek::testing
