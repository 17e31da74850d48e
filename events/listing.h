#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calendar/store.h"
#include "events/link.h"
#include "reply/reply.h"

namespace calpeek {

using Clock = std::function<Instant()>;

// Now, from the system clock.
Instant systemNow();

inline constexpr std::size_t kEventCap = 300;

// The events of the window that a listing leaves out by its own rules, and
// which rule: for people who look for a missing event (calpeek-doctor).
struct ListingReport {
  enum class Rule {
    allDay,      // never listed
    ended,       // its end is not after now
    noTimes,     // no start or end, or one that no date text can carry
    noCalendar,  // the store gave it no calendar
    beyondCap,   // more than kEventCap events start earlier or with it
  };
  static constexpr std::size_t kRules = 5;
  // Of each rule, the first few events it dropped (beyond the cap: those
  // that start first), with their texts as the store gives them.
  static constexpr std::size_t kNamedPerRule = 5;
  struct Dropped {
    Rule rule;
    std::string title;
    std::string calendar;
    std::optional<std::string> start;  // ISO 8601, when it has one
  };
  std::vector<Dropped> named;
  std::array<std::size_t, kRules> counts{};

  std::size_t count(Rule rule) const { return counts[static_cast<std::size_t>(rule)]; }
  std::size_t total() const;
};

// The events reply for the coming `hours`: the timed events that have not
// ended, by start, at most kEventCap of them; without access, the status and
// an empty list. With a `report`, also what was left out and why; the reply
// is the same either way.
ReplyMap eventsReply(Store& store, const LinkPattern& linkPattern, double hours, const Clock& clock,
                     ListingReport* report = nullptr);

}  // namespace calpeek
