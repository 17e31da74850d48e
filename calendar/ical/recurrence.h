// The instances of one RRULE as RFC 5545 (3.3.10) defines them, on the wall
// clock. libical's iterator gets many rules wrong (BYSETPOS with times of
// day, BYMONTHDAY in yearly rules, week numbers, sub-daily rules that start
// off their pattern), so calpeek expands rules itself; libical only parses.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "calendar/ical/budget.h"

namespace calpeek::ical {

class Recurrence {
 public:
  // `start` is DTSTART in wall-clock seconds (civil.h), a midnight when
  // `isDate`; the rule's COUNT and UNTIL are left to the caller.
  // Its work is paid for from `budget`, if given, as it goes: a period, a
  // day looked at and an instance made each cost a share of a step.
  Recurrence(const icalrecurrencetype& rule, std::int64_t start, bool isDate, Budget* budget = nullptr);

  // Goes on from the rule's last period that begins at or before `wall`,
  // instead of from DTSTART's: later instances are the same either way.
  void seek(std::int64_t wall);

  // The next instance at or after DTSTART, ascending; none once the rule
  // has no more before `until` or the year 10000 (then ended()), or `steps`
  // periods, each taking one, were looked at, or the budget ran out.
  std::optional<std::int64_t> next(std::int64_t& steps, std::int64_t until);
  bool ended() const { return ended_; }
  // Gives back what was paid for and not used; false when the budget could
  // not pay for all the walk needed.
  bool settle();

 private:
  enum class Freq { secondly, minutely, hourly, daily, weekly, monthly, yearly };

  // A BYxxx list; empty when the rule has none.
  using List = std::vector<int>;

  struct Day;  // a date and where it lies in its week, month and year

  std::int64_t unit() const;  // seconds of a sub-daily period
  std::int64_t weekShift() const;
  std::int64_t firstWeekOf(int year) const;
  std::int64_t periodOf(std::int64_t wall) const;
  // Whether a period begins after the year 9999.
  bool beyond(std::int64_t period) const;
  // The first and the last day of a period, in days since 1970-01-01.
  std::int64_t firstDay(std::int64_t period) const;
  std::int64_t lastDay(std::int64_t period) const;
  bool dayMatches(const Day& d) const;
  void addTimes(std::int64_t day, std::vector<std::int64_t>& out) const;
  // Fills `pending_` with the picked instances of the current period.
  void expandPeriod();
  // Counts `eighths` of a step of work; false once the budget cannot pay.
  bool charge(std::uint64_t eighths);
  // The first period of a sub-daily rule's grid that begins at or after
  // `wall`.
  std::int64_t gridPeriodFrom(std::int64_t wall) const;

  Freq freq_;
  std::int64_t interval_;
  int weekStart_;  // 0 Monday to 6 Sunday
  std::int64_t start_;
  bool isDate_;
  List months_, weekNumbers_, yearDays_, monthDays_, hours_, minutes_, seconds_, positions_;
  std::vector<std::pair<int, int>> weekdays_;  // ordinal (0 for every) and weekday, 0 Monday
  bool ordinalsInYear_ = false;                // else within the month

  std::int64_t origin_;  // DTSTART's period
  std::int64_t period_;  // the next period to expand, on the grid of DTSTART's
  bool ended_ = false;
  std::vector<std::int64_t> pending_;
  std::size_t taken_ = 0;
  std::int64_t last_ = INT64_MIN;  // the last instance given, for dates of sub-daily rules

  Budget* budget_;
  std::uint64_t prepaid_ = 0;  // eighths of a step
  bool starved_ = false;
};

}  // namespace calpeek::ical
