#!/usr/bin/env python3
"""Holds calpeek's expansion of recurrence rules against python3-dateutil's.

    rules_vs_dateutil.py --program PATH [--engine NAME] [--seed N] [--rules N]
                         [--show N]

Draws random RRULEs from the space RFC 5545 (3.3.10) allows: every FREQ with
the BYxxx parts it may take (negative indexes too), WKST on every weekday,
INTERVAL, COUNT and UNTIL, BYSETPOS, starts on the rule and off it, date and
date-time starts, and windows near the start and years after it. Each rule is
one event, in UTC or in a zone with an UNTIL in UTC. PATH (calpeek-occurrences,
or any program that speaks its protocol, with --engine passed on to it) lists
the starts of the occurrences in each window, and dateutil, a separate
implementation, says what they should be. Every disagreement is printed with
the rule, and the run fails.

Where dateutil departs from RFC 5545 the expectation is mended, or the rules
left out where it cannot be: DATEUTIL_DEPARTURES lists each case with its
section.

Without --seed a seed is drawn and printed; --seed repeats a run exactly.
"""

import argparse
import datetime as dt
import datetime as datetime_module
import json
import multiprocessing
import os
import random
import signal
import subprocess
import sys
import time
from collections import Counter
from zoneinfo import ZoneInfo

from dateutil import rrule as du

FREQS = ["SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"]
DU_FREQ = {"YEARLY": du.YEARLY, "MONTHLY": du.MONTHLY, "WEEKLY": du.WEEKLY, "DAILY": du.DAILY,
           "HOURLY": du.HOURLY, "MINUTELY": du.MINUTELY, "SECONDLY": du.SECONDLY}
# Seconds of one period of each frequency, roughly.
PERIOD = {"SECONDLY": 1, "MINUTELY": 60, "HOURLY": 3600, "DAILY": 86400, "WEEKLY": 7 * 86400,
          "MONTHLY": 30 * 86400, "YEARLY": 365 * 86400}
DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
DU_DAYS = [du.MO, du.TU, du.WE, du.TH, du.FR, du.SA, du.SU]
EPOCH = dt.datetime(1970, 1, 1)
# Zones of the system's database for starts with a TZID, read by Python's
# zoneinfo (dateutil's own reader knows no changes of offset after 2037).
# Their changes fall between 01:00 and 04:00, which the hours of such rules
# avoid: the check is of rules, not of zones.
ZONES = ["Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata"]


def _weeks_by_number(parts, dtstart, kw):
    if parts["FREQ"] == "YEARLY" and "BYWEEKNO" in parts and not any(
            k in parts for k in ("BYYEARDAY", "BYMONTHDAY", "BYDAY")):
        kw["byweekday"] = [DU_DAYS[dtstart.weekday()]]


def _weekdays_as_a_list(parts, dtstart, kw):
    days = parts.get("BYDAY", [])
    if parts["FREQ"] in ("MONTHLY", "YEARLY") and any(n for n, _ in days) and any(not n for n, _ in days):
        # Every such weekday is each of its ordinals, which dateutil unites.
        top = 53 if parts["FREQ"] == "YEARLY" and "BYMONTH" not in parts else 5
        every = {(n, d) for ordinal, d in days if not ordinal for n in range(1, top + 1)}
        named = {(n, d) for n, d in days if n}
        kw["byweekday"] = [DU_DAYS[d](n) for n, d in sorted(every | named)]


def _first_week(parts, dtstart, kw):
    if parts["FREQ"] == "WEEKLY" and "BYSETPOS" in parts:
        if "BYDAY" not in parts:
            kw["byweekday"] = [DU_DAYS[dtstart.weekday()]]
        kw["dtstart"] = dtstart - dt.timedelta(days=(dtstart.weekday() - parts.get("WKST", 0)) % 7)


def _weeks_at_the_turn_of_a_year(parts):
    return parts["FREQ"] == "YEARLY" and any(abs(n) in (52, 53) for n in parts.get("BYWEEKNO", []))


# Where dateutil 2.8 departs from RFC 5545, and how the expectation is mended
# or, where it cannot be, which rules are left out.
DATEUTIL_DEPARTURES = {
    "a week named by number falls on DTSTART's weekday": {
        "rfc": "3.3.10: what the rule leaves open comes from DTSTART, as FREQ=YEARLY;BYMONTH=1,2 gives one day "
               "a month; dateutil gives every day of a week BYWEEKNO names when no BYDAY, BYMONTHDAY or "
               "BYYEARDAY says which",
        "mend": _weeks_by_number},
    "BYDAY is a list of days": {
        "rfc": "3.3.10: BYDAY=TU,2SA names every Tuesday and the second Saturday; dateutil takes a day only "
               "where both the weekdays with an ordinal and those without match it",
        "mend": _weekdays_as_a_list},
    "a weekly set is a whole week": {
        "rfc": "3.3.10: BYSETPOS picks from the set of a week from WKST; dateutil's first week begins at "
               "DTSTART, so that BYSETPOS counts from DTSTART there",
        "mend": _first_week},
    "weeks 52 and 53 at the turn of a year": {
        "rfc": "3.3.10: week numbers count within the week-numbering year, -1 its last week; dateutil finds the "
               "last days of a year that lie in week 1 of the next by 1 only, not by -52 or -53, and counts the "
               "weeks of the year before with this year's length, so that its week 52 or 53 may take in the "
               "first days of this one",
        "skip": _weeks_at_the_turn_of_a_year},
}

# How much processor time dateutil may take over one case.
DATEUTIL_SECONDS = 0.15


class Horizon:
    """Stops dateutil's walk after `year`. For a rule that never matches (the
    30th of February, a BYSETPOS past the size of every set) it goes on to
    datetime.MAXYEAR, which it reads afresh at every period."""

    def __init__(self, year):
        self.year = min(year, 9999)

    def __enter__(self):
        datetime_module.MAXYEAR = self.year

    def __exit__(self, *exc):
        datetime_module.MAXYEAR = 9999


class TooSlow(Exception):
    pass


def _alarm(signum, frame):
    raise TooSlow()


def seconds(t):
    return int(t.timestamp()) if t.tzinfo else int((t - EPOCH).total_seconds())


def ical_time(t, is_date):
    """A date, a time in UTC, or the wall clock of a time in a zone."""
    if is_date:
        return t.strftime("%Y%m%d")
    return t.strftime("%Y%m%dT%H%M%S") if t.tzinfo and t.utcoffset() is not None and t.tzname() != "UTC" \
        else t.strftime("%Y%m%dT%H%M%SZ")


def some(rng, values, most):
    return sorted(set(rng.choice(values) for _ in range(rng.randint(1, most))))


def signed(rng, top, small=None):
    """A value from 1 to top, or from -top to -1; mostly small where `small` is given."""
    limit = small if small and rng.random() < 0.7 else top
    v = rng.randint(1, limit)
    return -v if rng.random() < 0.35 else v


# The BYxxx parts that give several instances within one period of a FREQ.
EXPANDING = {
    "YEARLY": ("BYMONTH", "BYWEEKNO", "BYYEARDAY", "BYMONTHDAY", "BYDAY", "BYHOUR", "BYMINUTE", "BYSECOND"),
    "MONTHLY": ("BYMONTHDAY", "BYDAY", "BYHOUR", "BYMINUTE", "BYSECOND"),
    "WEEKLY": ("BYDAY", "BYHOUR", "BYMINUTE", "BYSECOND"),
    "DAILY": ("BYHOUR", "BYMINUTE", "BYSECOND"),
    "HOURLY": ("BYMINUTE", "BYSECOND"),
    "MINUTELY": ("BYSECOND",),
    "SECONDLY": (),
}


def set_size(parts):
    """Roughly how many instances one period of the rule holds, so that
    BYSETPOS mostly picks among them."""
    size = 1
    for key in EXPANDING[parts["FREQ"]]:
        if key in parts:
            size *= len(parts[key]) * (4 if key == "BYDAY" and parts["FREQ"] != "WEEKLY" else 1)
    return size


def draw_rule(rng):
    """A rule as its parts, within what RFC 5545 (3.3.10) allows."""
    freq = rng.choice(FREQS)
    parts = {"FREQ": freq}
    p = 0.3
    if rng.random() < p:
        parts["BYMONTH"] = some(rng, range(1, 13), 3)
    if freq == "YEARLY" and rng.random() < 0.2:
        parts["BYWEEKNO"] = sorted(set(signed(rng, 53, 10) for _ in range(rng.randint(1, 3))))
    if freq not in ("DAILY", "WEEKLY", "MONTHLY") and rng.random() < 0.2:
        parts["BYYEARDAY"] = sorted(set(signed(rng, 366, 40) for _ in range(rng.randint(1, 3))))
    if freq != "WEEKLY" and rng.random() < p:
        parts["BYMONTHDAY"] = sorted(set(signed(rng, 31, 28) for _ in range(rng.randint(1, 4))))
    if rng.random() < 0.45:
        ordinals = freq in ("MONTHLY", "YEARLY") and "BYWEEKNO" not in parts and rng.random() < 0.5
        days = set()
        for _ in range(rng.randint(1, 4)):
            n = 0
            if ordinals and rng.random() < 0.8:
                n = signed(rng, 5) if freq == "MONTHLY" or "BYMONTH" in parts else signed(rng, 53, 5)
            days.add((n, rng.randrange(7)))
        parts["BYDAY"] = sorted(days)
    if rng.random() < p:
        parts["BYHOUR"] = some(rng, range(24), 3)
    if rng.random() < p * (0.6 if freq != "SECONDLY" else 1):
        parts["BYMINUTE"] = some(rng, range(60), 3)
    if rng.random() < p * 0.5:
        parts["BYSECOND"] = some(rng, range(60), 3)
    size = set_size(parts)
    if len(parts) > 1 and rng.random() < 0.35:
        top = max(1, min(size, 6)) if rng.random() < 0.85 else 20
        parts["BYSETPOS"] = sorted(set(signed(rng, top) for _ in range(rng.randint(1, 3))))
    r = rng.random()
    if r < 0.3:
        parts["INTERVAL"] = rng.randint(2, 4)
    elif r < 0.4:
        parts["INTERVAL"] = rng.randint(5, 15)
    if rng.random() < 0.5:
        parts["WKST"] = rng.randrange(7)
    return parts


def rule_text(parts, until, is_date):
    out = ["FREQ=" + parts["FREQ"]]
    for key in ("INTERVAL", "COUNT"):
        if key in parts:
            out.append("%s=%d" % (key, parts[key]))
    if until is not None:
        out.append("UNTIL=" + ical_time(until, is_date))
    for key in ("BYMONTH", "BYWEEKNO", "BYYEARDAY", "BYMONTHDAY", "BYHOUR", "BYMINUTE", "BYSECOND", "BYSETPOS"):
        if key in parts:
            out.append(key + "=" + ",".join(str(v) for v in parts[key]))
    if "BYDAY" in parts:
        out.append("BYDAY=" + ",".join((str(n) if n else "") + DAYS[d] for n, d in parts["BYDAY"]))
    if "WKST" in parts:
        out.append("WKST=" + DAYS[parts["WKST"]])
    return ";".join(out)


def dateutil_rule(parts, dtstart, until):
    kw = {"dtstart": dtstart, "interval": parts.get("INTERVAL", 1), "cache": False}
    if "WKST" in parts:
        kw["wkst"] = parts["WKST"]
    if until is not None:
        kw["until"] = until
    names = {"BYMONTH": "bymonth", "BYWEEKNO": "byweekno", "BYYEARDAY": "byyearday",
             "BYMONTHDAY": "bymonthday", "BYHOUR": "byhour", "BYMINUTE": "byminute", "BYSECOND": "bysecond",
             "BYSETPOS": "bysetpos"}
    for key, name in names.items():
        if key in parts:
            kw[name] = parts[key]
    if "BYDAY" in parts:
        kw["byweekday"] = [DU_DAYS[d](n) if n else DU_DAYS[d] for n, d in parts["BYDAY"]]
    for departure in DATEUTIL_DEPARTURES.values():
        if "mend" in departure:
            departure["mend"](parts, dtstart, kw)
    try:
        for t in du.rrule(DU_FREQ[parts["FREQ"]], **kw):
            if t >= dtstart:
                yield t
    except ValueError:
        # dateutil refuses a rule whose BYxxx values its INTERVAL never
        # reaches ("FREQ=HOURLY;INTERVAL=6;BYHOUR=1" from midnight), when it
        # is made or when it finds out: it has no more instances.
        return


def expected(case, window):
    """The starts RFC 5545 gives in the window, by dateutil's expansion."""
    parts, dtstart, until, count = case["parts"], case["dtstart"], case["until"], case["count"]
    length = 86400 if case["is_date"] else 0
    low, high = window
    starts = []
    n = 0
    with Horizon((EPOCH + dt.timedelta(seconds=high)).year + 1):
        # DTSTART is the first instance, whether the rule gives it or not
        # (3.8.5.1), and COUNT counts it (3.3.10).
        for t in _chain([dtstart], dateutil_rule(parts, dtstart, until), dtstart):
            n += 1
            if count is not None and n > count:
                break
            s = seconds(t)
            if s >= high:
                break
            if s + length > low or (length == 0 and s >= low):
                starts.append(s)
    return starts


def _chain(first, rest, dtstart):
    yield from first
    for t in rest:
        if t != dtstart:
            yield t


def first_instance(parts, after):
    """The rule's first instance from `after` on, to start a rule on its pattern."""
    with Horizon(after.year + 30):
        for t in dateutil_rule(parts, after, None):
            return t
    return None


def nth_instance(parts, dtstart, until, k):
    last = None
    with Horizon(dtstart.year + 60):
        for i, t in enumerate(dateutil_rule(parts, dtstart, until)):
            last = t
            if i >= k:
                break
    return last


def random_time(rng, is_date):
    day = dt.datetime(1995, 1, 1) + dt.timedelta(days=rng.randrange(40 * 365))
    if is_date:
        return day
    return day + dt.timedelta(hours=rng.randrange(24), minutes=rng.choice([0, 0, 15, 30, rng.randrange(60)]),
                              seconds=rng.choice([0, 0, 0, rng.randrange(60)]))


def draw_case(rng):
    parts = draw_rule(rng)
    for name, departure in DATEUTIL_DEPARTURES.items():
        if "skip" in departure and departure["skip"](parts):
            return name
    freq = parts["FREQ"]
    timed = any(k in parts for k in ("BYHOUR", "BYMINUTE", "BYSECOND"))
    is_date = PERIOD[freq] >= 86400 and not timed and rng.random() < 0.2
    period = PERIOD[freq] * parts.get("INTERVAL", 1)
    dtstart = random_time(rng, is_date)
    zone = None
    if (PERIOD[freq] >= 86400 and not is_date and all(5 <= h <= 22 for h in parts.get("BYHOUR", [])) and
            rng.random() < 0.25):
        zone = rng.choice(ZONES)
        dtstart = dtstart.replace(hour=rng.randint(5, 22), tzinfo=ZoneInfo(zone))
    on_rule = rng.random() < 0.5
    if on_rule:
        first = first_instance(parts, dtstart)
        if first is None or first.year > 2060:
            return None
        dtstart = first
    count = until = None
    r = rng.random()
    if r < 0.3:
        count = rng.randint(1, 60)
    elif r < 0.6:
        span = period * rng.choice([rng.randint(0, 5), rng.randint(5, 100), rng.randint(100, 3000)])
        until = dtstart + dt.timedelta(seconds=min(span, 60 * 365 * 86400))
        if rng.random() < 0.05:
            until = dtstart - dt.timedelta(seconds=period)
        if is_date:
            until = until.replace(hour=0, minute=0, second=0)
        if zone:
            until = until.astimezone(dt.timezone.utc)
    windows = []
    for _ in range(2):
        kind = rng.random()
        length = max(3600, period * rng.randint(1, 40))
        if kind < 0.35:
            low = dtstart - dt.timedelta(seconds=rng.randint(0, 2 * period))
        elif kind < 0.75:
            anchor = nth_instance(parts, dtstart, until, rng.choice([rng.randint(5, 60), rng.randint(60, 600)]))
            if anchor is None:
                anchor = dtstart
            low = anchor - dt.timedelta(seconds=rng.randint(0, period))
        else:
            # Years on where periods are long, a bounded number of them where short.
            reach = min(period * 5000, 60 * 365 * 86400)
            low = dtstart + dt.timedelta(seconds=rng.randint(period, max(period, reach)))
        length = min(length, 4 * 365 * 86400)
        windows.append((seconds(low), seconds(low) + length))
    return {"parts": parts, "dtstart": dtstart, "is_date": is_date, "until": until, "count": count,
            "windows": windows, "on_rule": on_rule, "zone": zone}


def calendar_text(case):
    parts = dict(case["parts"])
    if case["count"] is not None:
        parts["COUNT"] = case["count"]
    start = "DTSTART;VALUE=DATE:" if case["is_date"] else "DTSTART:"
    if case["zone"]:
        start = "DTSTART;TZID=%s:" % case["zone"]
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//calpeek rule check//EN\r\nBEGIN:VEVENT\r\nUID:r\r\n" +
            start + ical_time(case["dtstart"], case["is_date"]) + "\r\n" +
            "RRULE:" + rule_text(parts, case["until"], case["is_date"]) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


def describe(case, window):
    fmt = lambda s: (EPOCH + dt.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%SZ")
    parts = dict(case["parts"])
    if case["count"] is not None:
        parts["COUNT"] = case["count"]
    return "DTSTART%s:%s RRULE:%s window %s..%s" % (
        ";VALUE=DATE" if case["is_date"] else ";TZID=" + case["zone"] if case["zone"] else "",
        ical_time(case["dtstart"], case["is_date"]),
        rule_text(parts, case["until"], case["is_date"]), fmt(window[0]), fmt(window[1]))


def shape(case):
    return case["parts"]["FREQ"] + "".join(
        ";" + k for k in ("BYMONTH", "BYWEEKNO", "BYYEARDAY", "BYMONTHDAY", "BYDAY", "BYHOUR", "BYMINUTE",
                          "BYSECOND", "BYSETPOS") if k in case["parts"])


def draw_and_expand(seed_and_index):
    """A case with what dateutil expects in its windows, or why there is none."""
    rng = random.Random("%d:%d" % seed_and_index)
    try:
        signal.setitimer(signal.ITIMER_VIRTUAL, DATEUTIL_SECONDS)
        case = draw_case(rng)
        if case is None or isinstance(case, str):
            return case or "no instance to start on"
        case["expected"] = [expected(case, w) for w in case["windows"]]
        return case
    except TooSlow:
        return "dateutil too slow"
    finally:
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="calpeek-occurrences, or a program speaking its protocol")
    parser.add_argument("--engine", help="passed on to the program as --engine")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--rules", type=int, default=3000)
    parser.add_argument("--show", type=int, default=20, help="disagreements printed in full")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print("seed %d (repeat with --seed %d)" % (seed, seed))
    for name, departure in DATEUTIL_DEPARTURES.items():
        print("dateutil %s: %s (RFC 5545 %s)" % ("mended" if "mend" in departure else "left out", name,
                                                departure["rfc"].split(":")[0]))
    sys.stdout.flush()
    began = time.monotonic()

    # Each case has a generator of its own, so that the cases are the same
    # however many processes draw them.
    cases, requests, skipped = [], [], Counter()
    jobs = max(1, min(4, os.cpu_count() or 1))
    with multiprocessing.Pool(jobs, initializer=signal.signal, initargs=(signal.SIGVTALRM, _alarm)) as pool:
        index = 0
        while len(cases) < args.rules:
            batch = range(index, index + max(64, (args.rules - len(cases)) * 11 // 10))
            index = batch.stop
            for result in pool.map(draw_and_expand, [(seed, i) for i in batch], chunksize=16):
                if isinstance(result, str):
                    skipped[result] += 1
                elif len(cases) < args.rules:
                    cases.append(result)
    for case in cases:
        text = calendar_text(case)
        for w in case["windows"]:
            requests.append(json.dumps({"text": text, "from": w[0], "to": w[1]}))
    expanded = time.monotonic()

    command = [args.program] + (["--engine", args.engine] if args.engine else [])
    env = dict(os.environ, TZ="UTC")
    done = subprocess.run(command, input="\n".join(requests) + "\n", capture_output=True, text=True, env=env)
    if done.returncode != 0 or done.stderr:
        print("the program failed (%d): %s" % (done.returncode, done.stderr.strip()))
        return 1
    answers = [json.loads(line) for line in done.stdout.splitlines()]
    if len(answers) != len(requests):
        print("the program answered %d of %d cases" % (len(answers), len(requests)))
        return 1

    failures = Counter()
    shown = 0
    checked = cut = 0
    it = iter(answers)
    for case in cases:
        for window, want in zip(case["windows"], case["expected"]):
            got = next(it)
            if "error" in got:
                print("the program refused a case: %s" % got["error"])
                return 1
            checked += 1
            starts = got["starts"]
            # A bound on the work may leave instances out, never add any.
            if got["cut"]:
                cut += 1
                ok = set(starts) <= set(want)
            else:
                ok = starts == want
            if ok:
                continue
            failures[shape(case)] += 1
            if shown < args.show:
                shown += 1
                fmt = lambda s: (EPOCH + dt.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%SZ")
                missing = [fmt(s) for s in want if s not in starts]
                extra = [fmt(s) for s in starts if s not in want]
                print("DISAGREE %s\n  missing %s\n  extra   %s" % (describe(case, window), missing[:8], extra[:8]))
    print("%d rules, %d windows checked (%d cut short by a bound) in %.1f s (dateutil %.1f s); skipped: %s" % (
        len(cases), checked, cut, time.monotonic() - began, expanded - began, dict(skipped) or "none"))
    if failures:
        print("%d disagreements by rule shape:" % sum(failures.values()))
        for s, n in failures.most_common():
            print("  %5d  %s" % (n, s))
        print("seed %d" % seed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
