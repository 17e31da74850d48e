#!/usr/bin/env python3
"""Runs the shell examples of README.md and the manual pages as a reader
would, at frozen times (libfaketime, in Europe/Berlin, a summer and a winter
day) with a copy of tests/docs/home as the home directory, and compares what
they print with what the README shows beside them ("..." stands for any
lines) and with tests/docs/expected.txt.

    tests/docs/run.py            check (CALPEEK_BUILD: the build directory, build)
    tests/docs/run.py --update   rewrite expected.txt

Every example is run here, or named below as run by another step of CI or
as one that needs a Mac.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "tests", "docs")
EXPECTED = os.path.join(HERE, "expected.txt")
PAGES = ["docs/calpeek.1", "docs/calpeek-doctor.1"]
# The README's console blocks show the summer day.
TIMES = ["2026-06-03 10:50:00", "2026-01-07 09:50:00"]
HOME_SHOWN = "/home/me"

# Commands that another step of .ci/run runs as written.
ELSEWHERE = [
    ("tools/install-deps", "the README's build and test commands"),
    ("sudo ", "run as a new user on a fresh Debian"),
    ("(cd build && cpack", "run as a new user on a fresh Debian"),
    ("man calpeek", "run as a new user on a fresh Debian, after the install"),
    ("dpkg-query -W calpeek", "run as a new user on a fresh Debian, after the install"),
]
MAC_SECTIONS = {"macOS"}
# Sections whose examples need the desktop's calendar service, which ctest's
# EdsService runs for real.
DESKTOP_SECTIONS = {"The desktop's calendars (GNOME)"}
# What a recipe leaves a placeholder for.
SUBSTITUTIONS = [(re.compile(r"\bURL\b"), "file://$HOME/Downloads/holidays.ics")]
# What shows that a recipe did what it says.
FOLLOW_UPS = [
    ("dir=${XDG_DATA_HOME", "calpeek events 24 | jq -r '.events[].calendar' | sort -u"),
]


class Example:
    def __init__(self, where, command, shown=None):
        self.where, self.command, self.shown = where, command, shown


def readme_examples():
    """The commands of the README's sh and console blocks, with the
    output that a console block shows for each."""
    examples, section, block = [], "", None
    for line in open(os.path.join(ROOT, "README.md"), encoding="utf-8"):
        line = line.rstrip("\n")
        if block is None:
            if line.startswith("## "):
                section = line[3:]
            match = re.match(r"^( *)```(\w*)$", line)
            if match:
                block = {"indent": len(match.group(1)), "lang": match.group(2), "lines": []}
            continue
        if line.strip() == "```":
            if block["lang"] in ("sh", "console"):
                examples += block_examples("README.md, " + (section or "introduction"), block)
            block = None
            continue
        block["lines"].append(line[block["indent"]:])
    return examples


def block_examples(where, block):
    examples = []
    for line in block["lines"]:
        if block["lang"] == "console":
            if line.startswith("$ "):
                examples.append(Example(where, line[2:], []))
            elif examples:
                examples[-1].shown.append(line)
        elif line.startswith((" ", "\t")) and examples:
            examples[-1].command += "\n" + line
        elif line.strip():
            examples.append(Example(where, line))
    return examples


def page_examples(page):
    """The commands in the EXAMPLES section of a manual page as mandoc
    renders it: a line starting "$ " and the lines indented further."""
    text = subprocess.run(["mandoc", "-T", "ascii", os.path.join(ROOT, page)],
                          check=True, capture_output=True, text=True).stdout
    text = re.sub(".\b", "", text)
    examples, inside, indent = [], False, None
    for line in text.split("\n"):
        if re.match(r"^[A-Z][A-Z ]*$", line):
            inside = line == "EXAMPLES"
            continue
        if not inside:
            continue
        match = re.match(r"^( +)\$ (.*)$", line)
        if match:
            indent = len(match.group(1))
            examples.append(Example(page + ", EXAMPLES", match.group(2)))
        elif indent is not None and line.startswith(" " * (indent + 1)) and line.strip():
            examples[-1].command += "\n" + line
        else:
            indent = None
    return examples


def run(command, time, home, env):
    for pattern, value in SUBSTITUTIONS:
        command = pattern.sub(value, command)
    result = subprocess.run(["faketime", "-f", time, "bash", "-c", command], cwd=home, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    out = result.stdout.replace(home, HOME_SHOWN)
    errors = result.stderr.replace(home, HOME_SHOWN)
    return out, errors, result.returncode


def matches(shown, printed):
    """Whether the printed lines are the shown ones, "..." standing for any."""
    if not shown:
        return not printed
    if shown[0] == "...":
        return any(matches(shown[1:], printed[i:]) for i in range(len(printed) + 1))
    return bool(printed) and shown[0] == printed[0] and matches(shown[1:], printed[1:])


def main():
    update = sys.argv[1:] == ["--update"]
    build = os.path.realpath(os.environ.get("CALPEEK_BUILD", os.path.join(ROOT, "build")))
    scratch = tempfile.mkdtemp()
    try:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        for tool in ("calpeek", "calpeek-doctor"):
            os.symlink(os.path.join(build, tool), os.path.join(bin_dir, tool))
        env = {k: v for k, v in os.environ.items()
               if k not in ("CALPEEK_CALENDARS", "XDG_DATA_HOME", "CALPEEK", "CDPATH")}
        env.update(TZ="Europe/Berlin", LC_ALL="C.UTF-8", PATH=bin_dir + ":" + os.environ["PATH"])

        examples = readme_examples()
        for page in PAGES:
            examples += page_examples(page)
        transcript, failures, counts = [], [], {"here": 0, "elsewhere": 0, "mac": 0}
        for example in examples:
            first = example.command.split("\n")[0]
            if any(example.where == "README.md, " + s for s in MAC_SECTIONS):
                counts["mac"] += 1
                continue
            if any(first.startswith(prefix) for prefix, _ in ELSEWHERE) or \
                    any(example.where == "README.md, " + s for s in DESKTOP_SECTIONS):
                counts["elsewhere"] += 1
                continue
            counts["here"] += 1
            for time in TIMES:
                home = os.path.join(scratch, "home")
                shutil.rmtree(home, ignore_errors=True)
                shutil.copytree(os.path.join(HERE, "home"), home, symlinks=True)
                shutil.copytree(os.path.join(ROOT, "examples", "calendars"), os.path.join(home, "calendars"))
                env["HOME"] = home
                out, errors, status = run(example.command, time, home, env)
                transcript.append("== %s, %s\n$ %s\n%s" % (example.where, time, example.command, out))
                if status:
                    transcript.append("exit %d\n" % status)
                if errors:
                    failures.append("%s: `%s` at %s wrote to standard error:\n%s"
                                    % (example.where, first, time, errors))
                for prefix, follow_up in FOLLOW_UPS:
                    if first.startswith(prefix):
                        out, errors, status = run(follow_up, time, home, env)
                        transcript.append("$ %s\n%s" % (follow_up, out))
                        if errors or status:
                            failures.append("%s: follow-up `%s` failed:\n%s" % (example.where, follow_up, errors))
                if example.shown is not None and time == TIMES[0]:
                    printed = out.rstrip("\n").split("\n") if out else []
                    if not matches(example.shown, printed):
                        diff = "\n".join(difflib.unified_diff(example.shown, printed, "shown", "printed", lineterm=""))
                        failures.append("%s: `%s` prints something other than shown:\n%s"
                                        % (example.where, first, diff))
        text = "".join(transcript)
        if update:
            with open(EXPECTED, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            expected = open(EXPECTED, encoding="utf-8").read() if os.path.exists(EXPECTED) else ""
            if text != expected:
                diff = "".join(difflib.unified_diff(expected.splitlines(True), text.splitlines(True),
                                                    "expected.txt", "printed"))
                failures.append("the examples printed something other than tests/docs/expected.txt:\n" + diff)
        for failure in failures:
            print("FAILED: " + failure)
        print("tests/docs: %d examples run here at %d times, %d run by other steps of CI, %d need a Mac"
              % (counts["here"], len(TIMES), counts["elsewhere"], counts["mac"]))
        if counts["here"] == 0:
            print("FAILED: no example found")
            return 1
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
