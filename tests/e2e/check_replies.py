#!/usr/bin/env python3
"""Checks the replies that the tests of the binary kept against the schema.

    check_replies.py SCHEMA DIR
    check_replies.py SCHEMA --cases

Each file in DIR holds what the binary wrote to standard output in one run
that exited 0: it must be one line, a JSON object that the schema accepts, and
not the fallback "{}", which no test should ever see. With --cases, the schema
is tried on replies it must accept and on near misses it must refuse.
"""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("check_replies.py: python3-jsonschema is missing (tools/install-deps --tests)")
    sys.exit(77)  # a failure, but where the build says a skip (macOS)


def problems(text, validator):
    if not text.endswith("\n") or "\n" in text[:-1]:
        yield "not one line ending in a line feed"
        return
    try:
        reply = json.loads(text)
    except json.JSONDecodeError as e:
        yield "not JSON: %s" % e
        return
    error = jsonschema.exceptions.best_match(validator.iter_errors(reply))
    if error is not None:
        where = "/".join(str(p) for p in error.absolute_path) or "the reply"
        yield "%s: %s" % (where, error.message)
    if reply == {}:
        yield "the fallback reply {}"


EVENT = {"id": "a|2026-06-03T09:00:00Z", "title": "", "start": "2026-06-03T09:00:00Z",
         "end": "2026-06-03T09:15:00Z", "calendar": "Work"}


def with_event(**changes):
    event = dict(EVENT, **changes)
    return {"status": "authorized", "events": [{k: v for k, v in event.items() if v is not None}]}


ACCEPTED = [
    {"status": "notDetermined"},
    {"status": "denied", "events": []},
    {"status": "authorized", "events": []},
    with_event(),
    with_event(color="#1e90ff", link="HTTPS://zoom.us/j/1", location=" "),
    with_event(link="http\u017f://zoom.us/j/1"),  # the long s folds to s
    with_event(id="|10000-01-01T00:00:00Z", start="10000-01-01T00:00:00Z"),
    with_event(id="|-0001-12-31T23:59:59Z", start="-0001-12-31T23:59:59Z"),
    {"status": "authorized", "events": [EVENT] * 300},
    {},
]
REFUSED = [
    {"status": "authorised"},
    {"status": "authorized", "extra": ""},
    {"status": "denied", "events": [EVENT]},
    {"events": []},
    {"status": "authorized", "events": [EVENT] * 301},
    with_event(title=None),
    with_event(calendar=None),
    with_event(notes="x"),
    with_event(title=1),
    with_event(location=""),
    with_event(color="#1E90FF"),
    with_event(color="#1e90f"),
    with_event(link="http://zoom.us/j/1"),
    with_event(start="2026-06-03T09:00:00+02:00"),
    with_event(start="2026-06-03T09:00:00.5Z"),
    with_event(start="2026-13-03T09:00:00Z"),
    with_event(start="226-06-03T09:00:00Z"),
    with_event(id="a"),
]


def try_cases(validator):
    wrong = 0
    for expected, cases in ((True, ACCEPTED), (False, REFUSED)):
        for case in cases:
            if validator.is_valid(case) != expected:
                wrong += 1
                print("%s but should be %s: %s" % ("accepted" if not expected else "refused",
                                                   "refused" if not expected else "accepted",
                                                   json.dumps(case)[:200]))
    print("%d cases, %d wrong" % (len(ACCEPTED) + len(REFUSED), wrong))
    return 1 if wrong else 0


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    schema_path, directory = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    if directory == "--cases":
        return try_cases(validator)

    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    kinds = {"status": 0, "events": 0, "event records": 0}
    failed = 0
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            found = ["not UTF-8: %s" % e]
        else:
            found = list(problems(text, validator))
        if found:
            failed += 1
            print("%s: %s" % (name, data[:300]))
            for p in found[:10]:
                print("    " + p)
            continue
        reply = json.loads(text)
        kinds["events" if "events" in reply else "status"] += 1
        kinds["event records"] += len(reply.get("events", []))

    if not names:
        print("no replies kept: no test of the binary ran")
    print("%d replies checked against %s: %d status, %d events with %d event records; %d invalid"
          % (len(names), schema_path, kinds["status"], kinds["events"], kinds["event records"], failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
