// What following one RRULE costs libical, told before libical is asked.
// libical's iterator makes and checks candidate instances a period of the
// rule at a time; for monthly and yearly rules it first searches, without
// bound but year 20000, for a period that holds an instance at all.
#pragma once

#include <libical/ical.h>

#include <cstdint>

namespace calpeek::ical {

struct RuleCost {
  // Not one period from the start on holds an instance: libical would search
  // to its limits and find nothing.
  bool never = false;
  // libical refuses the rule as it stands, at once.
  bool refused = false;
  // libical must not be handed the rule: it writes past its own arrays.
  bool unsafe = false;
  // Steps per period of the rule: the candidate instances libical makes and
  // checks in it; for a monthly or yearly rule, working out its days.
  std::uint64_t perPeriod = 1;
  // A monthly or yearly rule's instances in a period, each handed out by one
  // call of libical's iterator, and the steps each costs.
  std::uint64_t candidatesPerPeriod = 0;
  std::uint64_t perCandidate = 1;
  // Periods libical may search past while it finds no instance: up to the
  // first period that holds one, and between two that do.
  std::uint64_t searched = 0;
  // The first period that holds an instance, counted from the start's.
  std::uint64_t firstHolding = 0;
  // Steps of working all this out here.
  std::uint64_t ownSteps = 0;
};

// For a rule whose iteration starts at `start` (a wall-clock time).
RuleCost ruleCost(const icalrecurrencetype& rule, const icaltimetype& start);

// What a walk of `periods` periods with at most `calls` calls of the
// iterator costs, the search included; and how many periods `steps` pay for.
std::uint64_t walkCost(const RuleCost& cost, std::uint64_t periods, std::uint64_t calls);
std::uint64_t affordablePeriods(const RuleCost& cost, std::uint64_t steps, std::uint64_t calls);

// Periods of the rule's frequency and interval from `from` up to and
// including the one that holds `until`, wall-clock seconds both.
std::uint64_t periodsBetween(const icalrecurrencetype& rule, std::int64_t from, std::int64_t until);
// The wall-clock second at which period `periods` after the one holding
// `from` begins, or later; for cutting a walk short.
std::int64_t afterPeriods(const icalrecurrencetype& rule, std::int64_t from, std::uint64_t periods);

}  // namespace calpeek::ical
