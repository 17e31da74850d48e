// The start and the length of an event's occurrences.
#include "calendar/ical/series.h"

#include <algorithm>

namespace calpeek::ical {

namespace {

// Picks the occurrence length in this order: DTEND, then DURATION, then the fallback, then a day
// for an all-day start or nothing for a timed one. A DTEND or DURATION that is unusable falls
// through to the next choice rather than failing.
Span spanOf(const Piece& p, const Series& s, const Span* fallback, const WallClock& clock) {
  const bool allDay = s.start.is_date;
  if (p.end) {
    icaltimetype end = p.end->time;
    if (sane(end)) {
      // An all-day start with a date end counts whole days: an end three days after the start
      // gives 3. The count is clamped to 1..kMaxSpanDays, so an end on or before the start still
      // lasts a day.
      if (allDay && end.is_date) return {std::clamp<std::int64_t>(wallDay(end) - wallDay(s.start), 1, kMaxSpanDays), 0};
      const Zone endZone = p.zones->of(p.end->tzid, end);
      end.zone = nullptr;
      // Otherwise the end is read in its own zone, so the span is the real time between two
      // instants, clamped to zero and to kMaxSpanDays days.
      const double seconds = clock.instant(end, endZone) - clock.instant(s.start, s.zone);
      return {0, std::clamp(seconds, 0.0, static_cast<double>(kMaxSpanDays * kDay))};
    }
  } else if (p.duration) {
    const icaldurationtype duration = *p.duration;
    if (!icaldurationtype_is_bad_duration(duration) && !duration.is_neg) {
      const std::int64_t days =
          std::min<std::int64_t>(static_cast<std::int64_t>(duration.weeks) * 7 + duration.days, kMaxSpanDays);
      // An all-day start keeps only whole weeks and days, at least one; hours and smaller parts
      // are dropped.
      if (allDay) return {std::max<std::int64_t>(days, 1), 0};
      const double seconds = static_cast<double>(std::min<std::int64_t>(
          static_cast<std::int64_t>(duration.hours) * 3600 + duration.minutes * 60 + duration.seconds,
          kMaxSpanDays * kDay));
      // A timed duration keeps its days apart from its seconds so that endOf can add the days on
      // the wall clock: one day and two hours gives 1 day and 7200 seconds.
      return {days, seconds};
    }
  }
  if (fallback) return *fallback;
  return allDay ? Span{1, 0} : Span{0, 0};
}

}  // namespace

std::optional<Series> seriesOf(const Piece& p, const Span* fallbackSpan, const WallClock& clock,
                               const Zone* seriesZone) {
  icaltimetype start = icaltime_null_time();
  Zone zone;
  bool zoned = false;
  if (p.start) {
    start = p.start->time;
    zone = p.zones->of(p.start->tzid, start);
    // Zoned only for a date-time with a TZID that is not UTC; dates and UTC times are never zoned.
    zoned = !p.start->tzid.empty() && !start.is_date && !icaltime_is_utc(start);
  } else if (p.recurrenceId) {
    // An override without its own start keeps the one it replaces.
    start = p.recurrenceId->time;
    zone = instanceZone(p, p.recurrenceId->tzid, start, seriesZone);
  }
  if (!sane(start)) return std::nullopt;
  start.zone = nullptr;
  Series s{start, zone, {}, zoned};
  s.span = spanOf(p, s, fallbackSpan, clock);
  return s;
}

Instant endOf(const icaltimetype& wallStart, const Zone& zone, Instant start, const Span& span,
              const WallClock& clock) {
  Instant end = start + span.seconds;
  if (span.days != 0) {
    // Days are added on the wall clock and read back in the zone, so an occurrence spanning a
    // clock change still ends at the same wall time. If that wall time is out of range, each day
    // counts as kDay seconds instead.
    const icaltimetype wallEnd = wallTime(wallSeconds(wallStart) + span.days * kDay, wallStart.is_date);
    end = (sane(wallEnd) ? clock.instant(wallEnd, zone) : start + static_cast<double>(span.days * kDay)) +
          span.seconds;
  }
  return std::max(end, start);
}

}  // namespace calpeek::ical
