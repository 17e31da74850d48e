/*
 * Checks IcalStore against real directory trees built in scratch directories: how roots, folders
 * and .ics files become calendars, how calendars and events are ordered, how identifiers are
 * formed, where walk bounds are noted, and how faults, query windows, access requests and
 * environment roots behave. Most tests write files through ScratchDir, build a store over one or
 * more roots, and list the events of 10 June 2025 through june10, which builds a start-date
 * predicate and then asks for the matching events. The helpers listing and identifiers turn that
 * result into plain vectors, so whole orderings can be compared at once. Tests that change process
 * state (descriptor limits, user, working directory) run in a forked child or restore the state
 * before they assert.
 */
#include "calendar/ical/ical_store.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>

#include "calendar/ical/walk.h"
#include "tests/calendar/ical/ical_test_support.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

namespace fs = std::filesystem;
using namespace calpeek::ical::testing;

using testing::ScratchDir;

// One event file: an hour from `start` (UTC, iCalendar form) with `extra` lines.
std::string eventFile(const std::string& title, const std::string& start, const std::string& extra = "",
                      const std::string& header = "") {
  // The UID is the title plus "@test", so an event titled "Own" has the identifier "Own@test"
  // unless another file shares that UID.
  return calendarText(eventText("UID:" + title + "@test\r\nSUMMARY:" + title + "\r\nDTSTART:" + start +
                                "\r\nDURATION:PT1H\r\n" + extra),
                      header);
}

// 09:00 UTC on 10 June 2025, inside june10's window; an hour long through eventFile's DURATION.
constexpr const char* kDay = "20250610T090000Z";

// Queries the whole UTC day of 10 June 2025, from midnight to the next midnight.
EventList june10(IcalStore& store) {
  auto predicate = store.predicateForEventsWithStartDate(at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z"));
  // The predicate is dereferenced, so this relies on predicateForEventsWithStartDate returning a
  // non-null pointer.
  return store.eventsMatchingPredicate(*predicate);
}

// (calendar title, event title) of each event, in the store's order.
std::vector<std::pair<std::string, std::string>> listing(const EventList& events) {
  std::vector<std::pair<std::string, std::string>> out;
  // "?" stands in for a missing calendar or title, so such events still show in the comparison
  // rather than crashing it.
  for (const auto& e : events)
    out.emplace_back(e->calendar() ? e->calendar()->title().value_or("?") : "?", e->title().value_or("?"));
  return out;
}

using Listing = std::vector<std::pair<std::string, std::string>>;

TEST(IcalLayout, EachDirectoryIsACalendarTitledByItsDisplayname) {
  ScratchDir root;
  // Only the first line of displayname becomes the title; the second line is ignored.
  root.write("work/displayname", "Work\r\nsecond line\n");
  root.write("work/a.ics", eventFile("Review", kDay));
  root.write("home/a.ics", eventFile("Dentist", kDay));
  // An empty displayname falls back to the directory name, here "empty-name".
  root.write("empty-name/displayname", "");
  root.write("empty-name/a.ics", eventFile("Walk", kDay));
  IcalStore store(root.path());
  // Calendars are ordered by title: "Work" sorts before "empty-name" and "home" because upper-case
  // letters come first in byte order.
  EXPECT_EQ(listing(june10(store)), (Listing{{"Work", "Review"}, {"empty-name", "Walk"}, {"home", "Dentist"}}));
}

// A directory calendar's displayname and color files, as editors write them.
struct VdirFilesCase {
  // Case name, printed by PrintTo and used as the test's suffix.
  const char* name;
  std::string displayname;
  std::string color;
  // Expected title; nullopt when the file yields none.
  std::optional<std::string> title;
  std::optional<long> red;  // the colour's red byte
};

// Lets gtest print a failing case by its name instead of dumping the whole struct.
void PrintTo(const VdirFilesCase& c, std::ostream* os) { *os << c.name; }

class IcalVdirFiles : public ::testing::TestWithParam<VdirFilesCase> {};

TEST_P(IcalVdirFiles, GiveTheTitleAndColour) {
  const auto& c = GetParam();
  ScratchDir root;
  root.write("cal/displayname", c.displayname);
  root.write("cal/color", c.color);
  // displayNameOf and colorOf read the two files directly, without building a store.
  EXPECT_EQ(ical::displayNameOf(root.path("cal")), c.title);
  const auto colour = ical::colorOf(root.path("cal"));
  // A colour must be present exactly when the case gives a red byte.
  ASSERT_EQ(colour.has_value(), c.red.has_value());
  if (colour) {
    // Components are fractions of 255, so #800000 gives red 128/255, which rounds back to 0x80.
    EXPECT_EQ(std::lround((*colour)[0] * 255), *c.red);
  }
}

// Cases cover plain text, a leading byte order mark, a lone CR or CR CR LF as the first line's
// end, kept surrounding spaces, and a file holding only the mark, which gives neither title nor
// colour.
INSTANTIATE_TEST_SUITE_P(
    IcalLayout, IcalVdirFiles,
    ::testing::Values(VdirFilesCase{"Plain", "Work\n", "#FF0000\n", "Work", 0xFF},
                      VdirFilesCase{"ByteOrderMarks", "\xEF\xBB\xBFWork\r\n", "\xEF\xBB\xBF#800000\r\n", "Work", 0x80},
                      VdirFilesCase{"LoneCrEndsTheFirstLine", "Work\rsecond\r", "#FF0000\r", "Work", 0xFF},
                      VdirFilesCase{"CrCrLfEndsTheFirstLine", "Work\r\r\nsecond\r\r\n", "#FF0000\r\r\n", "Work", 0xFF},
                      VdirFilesCase{"SpacesAreKept", " Work  \n", " #FF0000 \n", " Work  ", 0xFF},
                      VdirFilesCase{"MarkAloneIsNothing", "\xEF\xBB\xBF\r\n", "\xEF\xBB\xBF", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcalLayout, FileUnderTheRootIsACalendarOfItsOwn) {
  ScratchDir root;
  // A file directly under the root is a calendar of its own; X-WR-CALNAME gives its title and
  // X-APPLE-CALENDAR-COLOR its colour.
  root.write("export.ics", eventFile("Holiday", kDay, "", "X-WR-CALNAME:Holidays\r\nX-APPLE-CALENDAR-COLOR:#33B679\r\n"));
  // Without a name property the title is the file name without ".ics"; COLOR also gives a colour.
  root.write("plain.ics", eventFile("Plain", kDay, "", "COLOR:#102030\r\n"));
  IcalStore store(root.path());
  const auto events = june10(store);
  // "Holidays" sorts before "plain", so events[0] is from export.ics and events[1] from plain.ics.
  EXPECT_EQ(listing(events), (Listing{{"Holidays", "Holiday"}, {"plain", "Plain"}}));
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[0]->calendar()->colorComponents());
  // Green component of #33B679 is 0xB6, that is 182/255, which rounds back to 182.
  EXPECT_EQ(std::lround((*events[0]->calendar()->colorComponents())[1] * 255), 0xB6);
  ASSERT_TRUE(events[1]->calendar()->colorComponents());
  // Blue component of #102030 is 0x30.
  EXPECT_EQ(std::lround((*events[1]->calendar()->colorComponents())[2] * 255), 0x30);
}

TEST(IcalLayout, CalendarsOfSeveralAccountsAtAnyDepth) {
  ScratchDir root;
  root.write("work-account/team/displayname", "Team");
  root.write("work-account/team/a.ics", eventFile("Planning", kDay));
  root.write("work-account/me/b.ics", eventFile("Review", "20250610T100000Z"));
  root.write("home/family/c.ics", eventFile("Dinner", "20250610T180000Z"));
  // Seven folders below the root is still walked; the calendar is named after the innermost folder
  // "g".
  root.write("a/b/c/d/e/f/g/deep.ics", eventFile("Seven deep", kDay));
  // Nine folders below the root is left out, so the default depth bound lies between seven and
  // nine.
  root.write("a/b/c/d/e/f/g/h/i/tooDeep.ics", eventFile("Nine deep", kDay));
  IcalStore store(root.path());
  // Accounts and nesting do not group calendars; all four are ordered only by title: "Team",
  // "family", "g", "me".
  EXPECT_EQ(listing(june10(store)),
            (Listing{{"Team", "Planning"}, {"family", "Dinner"}, {"g", "Seven deep"}, {"me", "Review"}}));
}

TEST(IcalLayout, SeveralRootsAndARootThatIsAFile) {
  ScratchDir a;
  ScratchDir b;
  a.write("cal/x.ics", eventFile("From a", kDay));
  b.write("evolution/calendar.ics", eventFile("Local", "20250610T100000Z"));
  b.write("named.ics", eventFile("Named", "20250610T110000Z", "", "X-WR-CALNAME:Holidays\r\n"));
  // Roots may be directories or single .ics files; a missing root adds nothing and does not stop
  // the others.
  IcalStore store(std::vector<fs::path>{a.path(), b.path("evolution/calendar.ics"), b.path("named.ics"),
                                        b.path("missing")});
  // One readable root is enough for full access even though "missing" does not exist.
  EXPECT_EQ(store.authorizationStatusForEntityType(EntityType::event), authorization::kFullAccess);
  // calendar.ics, unnamed, takes its file name "calendar" as title, and sorts after "cal".
  EXPECT_EQ(listing(june10(store)), (Listing{{"Holidays", "Named"}, {"cal", "From a"}, {"calendar", "Local"}}));
}

TEST(IcalLayout, ADirectoryReachedTwiceIsReadOnce) {
  ScratchDir root;
  root.write("accounts/work/a.ics", eventFile("Once", kDay));
  // accounts/alias points at accounts/work, and accounts is also a second root, so the same folder
  // is reachable three ways.
  fs::create_directory_symlink(root.path("accounts/work"), root.path("accounts/alias"));
  IcalStore store(std::vector<fs::path>{root.path(), root.path("accounts")});
  // Reading it once gives one event, not three.
  EXPECT_EQ(listing(june10(store)).size(), 1u);
}

TEST(IcalLayout, SameTitlesAreOrderedByPath) {
  ScratchDir root;
  root.write("b/cal/displayname", "Calendar");
  root.write("b/cal/1.ics", eventFile("Second", kDay));
  root.write("a/cal/displayname", "Calendar");
  root.write("a/cal/1.ics", eventFile("First", "20250610T100000Z"));
  IcalStore store(root.path());
  // Equal titles fall back to path order, so a/cal comes first even though its event starts an
  // hour later.
  EXPECT_EQ(listing(june10(store)), (Listing{{"Calendar", "First"}, {"Calendar", "Second"}}));
}

// Identifiers of every event, in the store's order.
std::vector<std::string> identifiers(const EventList& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e->calendarItemIdentifier().value_or("<none>"));
  return ids;
}

TEST(IcalIdentifiers, UniqueAndStableWhereUidsAreShared) {
  ScratchDir root;
  // The same invitation in a personal and a shared calendar, and events without a UID.
  const std::string invitation =
      calendarText(eventText("UID:inv@example.com\r\nSUMMARY:Invite\r\nDTSTART:" + std::string(kDay) + "\r\n"));
  // Both files carry the same UID, which makes each of their identifiers take a "#path" suffix.
  root.write("personal/inv.ics", invitation);
  root.write("shared/inv.ics", invitation);
  root.write("shared/own.ics", eventFile("Own", kDay));
  // Events without a UID are numbered within their file from 1: nouid.ics#1 and nouid.ics#2.
  root.write("shared/nouid.ics", calendarText(eventText("SUMMARY:A\r\nDTSTART:20250610T100000Z\r\n") +
                                              eventText("SUMMARY:B\r\nDTSTART:20250610T110000Z\r\n")));
  // Identifiers hold the absolute path of the scratch directory, so expectations are built from
  // it.
  const std::string p = root.path().string();
  // Two separate stores over the same tree must give the same identifiers, showing they do not
  // depend on the store instance.
  for (int run = 0; run < 2; ++run) {
    IcalStore store(root.path());
    // Order follows calendar then file name: personal/inv.ics, then shared's inv.ics, nouid.ics
    // and own.ics; only Own@test keeps its bare UID.
    EXPECT_EQ(identifiers(june10(store)),
              (std::vector<std::string>{"inv@example.com#" + p + "/personal/inv.ics",
                                        "inv@example.com#" + p + "/shared/inv.ics", p + "/shared/nouid.ics#1",
                                        p + "/shared/nouid.ics#2", "Own@test"}));
  }
}

TEST(IcalIdentifiers, AUidSharedOutsideTheWindowStillCounts) {
  ScratchDir root;
  root.write("a/1.ics", eventFile("Now", kDay));
  // Same UID in 2020, outside the queried day.
  root.write("b/1.ics", calendarText(eventText("UID:Now@test\r\nDTSTART:20200101T090000Z\r\n")));
  IcalStore store(root.path());
  // The clash still adds the suffix, so UID sharing is judged over all files, not just the events
  // in the window.
  EXPECT_EQ(identifiers(june10(store)), std::vector<std::string>{"Now@test#" + root.path().string() + "/a/1.ics"});
}

// One file reached under several paths is read once, under the first of
// them in the walk's order: roots in their order, then folders and files by
// name. Events without a UID show the path in their id.
struct SameFileCase {
  const char* name;
  // Builds the files in the scratch directory and returns the roots to give the store.
  std::function<std::vector<fs::path>(const ScratchDir&)> make;  // gives the roots
  // Expected identifiers in order.
  std::vector<std::string> ids;  // "{root}" stands for the scratch directory
};

// An event without UID, so its identifier shows which path the file was read under.
std::string withoutUid(const std::string& title) {
  return calendarText(eventText("SUMMARY:" + title + "\r\nDTSTART:" + kDay + "\r\nDURATION:PT1H\r\n"));
}

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class IcalSameFile : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(IcalSameFile, IsReadOnceUnderItsFirstPath) {
  const SameFileCase& c = GetParam();
  ScratchDir root;
  // The empty second argument passes default reader options.
  IcalStore store(c.make(root), {});
  std::vector<std::string> expected;
  for (std::string id : c.ids) {
    // 6 is the length of "{root}", so exactly that placeholder is replaced.
    if (const auto at = id.find("{root}"); at != std::string::npos) id.replace(at, 6, root.path().string());
    expected.push_back(id);
  }
  EXPECT_EQ(identifiers(june10(store)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    IcalLayout, IcalSameFile,
    ::testing::Values(
        SameFileCase{"RootInsideAnotherRoot",
                     [](const ScratchDir& r) {
                       r.write("r/hol.ics", eventFile("Holiday", kDay));
                       // The directory root comes first, so the file is read there and the later
                       // file root adds nothing.
                       return std::vector<fs::path>{r.path("r"), r.path("r/hol.ics")};
                     },
                     {"Holiday@test"}},
        SameFileCase{"RootFileBeforeItsDirectory",
                     [](const ScratchDir& r) {
                       r.write("r/hol.ics", withoutUid("Holiday"));
                       // The file root comes first, so the id carries r/hol.ics and the directory
                       // walk does not read it again.
                       return std::vector<fs::path>{r.path("r/hol.ics"), r.path("r")};
                     },
                     {"{root}/r/hol.ics#1"}},
        SameFileCase{"LinkBesideItsTarget",
                     [](const ScratchDir& r) {
                       r.write("cal/a.ics", eventFile("Linked", kDay));
                       // The link sits beside its target in the same calendar; one event, not two.
                       r.symlink("a.ics", "cal/alias.ics");
                       return std::vector<fs::path>{r.path()};
                     },
                     {"Linked@test"}},
        SameFileCase{"LinkNamedFirstNamesTheFile",
                     [](const ScratchDir& r) {
                       r.write("cal/z.ics", withoutUid("Linked"));
                       // The link "a.ics" sorts before its target "z.ics", so the file is read
                       // under the link's path.
                       r.symlink("z.ics", "cal/a.ics");
                       return std::vector<fs::path>{r.path()};
                     },
                     {"{root}/cal/a.ics#1"}},
        SameFileCase{"HardLinkInAnotherCalendar",
                     [](const ScratchDir& r) {
                       r.write("b/x.ics", withoutUid("Linked"));
                       r.directory("a");
                       // A hard link in calendar "a" is the same file as b/x.ics; "a" is walked
                       // first, so the id names a/y.ics.
                       fs::create_hard_link(r.path("b/x.ics"), r.path("a/y.ics"));
                       return std::vector<fs::path>{r.path()};
                     },
                     {"{root}/a/y.ics#1"}},
        SameFileCase{"LinkFromAnotherCalendarWithItsOwnFile",
                     [](const ScratchDir& r) {
                       r.write("a/x.ics", eventFile("Linked", kDay));
                       r.write("b/own.ics", withoutUid("Own"));
                       // b's link is skipped because a/x.ics was read first, but b's own file is
                       // still listed.
                       r.symlink("../a/x.ics", "b/link.ics");
                       return std::vector<fs::path>{r.path()};
                     },
                     {"Linked@test", "{root}/b/own.ics#1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// However a root is spelled, and from whichever directory, the ids are
// those of its absolute, plain path.
struct RootSpellingCase {
  const char* name;
  // Relative to the scratch directory, set as the working directory before the store is built.
  const char* from;  // the working directory, in the scratch directory
  // Root as given to the store, relative to `from`.
  const char* root;
};

void PrintTo(const RootSpellingCase& c, std::ostream* os) { *os << c.name; }

class IcalRootSpelling : public ::testing::TestWithParam<RootSpellingCase> {};

TEST_P(IcalRootSpelling, GivesTheIdsOfThePlainPath) {
  const RootSpellingCase& c = GetParam();
  ScratchDir scratch;
  scratch.write("r/plain.ics", withoutUid("Plain"));
  scratch.write("r/cal/x.ics", eventFile("Shared", kDay));
  scratch.write("r/other/x.ics", eventFile("Shared", kDay));
  scratch.directory("ids");
  IcalStore plain(scratch.path("r"));
  // Identifiers from the plain absolute path serve as the expected answer.
  const std::vector<std::string> expected = identifiers(june10(plain));
  // plain.ics has no UID and the two "Shared" files share one, so all three ids contain paths and
  // would show any difference in spelling.
  ASSERT_EQ(expected.size(), 3u);
  const fs::path before = fs::current_path();
  // The working directory is process-wide; nothing between here and the restore can leave early,
  // so it is always set back.
  fs::current_path(scratch.path(c.from));
  IcalStore spelled(fs::path(c.root));
  const std::vector<std::string> ids = identifiers(june10(spelled));
  // Restored before asserting, so a failed check does not leave later tests in the wrong
  // directory.
  fs::current_path(before);
  EXPECT_EQ(ids, expected);
}

// Each spelling must resolve to the same absolute path: trailing, doubled or dot segments, a
// detour through a sibling, and a root relative to another working directory.
INSTANTIATE_TEST_SUITE_P(IcalIdentifiers, IcalRootSpelling,
                         ::testing::Values(RootSpellingCase{"TrailingSlash", ".", "r/"},
                                           RootSpellingCase{"DotFirst", ".", "./r"},
                                           RootSpellingCase{"ThroughParent", ".", "ids/../r"},
                                           RootSpellingCase{"DoubledSlashes", ".", "r//"},
                                           RootSpellingCase{"DotInside", ".", "r/./"},
                                           RootSpellingCase{"FromAnotherDirectory", "ids", "../r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each bound that cuts the walk says where, for calpeek-doctor.
struct WalkBoundCase {
  const char* name;
  // Builds the tree that meets the bound.
  std::function<void(const ScratchDir&)> make;
  ical::WalkLimits limits;
  // Where the note must appear.
  std::string path;  // below the root; empty for the root itself
  ical::Reason reason;
  // Exact detail text expected beside the reason.
  std::string detail;
};

void PrintTo(const WalkBoundCase& c, std::ostream* os) { *os << c.name; }

class IcalWalkBound : public ::testing::TestWithParam<WalkBoundCase> {};

TEST_P(IcalWalkBound, IsNotedWhereItCutTheWalk) {
  const WalkBoundCase& c = GetParam();
  ScratchDir root;
  c.make(root);
  // Default reader options, with the case's own walk bounds.
  IcalStore store(std::vector<fs::path>{root.path()}, {}, c.limits);
  StoreReport report;
  // Notes are collected only while a report is set, so it is attached before the query that
  // triggers the walk.
  store.setReport(&report);
  june10(store);
  // Expected note path: the root itself, or the named folder below it.
  const std::string path = c.path.empty() ? root.path().string() : root.path(c.path).string();
  std::string notes;
  bool found = false;
  for (const auto& n : report.notes) {
    notes += n.path + ": " + ical::describe(n.note.reason) + ": " + n.note.detail + "\n";
    // A match needs path, reason and detail all equal; the collected text is shown on failure to
    // help find near misses.
    found = found || (n.path == path && n.note.reason == c.reason && n.note.detail == c.detail);
  }
  EXPECT_TRUE(found) << "looked for " << path << " in\n" << notes;
  // Each of these reasons is one that leaves events out.
  EXPECT_TRUE(ical::leavesOut(c.reason));
}

// Builds bounds from a depth, a folder count and a time budget in milliseconds.
ical::WalkLimits walkLimits(int depth, std::size_t directories, int milliseconds) {
  ical::WalkLimits limits;
  limits.maxDepth = depth;
  limits.maxDirectories = directories;
  limits.time = std::chrono::milliseconds(milliseconds);
  return limits;
}

// Cases: a depth bound of 2, a folder count of 2, a zero time budget, and a link into /proc.
INSTANTIATE_TEST_SUITE_P(
    IcalLayout, IcalWalkBound,
    ::testing::Values(
        WalkBoundCase{"TooDeep",
                      [](const ScratchDir& r) {
                        // With depth 2, a/b/c is cut; the note names that folder.
                        r.write("a/b/c/deep.ics", eventFile("Deep", kDay));
                        // a/b/d is cut too, which the note counts as "and 1 more folder".
                        r.directory("a/b/d");
                      },
                      walkLimits(2, 100, 5000), "a/b/c", ical::Reason::tooDeep, "and 1 more folder"},
        WalkBoundCase{"TooManyFolders",
                      [](const ScratchDir& r) {
                        // Three calendar folders against a bound of two; the note names "b", and
                        // its detail is empty.
                        for (const char* d : {"a", "b", "c"}) r.write(std::string(d) + "/x.ics", eventFile(d, kDay));
                      },
                      walkLimits(8, 2, 5000), "b", ical::Reason::tooManyFolders, ""},
        WalkBoundCase{"OutOfTime", [](const ScratchDir& r) { r.write("a/x.ics", eventFile("Late", kDay)); },
                      walkLimits(8, 100, 0), "", ical::Reason::walkTimeLimit, ""},
        WalkBoundCase{"KernelFileSystem", [](const ScratchDir& r) { r.symlink("/proc", "proc"); },
                      walkLimits(8, 100, 5000), "proc", ical::Reason::systemFileSystem, "proc"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ColourFileCase {
  const char* name;
  // Contents of cal/color; nullopt writes no file.
  std::optional<std::string> file;
  // Expected bytes, red, green, blue, alpha; nullopt expects no colour.
  std::optional<std::vector<int>> bytes;
};

class IcalColourFile : public ::testing::TestWithParam<ColourFileCase> {};

TEST_P(IcalColourFile, GivesTheCalendarsColour) {
  ScratchDir root;
  // Without a file the calendar has no colour source at all.
  if (GetParam().file) root.write("cal/color", *GetParam().file);
  root.write("cal/a.ics", eventFile("A", kDay));
  IcalStore store(root.path());
  const auto events = june10(store);
  ASSERT_EQ(events.size(), 1u);
  const auto components = events[0]->calendar()->colorComponents();
  // Colour must be present exactly when bytes are expected.
  ASSERT_EQ(components.has_value(), GetParam().bytes.has_value());
  if (!components) return;
  // Always four components, with alpha included even when the file gives only six hex digits.
  ASSERT_EQ(components->size(), 4u);
  // Truncation, not rounding, so each component must scale back to exactly its byte.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(static_cast<int>(std::trunc((*components)[i] * 255)), (*GetParam().bytes)[i]);
}

// Six hex digits get alpha 255; eight carry their own alpha, and lower-case digits are accepted; a
// colour name, an empty file or a missing file gives no colour.
INSTANTIATE_TEST_SUITE_P(IcalLayout, IcalColourFile,
                         ::testing::Values(ColourFileCase{"HexWithLineFeed", "#1E90FF\n", std::vector<int>{0x1E, 0x90, 0xFF, 255}},
                                           ColourFileCase{"HexWithAlpha", "#1e90ff80", std::vector<int>{0x1E, 0x90, 0xFF, 0x80}},
                                           ColourFileCase{"Malformed", "dodgerblue\n", std::nullopt},
                                           ColourFileCase{"Empty", "", std::nullopt},
                                           ColourFileCase{"Missing", std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcalLayout, HiddenAndForeignEntriesAreSkipped) {
  ScratchDir root;
  root.write("cal/good.ics", eventFile("Good", kDay));
  // Dot-named folders, dot-named files, and dot-named folders inside a calendar are all skipped.
  root.write(".hidden/a.ics", eventFile("Hidden calendar", kDay));
  root.write(".secret.ics", eventFile("Hidden file", kDay));
  root.write("cal/.draft.ics", eventFile("Draft", kDay));
  // Only files ending in .ics are read, even when their text is a valid calendar.
  root.write("cal/notes.txt", eventFile("Not ics", kDay));
  root.write("cal/.hidden/deep.ics", eventFile("Hidden below", kDay));
  // A folder whose name ends in .ics is not read as a file.
  root.directory("cal/folder.ics");
  // Opening a FIFO for reading blocks until a writer appears, so the test would hang if the store
  // opened these.
  ASSERT_EQ(mkfifo(root.path("cal/pipe.ics").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(root.path("pipe.ics").c_str(), 0644), 0);
  IcalStore store(root.path());
  EXPECT_EQ(listing(june10(store)), (Listing{{"cal", "Good"}}));
}

TEST(IcalLayout, SymbolicLinksAreFollowedWithoutLooping) {
  ScratchDir root;
  ScratchDir elsewhere;
  elsewhere.write("shared/a.ics", eventFile("Linked calendar", kDay));
  elsewhere.write("b.ics", eventFile("Linked file", "20250610T100000Z"));
  root.write("cal/own.ics", eventFile("Own", "20250610T110000Z"));
  fs::create_directory_symlink(elsewhere.path("shared"), root.path("linked"));
  fs::create_symlink(elsewhere.path("b.ics"), root.path("cal/link.ics"));
  // A link to itself: walking it must end rather than loop.
  fs::create_symlink(root.path("loop"), root.path("loop"));
  // A dangling link named .ics is skipped without stopping the walk.
  fs::create_symlink(root.path("missing"), root.path("dangling.ics"));
  // A link back up to the root: followed naively, it would recurse forever.
  fs::create_directory_symlink(root.path(), root.path("cal/up"));
  IcalStore store(root.path());
  // The linked file joins calendar "cal", and the linked folder becomes a calendar named after the
  // link, "linked".
  EXPECT_EQ(listing(june10(store)), (Listing{{"cal", "Linked file"}, {"cal", "Own"}, {"linked", "Linked calendar"}}));
}

TEST(IcalOrder, CalendarsByTitleThenNameFilesByNameThenStart) {
  ScratchDir root;
  root.write("b-dir/displayname", "Alpha");
  root.write("b-dir/2.ics", eventFile("Early", "20250610T080000Z"));
  root.write("b-dir/1.ics", eventFile("Late", "20250610T100000Z") );
  root.write("a-dir/displayname", "Beta");
  root.write("a-dir/1.ics", eventFile("Beta event", "20250610T070000Z"));
  // A root file named "Alpha" too, holding two events in reverse start order.
  root.write("c.ics", calendarText(eventText("UID:x\r\nSUMMARY:Second\r\nDTSTART:20250610T120000Z\r\n") +
                                   eventText("UID:y\r\nSUMMARY:First\r\nDTSTART:20250610T060000Z\r\n"),
                                   "X-WR-CALNAME:Alpha\r\n"));
  IcalStore store(root.path());
  // b-dir and c.ics share the title "Alpha", so name order puts b-dir first; inside b-dir, 1.ics
  // comes before 2.ics whatever the starts; inside c.ics, events follow start times.
  EXPECT_EQ(listing(june10(store)), (Listing{{"Alpha", "Late"},
                                             {"Alpha", "Early"},
                                             {"Alpha", "First"},
                                             {"Alpha", "Second"},
                                             {"Beta", "Beta event"}}));
}

TEST(IcalOrder, ThreadsReadingManyFilesKeepTheirOrder) {
  ScratchDir root;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // Zero-padded names make name order equal numeric order, so event i must sit at index i.
    std::snprintf(name, sizeof name, "cal/%04d.ics", i);
    root.write(name, eventFile("E" + std::to_string(i), kDay));
  }
  IcalStore store(root.path());
  const auto events = june10(store);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kFiles));
  // Files are read on several threads, but the results must keep the walk's order.
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(events[i]->title(), "E" + std::to_string(i));
}

// Every way of reading gives the same answer: the ring or plain reads, many
// threads or the calling one alone, with files of every size and kind.
TEST(IcalReadingThreads, EveryWayOfReadingGivesTheSameAnswer) {
  ScratchDir root;
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    std::string text;
    // Five kinds in turn: an event on the day, one long before, a daily series reaching the day,
    // one with a description over 70000 bytes, and one sharing its UID with every fifth file.
    switch (i % 5) {
      case 0: text = eventFile("Near " + n, kDay); break;
      case 1: text = eventFile("Far " + n, "20240101T090000Z"); break;
      case 2: text = eventFile("Daily " + n, "20250101T080000Z", "RRULE:FREQ=DAILY\r\n"); break;
      case 3: text = eventFile("Big " + n, kDay, "DESCRIPTION:" + std::string(70000 + i, 'd') + "\r\n"); break;
      // 80 files share this UID, so all their identifiers carry a path suffix.
      case 4: text = calendarText(eventText("UID:shared@test\r\nSUMMARY:Shared " + n + "\r\nDTSTART:" + kDay + "\r\n"));
    }
    root.write("cal" + std::to_string(i % 7) + "/" + n + ".ics", text);
  }
  // Mode 0000 makes the file unreadable for an unprivileged user; every reading mode must treat it
  // the same.
  root.write("cal0/unreadable.ics", eventFile("Unreadable", kDay), 0000);
  std::vector<std::string> answers;
  // Four reader option sets; each must give the same listing, byte for byte.
  for (const ical::ReaderOptions options : {ical::ReaderOptions{true, 0}, ical::ReaderOptions{false, 0},
                                            ical::ReaderOptions{true, 1}, ical::ReaderOptions{false, 1}}) {
    IcalStore store(std::vector<fs::path>{root.path()}, options);
    std::string answer;
    for (const auto& e : june10(store))
      answer += e->calendarItemIdentifier().value_or("") + " " + e->title().value_or("") + " " +
                iso(*e->startDate()) + "\n";
    answers.push_back(answer);
  }
  // Near, Daily, Big and Shared each give 80 events on the day, 320 in all, so more than 300 lines
  // shows the files were really read.
  EXPECT_GT(std::count(answers[0].begin(), answers[0].end(), '\n'), 300);
  // The index in the message shows which option set differed.
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], answers[0]) << i;
}

// Descriptors that run out once reading has begun (the count at the start
// was wrong, or something else took them): what could not be opened beside
// the others is read alone at the end, and when the walk itself is short,
// the readers give back what they hold; nothing is lost either way.
TEST(IcalReadingThreads, NoFileIsLostForWantOfDescriptors) {
  ScratchDir root;
  constexpr int kFiles = 1200;
  for (int i = 0; i < kFiles; ++i) root.write("cal/" + std::to_string(i) + ".ics", eventFile("E" + std::to_string(i), kDay));
  // The queried day, given straight to the readers without a store.
  const ical::Window window{at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")};
  auto read = [&](ical::Reader& reader, int from, int to) {
    // Each file is added with a zero first argument and a null second one, so only its path tells
    // the reader what to read.
    for (int i = from; i < to; ++i) reader.add(0, nullptr, root.path("cal/" + std::to_string(i) + ".ics").string());
  };
  auto listed = [](ical::Reader& reader) {
    std::size_t n = 0;
    for (const auto& r : reader.results()) n += r.contents.occurrences.size();
    return n;
  };
  // A child process, so the lowered descriptor limit never affects the test runner.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The calling thread alone reads a good part before the walk is short.
    ical::Reader relieved(window, ical::ReaderOptions{true, 1, false});
    // All but the last 100 files are read before relieve() and the rest after, so reading must go
    // on once the readers have given back their descriptors.
    read(relieved, 0, kFiles - 100);
    relieved.relieve();
    read(relieved, kFiles - 100, kFiles);
    // finish() is called before results(), so each check counts only after reading has completed.
    relieved.finish();
    // Each failure has its own exit code, so the parent's status tells which check failed.
    if (listed(relieved) != kFiles) _exit(1);
    // Threads with rings, and one descriptor number left for all of them.
    ical::Reader reader(window, ical::ReaderOptions{true, 4, false});
    int highest = 0;
    // Finds the highest open descriptor by probing each number with F_GETFD.
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A soft limit of highest + 2 leaves exactly one free descriptor number, highest + 1.
    limit.rlim_cur = static_cast<rlim_t>(highest + 2);
    // Exit code 2 means the limit could not be lowered.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    read(reader, 0, 200);
    reader.finish();
    // All 200 files must be listed even though almost no descriptors are left.
    _exit(listed(reader) == 200 ? 0 : 3);
  }
  int status = 0;
  // Retries the wait when a signal interrupts it, so status is only read once the child has really
  // ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Runs `body` in a child process as user nobody; its exit code, or -1.
int asNobody(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Supplementary groups and group go before the user id, since once the user is changed the
    // process may no longer change them; exit 200 means the switch failed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
    // The body's result becomes the exit code, so it must fit in 0 to 255.
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct StatusCase {
  const char* name;
  // Paths below the scratch directory.
  std::vector<std::string> roots;  // below the scratch directory; "" stands for an empty root
  // Expected authorization status.
  std::int64_t status;
};

class IcalAuthorization : public ::testing::TestWithParam<StatusCase> {};

TEST_P(IcalAuthorization, FollowsTheRootsState) {
  ScratchDir base;
  base.write("file.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  base.directory("calendars");
  ASSERT_EQ(mkfifo(base.path("fifo").c_str(), 0644), 0);
  std::vector<fs::path> roots;
  // An empty string passes an empty path rather than the scratch directory itself.
  for (const auto& r : GetParam().roots) roots.push_back(r.empty() ? fs::path() : base.path(r));
  IcalStore store(roots);
  EXPECT_EQ(store.authorizationStatusForEntityType(EntityType::event), GetParam().status);
}

// A readable directory or file grants full access; missing, empty or nested-under-a-file roots, or
// none at all, are not determined; a FIFO is denied; one good root among bad ones is enough.
INSTANTIATE_TEST_SUITE_P(IcalStore, IcalAuthorization,
    ::testing::Values(
        StatusCase{"ReadableDirectoryIsAuthorized", {"calendars"}, authorization::kFullAccess},
        StatusCase{"ReadableFileIsAuthorized", {"file.ics"}, authorization::kFullAccess},
        StatusCase{"MissingRootIsNotDetermined", {"nothing"}, authorization::kNotDetermined},
        StatusCase{"RootBelowAFileIsNotDetermined", {"file.ics/calendars"}, authorization::kNotDetermined},
        StatusCase{"NoRootAtAllIsNotDetermined", {}, authorization::kNotDetermined},
        StatusCase{"EmptyRootIsNotDetermined", {""}, authorization::kNotDetermined},
        StatusCase{"NeitherFileNorDirectoryIsDenied", {"fifo"}, authorization::kDenied},
        StatusCase{"OneReadableRootOfSeveralIsEnough", {"nothing", "fifo", "calendars"}, authorization::kFullAccess},
        StatusCase{"SeveralMissingRootsAreNotDetermined", {"nothing", "none"}, authorization::kNotDetermined}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcalAccess, UnreadableRootIsDeniedAndListsNothing) {
  ScratchDir base;
  base.write("calendars/cal/a.ics", eventFile("A", kDay));
  // Mode 0000 on the root folder; a root user would read it anyway, so the check then runs as an
  // unprivileged user.
  chmod(base.path("calendars").c_str(), 0000);
  const auto root = base.path("calendars");
  auto check = [&] {
    IcalStore store(root);
    if (store.authorizationStatusForEntityType(EntityType::event) != authorization::kDenied) return 1;
    return june10(store).empty() ? 0 : 2;
  };
  // check returns 0 on success, 1 for a wrong status and 2 when events were still listed.
  const int result = geteuid() == 0 ? asNobody(check) : check();
  // 200 is asNobody's code for a failed user switch.
  if (result == 200) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_EQ(result, 0);
}

TEST(IcalFaults, UnreadableFileIsSkippedAndTheOthersListed) {
  ScratchDir root;
  root.write("cal/a-good.ics", eventFile("Good", kDay));
  root.write("cal/b-secret.ics", eventFile("Secret", kDay));
  root.write("cal/c-good.ics", eventFile("Also good", kDay));
  // The middle file turns unreadable; the files on either side must still be listed in order.
  chmod(root.path("cal/b-secret.ics").c_str(), 0000);
  auto check = [&] {
    IcalStore store(root.path());
    // Converted to int so the same lambda serves as asNobody's body, whose result becomes an exit
    // code.
    return static_cast<int>(listing(june10(store)) == Listing{{"cal", "Good"}, {"cal", "Also good"}} ? 0 : 1);
  };
  const int result = geteuid() == 0 ? asNobody(check) : check();
  if (result == 200) GTEST_SKIP() << "cannot become an unprivileged user here";
  EXPECT_EQ(result, 0);
}

TEST(IcalFaults, MalformedFilesAreSkippedQuietly) {
  ScratchDir root;
  root.write("cal/1.ics", "END:VCALENDAR\r\nEND:VEVENT\r\n");  // libical complains about this one
  root.write("cal/2.ics", "");
  root.write("cal/3.ics", std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11));
  // A well-formed frame around a bad start time and an unclosed quoted parameter.
  root.write("cal/4.ics", calendarText(eventText("UID:q\r\nDTSTART:tomorrow\r\nX-THING;BAD-PARAM=\"x:y\r\n")));
  root.write("cal/5.ics", eventFile("Good", kDay));
  // Truncated in the middle of a value, with no closing lines.
  root.write("cal/6.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2025");
  IcalStore store(root.path());
  ::testing::internal::CaptureStderr();
  const auto events = june10(store);
  // Stderr is captured around the query, where the files are read, so any message printed during
  // parsing would show here.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(listing(events), (Listing{{"cal", "Good"}}));
  // Skipping must print nothing.
  EXPECT_EQ(err, "");
}

TEST(IcalTexts, IllFormedUtf8BecomesReplacementCharacters) {
  ScratchDir root;
  // A byte that cannot start valid UTF-8, both in the folder name and in the summary.
  root.write("caf\xE9/a.ics", eventFile("Caf\xE9", kDay, "LOCATION:ok\r\n"));
  IcalStore store(root.path());
  const auto events = june10(store);
  ASSERT_EQ(events.size(), 1u);
  // That byte becomes the replacement character, while the text around it is kept.
  EXPECT_EQ(events[0]->title(), "Caf\xEF\xBF\xBD");
  EXPECT_EQ(events[0]->calendar()->title(), "caf\xEF\xBF\xBD");
  EXPECT_EQ(events[0]->location(), "ok");
}

TEST(IcalProperties, EveryInstanceCarriesTheUidAndOutlivesTheStore) {
  ScratchDir root;
  root.write("cal/a.ics", calendarText(eventText("UID:series@test\r\nSUMMARY:Daily\r\nDTSTART:20250609T090000Z\r\n"
                                                 "DTEND:20250609T100000Z\r\nRRULE:FREQ=DAILY\r\n"
                                                 "DESCRIPTION:Join https://meet.google.com/abc-defg-hij\r\n")));
  // Declared outside the block so the events are used after the store has been destroyed.
  EventList events;
  {
    IcalStore store(root.path());
    auto predicate =
        store.predicateForEventsWithStartDate(at("2025-06-09T00:00:00Z"), at("2025-06-12T00:00:00Z"));
    events = store.eventsMatchingPredicate(*predicate);
  }
  // The daily series from 9 June gives three instances in a window from 9 to 12 June.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) {
    EXPECT_EQ(e->calendarItemIdentifier(), "series@test");
    EXPECT_EQ(e->notes(), "Join https://meet.google.com/abc-defg-hij");
    EXPECT_FALSE(e->isAllDay());
    // DTEND minus DTSTART is one hour, 3600 seconds, for each instance.
    EXPECT_EQ(*e->endDate() - *e->startDate(), 3600);
    EXPECT_FALSE(e->location());
    EXPECT_FALSE(e->URL());
    ASSERT_NE(e->calendar(), nullptr);
    EXPECT_EQ(e->calendar()->title(), "cal");
  }
  // Instances come in start order, so the third is 11 June.
  EXPECT_EQ(iso(*events[2]->startDate()), "2025-06-11T09:00:00Z");
}

struct EmptyWindowCase {
  const char* name;
  double start;
  double end;
};

class IcalEmptyWindow : public ::testing::TestWithParam<EmptyWindowCase> {};

TEST_P(IcalEmptyWindow, HoldsNoEvents) {
  ScratchDir root;
  // An hourly series from 2020 has instances in any real window, so an empty result comes from the
  // window itself.
  root.write("cal/a.ics", calendarText(eventText("UID:a\r\nDTSTART:20200101T090000Z\r\nRRULE:FREQ=HOURLY\r\n")));
  IcalStore store(root.path());
  auto predicate = store.predicateForEventsWithStartDate(GetParam().start, GetParam().end);
  EXPECT_TRUE(store.eventsMatchingPredicate(*predicate).empty());
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
// Instant of kDay, in seconds since the Unix epoch.
const double kJune = 1749546000;  // 2025-06-10T09:00:00Z

// Equal or reversed bounds, an infinite start, and NaN at either end each give no events.
INSTANTIATE_TEST_SUITE_P(IcalWindow, IcalEmptyWindow,
                         ::testing::Values(EmptyWindowCase{"EndEqualsStart", kJune, kJune},
                                           EmptyWindowCase{"EndBeforeStart", kJune, kJune - 7200},
                                           EmptyWindowCase{"InfiniteStart", -kInf, kJune},
                                           EmptyWindowCase{"NanEnd", kJune, kNan},
                                           EmptyWindowCase{"NanStart", kNan, kJune}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcalWindow, LongerThanFourYearsKeepsItsFirstFourYears) {
  ScratchDir root;
  root.write("cal/a.ics", calendarText(eventText("UID:a\r\nDTSTART:20200101T120000Z\r\nRRULE:FREQ=DAILY\r\n")));
  IcalStore store(root.path());
  StoreReport report;
  store.setReport(&report);
  const auto cutNoted = [&] {
    return std::any_of(report.notes.begin(), report.notes.end(),
                       [](const auto& n) { return n.note.reason == ical::Reason::windowCut; });
  };
  const Instant from = at("2025-01-01T00:00:00Z");
  // A ten-year end and an infinite end are both cut.
  for (const Instant end : {from + 10 * 365.25 * 86400, kInf}) {
    auto predicate = store.predicateForEventsWithStartDate(from, end);
    const auto events = store.eventsMatchingPredicate(*predicate);
    // 1461 days is four years from 2025 including leap day 2028, so the last daily instance falls
    // on 31 December 2028.
    ASSERT_EQ(events.size(), 1461u) << end;
    EXPECT_EQ(iso(*events.back()->startDate()), "2028-12-31T12:00:00Z");
    EXPECT_TRUE(cutNoted()) << end;
  }
  // A one-day query runs against the same report.
  store.eventsMatchingPredicate(*store.predicateForEventsWithStartDate(from, from + 86400));
  // The earlier windowCut note is no longer there after the short query.
  EXPECT_FALSE(cutNoted());
}

TEST(IcalRequests, CompleteOnceOnAnotherThreadWithoutGranting) {
  ScratchDir root;
  std::atomic<int> calls{0};
  std::atomic<bool> granted{true};
  std::atomic<bool> otherThread{false};
  // Each flag starts at the opposite of its expected value, so a completion that never ran fails
  // the checks.
  std::atomic<bool> error{true};
  const auto caller = std::this_thread::get_id();
  {
    IcalStore store(root.path());
    auto completion = [&](bool g, const std::optional<StoreError>& e) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still running when the store goes
      granted = g;
      error = e.has_value();
      otherThread = std::this_thread::get_id() != caller;
      ++calls;
    };
    // Both request forms take the same completion and each must call it once.
    store.requestFullAccessToEvents(completion);
    store.requestAccessToEntityType(EntityType::event, completion);
  }
  // Checked right after the store's scope ends, so both completions, each sleeping 20 ms, must
  // have run before the store's destruction finished.
  EXPECT_EQ(calls, 2);
  // No access is granted and no error is reported, and the completion runs off the caller's
  // thread.
  EXPECT_FALSE(granted);
  EXPECT_FALSE(error);
  EXPECT_TRUE(otherThread);
}

TEST(IcalRequests, ChangeNothing) {
  ScratchDir base;
  // The root directory does not exist.
  IcalStore store(base.path("calendars"));
  store.requestFullAccessToEvents([](bool, const std::optional<StoreError>&) {});
  EXPECT_EQ(store.authorizationStatusForEntityType(EntityType::event), authorization::kNotDetermined);
  // Requesting access neither creates the root nor changes the status.
  EXPECT_FALSE(fs::exists(base.path("calendars")));
}

TEST(IcalVersion, AnswersAsFourteenPointZero) {
  // No calendar root is needed for the version answer.
  IcalStore store("/nonexistent");
  EXPECT_TRUE(store.isOperatingSystemAtLeast(14, 0, 0));
  EXPECT_TRUE(store.isOperatingSystemAtLeast(13, 5, 1));
  EXPECT_FALSE(store.isOperatingSystemAtLeast(14, 0, 1));
  EXPECT_FALSE(store.isOperatingSystemAtLeast(15, 0, 0));
}

struct RootCase {
  const char* name;
  const char* calpeek;
  const char* xdg;
  const char* home;
  std::vector<std::string> roots;
};

class IcalRootsFromEnvironment : public ::testing::TestWithParam<RootCase> {};

TEST_P(IcalRootsFromEnvironment, AreTheOwnVariableElseTheUsualPlaces) {
  const auto& c = GetParam();
  std::vector<std::string> roots;
  // Arguments stand for calpeek's own variable, the XDG data home and the home directory, with
  // nullptr for an unset variable.
  for (const auto& r : calendarRoots(c.calpeek, c.xdg, c.home)) roots.push_back(r.string());
  EXPECT_EQ(roots, c.roots);
}

// The own variable wins and splits on colons, dropping empty entries but keeping relative ones;
// empty counts as unset; otherwise an absolute XDG data home, or the home's .local/share, gives
// "calendars", with the home's .calendars added when a home is known.
INSTANTIATE_TEST_SUITE_P(IcalStore, IcalRootsFromEnvironment,
    ::testing::Values(RootCase{"OwnVariableFirst", "/cals", "/xdg", "/home/u", {"/cals"}},
                      RootCase{"SeveralRootsAsInPath", "/a:relative/b::/c.ics:", "/xdg", "/home/u",
                               {"/a", "relative/b", "/c.ics"}},
                      RootCase{"EmptyOwnVariableIsUnset", "", "/xdg", "/home/u", {"/xdg/calendars", "/home/u/.calendars"}},
                      RootCase{"XdgDataHome", nullptr, "/xdg", "/home/u", {"/xdg/calendars", "/home/u/.calendars"}},
                      RootCase{"RelativeXdgDataHomeIsIgnored", nullptr, "xdg", "/home/u",
                               {"/home/u/.local/share/calendars", "/home/u/.calendars"}},
                      RootCase{"Home", nullptr, nullptr, "/home/u", {"/home/u/.local/share/calendars", "/home/u/.calendars"}},
                      RootCase{"XdgWithoutHome", nullptr, "/xdg", "", {"/xdg/calendars"}},
                      RootCase{"Nothing", nullptr, "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calpeek
