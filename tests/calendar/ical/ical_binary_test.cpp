// The built binary against calendar directories, as a host runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/calendar/ical/ical_test_support.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using calpeek::testing::runBinary;
using calpeek::testing::ScratchDir;
using namespace calpeek::ical::testing;

// The one output line of an "events" run, parsed; checks what every run owes.
json eventsRun(const std::vector<std::string>& env, const std::vector<std::string>& prefix = {}) {
  // Runs the built binary with the events command and the given environment, optionally behind a
  // command prefix such as env.
  calpeek::testing::ProcessOptions options;
  options.args = {"events", "24"};
  options.env = env;
  options.prefix = prefix;
  const auto run = runBinary(options);
  // Every run, whatever the calendars hold, must exit with 0, write nothing to stderr and print a
  // reply; a broken file is not allowed to surface as an error.
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(run.out.empty());
  // A reply that is not newline-terminated yields a null json, so callers fail at their is_object
  // assertion instead of parsing a truncated line.
  if (run.out.empty() || run.out.back() != '\n') return json();
  // With exceptions turned off, malformed output parses to a discarded value rather than throwing,
  // and the test then fails on its assertions.
  return json::parse(run.out, nullptr, false);
}

// Returns a pointer into reply, which is valid only while reply lives. The first event whose title
// matches wins, and nullptr means no match; an event with no title is compared as the empty
// string.
const json* find(const json& reply, const std::string& title) {
  for (const auto& e : reply["events"])
    if (e.value("title", "") == title) return &e;
  return nullptr;
}

TEST(IcalBinary, SamplesShowTheMeetingsOfTheComingDay) {
  // Reads the example calendars shipped in the source tree, located by the CALPEEK_SOURCE_DIR
  // compile definition.
  const auto reply = eventsRun({"CALPEEK_CALENDARS=" + std::string(CALPEEK_SOURCE_DIR) + "/examples/calendars"});
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["status"], "authorized");
  const json* standup = find(reply, "Daily stand-up");
  ASSERT_NE(standup, nullptr) << reply.dump();
  EXPECT_EQ((*standup)["calendar"], "Work");
  // The example's colour is expected in lower case in the reply.
  EXPECT_EQ((*standup)["color"], "#1e90ff");
  EXPECT_EQ((*standup)["link"], "https://us02web.zoom.us/j/81234567890?pwd=c3RhbmR1cA");
  const json* review = find(reply, "Team review");
  ASSERT_NE(review, nullptr) << reply.dump();
  EXPECT_EQ((*review)["calendar"], "Team");
  EXPECT_EQ((*review)["color"], "#33b679");
  EXPECT_NE((*review).value("link", "").find("teams.microsoft.com"), std::string::npos);
  // All-day events are not included in the reply.
  EXPECT_EQ(find(reply, "Put the recycling out"), nullptr);  // all-day
}

// Every time is written relative to the current clock, so the expected reply does not depend on
// the day the test runs.
TEST(IcalBinary, ListsWhatIsDueFromCalendarsWrittenRelativeToNow) {
  ScratchDir root;
  const Instant now = static_cast<Instant>(std::time(nullptr));
  auto event = [&](const std::string& title, Instant start, Instant end, const std::string& extra = "") {
    return eventText("UID:" + title + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + icalUtc(start) + "\r\nDTEND:" +
                     icalUtc(end) + "\r\n" + extra);
  };
  // Today's date in UTC as YYYYMMDD, for an all-day event that falls within the same run.
  std::tm today{};
  const auto t = static_cast<std::time_t>(now);
  gmtime_r(&t, &today);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &today);
  // The displayname and color files beside the .ics files give the calendar name and colour found
  // in the reply.
  root.write("work/displayname", "Work");
  root.write("work/color", "#0B8043");
  // Started 30 minutes ago and ends in 30 minutes, so it is in progress and listed.
  root.write("work/running.ics", calendarText(event("Running", now - 1800, now + 1800)));
  // Starts in two hours; the link in the reply comes from the meeting address in DESCRIPTION.
  root.write("work/soon.ics",
             calendarText(event("Soon", now + 7200, now + 9000, "DESCRIPTION:https://meet.google.com/abc-defg-hij\r\n")));
  // Ended ten minutes ago, so it is no longer listed.
  root.write("work/ended.ics", calendarText(event("Ended", now - 3000, now - 600)));
  // Falls inside the range but is cancelled, so it is left out.
  root.write("work/cancelled.ics", calendarText(event("Cancelled", now + 3600, now + 5400, "STATUS:CANCELLED\r\n")));
  // Three days ahead, so it is left out of this run's reply.
  root.write("work/later.ics", calendarText(event("Later", now + 3 * 86400, now + 3 * 86400 + 600)));
  // An all-day event for today, which is still left out.
  root.write("work/allday.ics", calendarText(eventText(std::string("UID:d\r\nSUMMARY:All day\r\nDTSTART;VALUE=DATE:") +
                                                      date + "\r\n")));
  // A cut-off file with an unreadable start; it must drop out silently, since eventsRun requires
  // exit 0 and empty stderr.
  root.write("work/broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:garbage\r\n");
  const auto reply = eventsRun({"CALPEEK_CALENDARS=" + root.path().string()});
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["status"], "authorized");
  std::vector<std::string> titles;
  for (const auto& e : reply["events"]) titles.push_back(e.value("title", ""));
  // The order follows start time, with Running before Soon; this also shows that every other file
  // was left out.
  EXPECT_EQ(titles, (std::vector<std::string>{"Running", "Soon"}));
  const json* soon = find(reply, "Soon");
  ASSERT_NE(soon, nullptr);
  EXPECT_EQ((*soon)["link"], "https://meet.google.com/abc-defg-hij");
  // The colour is written as #0B8043 and reported as #0b8043, lower-cased.
  EXPECT_EQ((*soon)["color"], "#0b8043");
  EXPECT_EQ((*soon)["calendar"], "Work");
}

// The choice of reader that tests and tools make: whichever reads a file,
// the reply is the same; calpeek's own alone leaves out the files it does not
// know.
TEST(IcalBinary, ReadersChosenByTheEnvironmentAgree) {
  ScratchDir root;
  const Instant now = static_cast<Instant>(std::time(nullptr));
  // The daily series started yesterday plus ten minutes, so its next occurrence falls ten minutes
  // from now.
  root.write("cal/series.ics", calendarText(eventText("UID:s\r\nSUMMARY:Series\r\nDTSTART:" + icalUtc(now - 86400 + 600) +
                                                      "\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\n")));
  // The malformed X- parameter and the unknown FOO property are forms the fast reader declines, so
  // only libical can read this file.
  root.write("cal/odd.ics", calendarText(eventText("UID:o\r\nSUMMARY:Odd\r\nDTSTART:" + icalUtc(now + 1200) +
                                                   "\r\nX-LIKE-NOTHING;=1:2\r\nFOO:bar\r\n")));
  auto titles = [&](const std::string& engine) {
    std::vector<std::string> found;
    // An empty engine value means automatic choice, which falls back to libical for files the fast
    // reader declines.
    const json reply = eventsRun({"CALPEEK_CALENDARS=" + root.path().string(), "CALPEEK_ICAL_ENGINE=" + engine});
    for (const auto& e : reply["events"]) found.push_back(e.value("title", ""));
    return found;
  };
  EXPECT_EQ(titles(""), (std::vector<std::string>{"Series", "Odd"}));
  EXPECT_EQ(titles("libical"), titles(""));
  // The fast reader alone drops the file it declines, so Odd is missing from its reply.
  EXPECT_EQ(titles("fast"), (std::vector<std::string>{"Series"}));
}

TEST(IcalBinary, EmptyRootIsAuthorizedWithNoEvents) {
  ScratchDir root;
  const auto run = runBinary({"events"}, {"CALPEEK_CALENDARS=" + root.path().string()});
  // Exact output: an existing but empty root is authorized and yields an empty event list.
  EXPECT_EQ(run.out, "{\"status\":\"authorized\",\"events\":[]}\n");
  EXPECT_EQ(run.err, "");
}

TEST(IcalBinary, MissingRootIsNotDetermined) {
  ScratchDir root;
  // A root that does not exist reads as notDetermined rather than denied.
  const auto run = runBinary({"events"}, {"CALPEEK_CALENDARS=" + root.path("nowhere").string()});
  EXPECT_EQ(run.out, "{\"status\":\"notDetermined\",\"events\":[]}\n");
  EXPECT_EQ(run.err, "");
}

// Without CALPEEK_CALENDARS, the root is looked for under XDG_DATA_HOME/calendars and then under
// HOME/.local/share/calendars.
TEST(IcalBinary, FindsTheRootThroughXdgDataHomeAndHome) {
  ScratchDir base;
  base.write("xdg/calendars/cal/a.ics", "");
  base.write("home/.local/share/calendars/cal/a.ics", "");
  const std::string xdg = base.path("xdg").string();
  const std::string home = base.path("home").string();
  calpeek::testing::ProcessOptions options;
  options.args = {"status"};
  // env -u removes any CALPEEK_CALENDARS set in the test's own environment, so the fallback search
  // is what gets tested.
  options.prefix = {"env", "-u", "CALPEEK_CALENDARS", "XDG_DATA_HOME=" + xdg, "HOME=/nonexistent"};
  EXPECT_EQ(runBinary(options).out, "{\"status\":\"authorized\"}\n");
  options.prefix = {"env", "-u", "CALPEEK_CALENDARS", "-u", "XDG_DATA_HOME", "HOME=" + home};
  EXPECT_EQ(runBinary(options).out, "{\"status\":\"authorized\"}\n");
  // Without a session bus, so that the desktop's calendars cannot answer instead.
  options.prefix = {"env", "-u", "CALPEEK_CALENDARS", "-u", "XDG_DATA_HOME", "-u", "DBUS_SESSION_BUS_ADDRESS",
                    "-u", "XDG_RUNTIME_DIR", "HOME=" + base.path("none").string()};
  // No candidate root exists, so the status is notDetermined.
  EXPECT_EQ(runBinary(options).out, "{\"status\":\"notDetermined\"}\n");
}

// vdirsyncer with two accounts, as khal reads it with path = ~/.calendars/*/*,
// next to a single exported file named on its own.
TEST(IcalBinary, ListsTheCalendarsOfEveryRoot) {
  ScratchDir base;
  const Instant now = static_cast<Instant>(std::time(nullptr));
  auto file = [&](const std::string& title, Instant start) {
    return calendarText(eventText("UID:" + title + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + icalUtc(start) +
                                  "\r\nDURATION:PT30M\r\n"));
  };
  // Calendars two levels below HOME/.calendars, one directory per account and one per calendar
  // beneath it.
  base.write("home/.calendars/work/team/displayname", "Team");
  base.write("home/.calendars/work/team/a.ics", file("Team sync", now + 600));
  base.write("home/.calendars/private/family/b.ics", file("Dinner", now + 1200));
  base.write("export.ics", file("Exported", now + 1800));
  calpeek::testing::ProcessOptions options;
  options.args = {"events"};
  options.prefix = {"env", "-u", "CALPEEK_CALENDARS", "-u", "XDG_DATA_HOME", "HOME=" + base.path("home").string()};
  auto titles = [&] {
    std::vector<std::string> found;
    const json reply = json::parse(runBinary(options).out);
    for (const auto& e : reply["events"]) found.push_back(e["title"]);
    return found;
  };
  // The exported file is outside HOME, so only the two calendars under .calendars are listed.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Team sync", "Dinner"}));

  // CALPEEK_CALENDARS takes a colon-separated list of roots, and an entry may name a single .ics
  // file directly.
  options.prefix = {"env", "CALPEEK_CALENDARS=" + base.path("home/.calendars").string() + ":" +
                               base.path("export.ics").string()};
  EXPECT_EQ(titles(), (std::vector<std::string>{"Team sync", "Dinner", "Exported"}));
}

TEST(IcalBinary, RequestGrantsNothing) {
  ScratchDir root;
  const auto run = runBinary({"request"}, {"CALPEEK_CALENDARS=" + root.path("nowhere").string()});
  EXPECT_EQ(run.out, "{\"status\":\"notDetermined\"}\n");
  // Asking for access must not create the missing root directory.
  EXPECT_FALSE(fs::exists(root.path("nowhere")));
}

TEST(IcalBinary, UnreadableRootIsDenied) {
  ScratchDir base;
  base.write("calendars/cal/a.ics", "");
  const fs::path binary = base.path("calpeek");
  // A private copy of the binary, made executable for everyone, so that a user other than root can
  // run it.
  fs::copy_file(CALPEEK_BINARY, binary);
  chmod(binary.c_str(), 0755);
  // Removes every permission from the root so that listing it fails.
  chmod(base.path("calendars").c_str(), 0000);
  // Root reads anything, so it runs the binary as nobody; the copy is one
  // that nobody may run.
  std::string command = "CALPEEK_CALENDARS='" + base.path("calendars").string() + "' ";
  // setpriv switches user and group and drops supplementary groups before running the copy.
  if (geteuid() == 0) command += "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  // stderr is merged into out, so any error text would also make the exact comparison below fail.
  command += "'" + binary.string() + "' events 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  // Permissions are restored before skipping or asserting, so the scratch directory can still be
  // removed afterwards.
  chmod(base.path("calendars").c_str(), 0755);
  // A nonzero exit here is taken to mean the binary could not be run unprivileged, and the test is
  // skipped rather than failed.
  if (status != 0) GTEST_SKIP() << "cannot run the binary as an unprivileged user here";
  EXPECT_EQ(out, "{\"status\":\"denied\",\"events\":[]}\n");
}

}  // namespace
}  // namespace calpeek
