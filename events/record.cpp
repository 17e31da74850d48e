/*
 * Builds one event's reply record, all of it text: a missing date is formatted from instant 0 and
 * a missing text becomes "". The keys id, title, start, end and calendar always come first, in
 * that order; color, link and location follow only when present.
 */
#include "events/record.h"

#include "events/color.h"

namespace calpeek {

ReplyMap eventRecord(const Event& event, const DateFormatter& formatter,
                     const LinkPattern& linkPattern) {
  const std::string start = formatter.stringFromDate(event.startDate().value_or(0)).value_or("");
  const std::string end = formatter.stringFromDate(event.endDate().value_or(0)).value_or("");
  const Calendar* calendar = event.calendar();

  ReplyMap record;
  // The formatted start makes ids differ for items that share an identifier but start at different
  // times.
  record.set("id", event.calendarItemIdentifier().value_or("") + "|" + start);
  record.set("title", event.title().value_or(""));
  record.set("start", start);
  record.set("end", end);
  record.set("calendar", calendar ? calendar->title().value_or("") : "");
  if (calendar)
    if (auto color = hexColor(*calendar)) record.set("color", std::move(*color));
  if (auto link = meetingLink(event, linkPattern)) record.set("link", std::move(*link));
  if (auto location = event.location(); location && !location->empty())
    record.set("location", std::move(*location));
  return record;
}

}  // namespace calpeek
