// The start and the length of an event's occurrences.
#include "calendar/ical/series.h"

#include <algorithm>

namespace calpeek::ical {

namespace {

Span spanOf(const Piece& p, const Series& s, const Span* fallback, const WallClock& clock) {
  const bool allDay = s.start.is_date;
  if (icalproperty* endProperty = icalcomponent_get_first_property(p.component, ICAL_DTEND_PROPERTY)) {
    icaltimetype end = icalproperty_get_dtend(endProperty);
    if (sane(end)) {
      if (allDay && end.is_date) return {std::clamp<std::int64_t>(wallDay(end) - wallDay(s.start), 1, kMaxSpanDays), 0};
      const Zone endZone = p.zones->of(endProperty, end);
      end.zone = nullptr;
      const double seconds = clock.instant(end, endZone) - clock.instant(s.start, s.zone);
      return {0, std::clamp(seconds, 0.0, static_cast<double>(kMaxSpanDays * kDay))};
    }
  } else if (icalproperty* d = icalcomponent_get_first_property(p.component, ICAL_DURATION_PROPERTY)) {
    const icaldurationtype duration = icalproperty_get_duration(d);
    if (!icaldurationtype_is_bad_duration(duration) && !duration.is_neg) {
      const std::int64_t days =
          std::min<std::int64_t>(static_cast<std::int64_t>(duration.weeks) * 7 + duration.days, kMaxSpanDays);
      if (allDay) return {std::max<std::int64_t>(days, 1), 0};
      const double seconds = static_cast<double>(std::min<std::int64_t>(
          static_cast<std::int64_t>(duration.hours) * 3600 + duration.minutes * 60 + duration.seconds,
          kMaxSpanDays * kDay));
      return {days, seconds};
    }
  }
  if (fallback) return *fallback;
  return allDay ? Span{1, 0} : Span{0, 0};
}

}  // namespace

std::optional<Series> seriesOf(const Piece& p, const Span* fallbackSpan, const WallClock& clock,
                               const Zone* seriesZone) {
  icalproperty* startProperty = icalcomponent_get_first_property(p.component, ICAL_DTSTART_PROPERTY);
  icaltimetype start = icaltime_null_time();
  Zone zone;
  bool zoned = false;
  if (startProperty) {
    start = icalproperty_get_dtstart(startProperty);
    zone = p.zones->of(startProperty, start);
    icalparameter* tzid = icalproperty_get_first_parameter(startProperty, ICAL_TZID_PARAMETER);
    const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
    zoned = name && *name && !start.is_date && !icaltime_is_utc(start);
  } else if (p.recurrenceId) {
    // An override without its own start keeps the one it replaces.
    start = icalproperty_get_recurrenceid(p.recurrenceId);
    zone = instanceZone(p, p.recurrenceId, start, seriesZone);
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
    const icaltimetype wallEnd = wallTime(wallSeconds(wallStart) + span.days * kDay, wallStart.is_date);
    end = (sane(wallEnd) ? clock.instant(wallEnd, zone) : start + static_cast<double>(span.days * kDay)) +
          span.seconds;
  }
  return std::max(end, start);
}

}  // namespace calpeek::ical
