/*
 * Tests EdsStore by pointing it at a shell script that prints prepared wire records and then runs
 * a chosen command, so that crashes, hangs, garbage and malformed records can be staged. Each test
 * builds a store on a scratch directory, sets a session bus address, asks for a window and
 * compares the listed events and the per-source report. The script's arguments land in
 * helper.args, which shows both how the window was asked for and whether the helper ran at all.
 */
#include "calendar/eds/eds_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "calendar/eds/wire.h"
#include "tests/calendar/ical/ical_test_support.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

namespace fs = std::filesystem;
using namespace calpeek::ical::testing;
using testing::ScratchDir;
using State = DesktopReport::State;
using Clock = std::chrono::steady_clock;

// Sets one environment variable, or unsets it for a null value, and restores its earlier state on
// destruction, so that one case does not leak into the next.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a
  // literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// Short deadlines, so that a helper that hangs costs the test a second.
constexpr Deadlines kQuick{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                           std::chrono::milliseconds(300)};

// A stand-in for calpeek-eds: writes `records`, then runs `then` (shell).
std::string fakeHelper(const ScratchDir& dir, const std::vector<eds::Fields>& records, const std::string& then) {
  std::string out;
  for (const auto& r : records) eds::appendRecord(out, r);
  dir.write("helper.out", out);
  // The script records its arguments next to itself, prints helper.out and then runs `then`; "$0"
  // ties both file names to the script's own path.
  const auto path = dir.write("helper",
                              "#!/bin/sh\n"
                              "echo \"$@\" > \"$0.args\"\n"
                              "cat \"$0.out\"\n" +
                                  then + "\n",
                              0755);
  return path.string();
}

std::string calendarOf(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string body;
  // Every event lasts an hour and uses its UID as its summary, so its title equals its UID.
  for (const auto& [uid, start] : events)
    body += eventText("UID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\n");
  return calendarText(body);
}

eds::Fields source(const std::string& uid, const std::string& title, bool enabled = true, bool selected = true) {
  // enabled and selected are sent as "1" or "0" and default to a calendar that is both.
  return {"source", uid, title, "#1E90FF", enabled ? "1" : "0", selected ? "1" : "0", "local"};
}
// A calendar's result record: state "read", an empty detail and the iCalendar text.
eds::Fields read(const std::string& uid, const std::string& text) { return {"calendar", uid, "read", "", text}; }
const eds::Fields kAuthorized{"status", "authorized", ""};
const eds::Fields kEnd{"end"};

const std::string kWork = calendarOf({{"review", "20250610T090000Z"}, {"retro", "20250610T150000Z"}});
const std::string kHome = calendarOf({{"dentist", "20250610T120000Z"}});

// One listed event as its calendar's title and its identifier; PrintTo makes a failed comparison
// print these readably.
struct Listed {
  std::string calendar, id;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& l, std::ostream* os) { *os << l.calendar << ": " << l.id; }

struct HelperCase {
  const char* name;
  std::vector<eds::Fields> records;
  std::string then;  // what the helper does after writing them
  std::vector<Listed> listed;
  // Expected report entries, ordered by calendar title, the order the report is checked in.
  std::vector<std::pair<std::string, State>> sources;  // by title
};

TEST(EdsStore, ListsWhatTheHelperGaveWhateverBecameOfIt) {
  // Records without kEnd stand for a helper that never finished: whatever arrived whole still
  // counts, and a source left waiting shows as timed out or failed. The crash case starts a record
  // and then kills itself; the malformed case writes junk and then every record again, and that
  // second copy must not count. With no status record, or none that says authorized, nothing is
  // listed.
  const HelperCase cases[] = {
      {"calendars by title, events by start within each",
       {kAuthorized, source("w", "Work"), source("h", "Home"), read("w", kWork), read("h", kHome), kEnd},
       "",
       {{"Home", "dentist"}, {"Work", "review"}, {"Work", "retro"}},
       {{"Home", State::read}, {"Work", State::read}}},
      {"disabled and hidden calendars are not read",
       {kAuthorized, source("w", "Work"), source("o", "Off", false), source("n", "Hidden", true, false),
        read("w", kWork), kEnd},
       "",
       {{"Work", "review"}, {"Work", "retro"}},
       {{"Hidden", State::notSelected}, {"Off", State::disabled}, {"Work", State::read}}},
      {"a calendar that failed or timed out costs the others nothing",
       {kAuthorized, source("w", "Work"), source("s", "Stuck"), source("b", "Broken"), read("w", kWork),
        {"calendar", "s", "timedOut", "no answer within 4 s", ""},
        {"calendar", "b", "failed", "Failed to connect to \"Broken\": refused", ""}, kEnd},
       "",
       {{"Work", "review"}, {"Work", "retro"}},
       {{"Broken", State::failed}, {"Stuck", State::timedOut}, {"Work", State::read}}},
      {"a helper killed at the deadline keeps what it wrote",
       {kAuthorized, source("w", "Work"), source("s", "Stuck"), read("w", kWork)},
       "exec sleep 30",
       {{"Work", "review"}, {"Work", "retro"}},
       {{"Stuck", State::timedOut}, {"Work", State::read}}},
      {"a record cut short by a crash is dropped",
       {kAuthorized, source("w", "Work"), source("h", "Home"), read("w", kWork)},
       "printf '900:8:calendar,1:h,'; kill -SEGV $$",
       {{"Work", "review"}, {"Work", "retro"}},
       {{"Home", State::failed}, {"Work", State::read}}},
      {"nothing after a malformed record is believed",
       {kAuthorized, source("w", "Work"), read("w", kWork)},
       "printf 'x:junk,'; cat \"$0.out\"",
       {{"Work", "review"}, {"Work", "retro"}},
       {{"Work", State::read}}},
      {"the same UID in two calendars is told apart by its calendar",
       {kAuthorized, source("w", "Work"), source("h", "Home"), read("w", calendarOf({{"same", "20250610T090000Z"}})),
        read("h", calendarOf({{"same", "20250610T100000Z"}})), kEnd},
       "",
       {{"Home", "same#h"}, {"Work", "same#w"}},
       {{"Home", State::read}, {"Work", State::read}}},
      {"not determined: nothing is read",
       {{"status", "notDetermined", "the session bus has no calendar service"}, kEnd},
       "",
       {},
       {}},
      {"a helper that says nothing", {}, "exec sleep 30", {}, {}},
      {"a helper that writes garbage", {}, "head -c 3000 /dev/urandom", {}, {}},
  };
  // Any address lets the store start the helper; the script never connects to it.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  for (const auto& c : cases) {
    ScratchDir dir;
    EdsStore store(fakeHelper(dir, c.records, c.then), kQuick);
    DesktopReport report;
    store.setReport(&report);
    const auto began = Clock::now();
    const auto events =
        store.eventsMatchingPredicate(*store.predicateForEventsWithStartDate(at("2025-06-10T00:00:00Z"),
                                                                             at("2025-06-11T00:00:00Z")));
    // Cases whose script sleeps 30 s must return well within this bound, so passing shows the
    // store stopped waiting at its 300 ms deadlines.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(3)) << c.name;
    std::vector<Listed> listed;
    // Every listed event is expected to carry a calendar title and an identifier.
    for (const auto& e : events) listed.push_back({*e->calendar()->title(), *e->calendarItemIdentifier()});
    EXPECT_EQ(listed, c.listed) << c.name;
    std::vector<std::pair<std::string, State>> sources;
    for (const auto& s : report.sources) sources.emplace_back(s.title, s.state);
    EXPECT_EQ(sources, c.sources) << c.name;
  }
}

TEST(EdsStore, AsksForTheWindowWithAMarginAndPassesTheServicesWords) {
  ScratchDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EdsStore store(fakeHelper(dir,
                            {kAuthorized, source("w", "Work"), source("b", "Broken"), read("w", kWork),
                             {"calendar", "b", "failed", "Server said: 500", ""}, kEnd},
                            ""),
                 kQuick);
  DesktopReport report;
  store.setReport(&report);
  const auto events = store.eventsMatchingPredicate(
      *store.predicateForEventsWithStartDate(at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")));
  std::ifstream args(dir.path("helper.args"));
  std::string line;
  std::getline(args, line);
  // Two days each side, in whole seconds.
  EXPECT_EQ(line, "events 300 300 " + std::to_string(static_cast<long long>(at("2025-06-08T00:00:00Z"))) + " " +
                      std::to_string(static_cast<long long>(at("2025-06-13T00:00:00Z"))));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[0]->title(), "review");
  // "#1E90FF" ends in FF, so the third component scaled to 0..255 must round to 255.
  ASSERT_TRUE(events[0]->calendar()->colorComponents());
  EXPECT_EQ(std::lround((*events[0]->calendar()->colorComponents())[2] * 255), 0xff);
  ASSERT_EQ(report.sources.size(), 2u);
  // Sources come ordered by title: Broken first, with the service's message kept word for word,
  // then Work with its two events.
  EXPECT_EQ(report.sources[0].detail, "Server said: 500");
  EXPECT_EQ(report.sources[1].events, 2u);
}

TEST(EdsStore, StatusIsAuthorizedOnlyWhenTheServiceAnswers) {
  struct Case {
    const char* name;
    const char* bus;  // DBUS_SESSION_BUS_ADDRESS
    std::vector<eds::Fields> records;
    std::string then;
    std::int64_t status;
    bool helperRuns;
  };
  const Case cases[] = {
      {"the service answers", "unix:path=/x", {kAuthorized, kEnd}, "", authorization::kFullAccess, true},
      {"no calendar service", "unix:path=/x", {{"status", "notDetermined", "no service"}, kEnd}, "",
       authorization::kNotDetermined, true},
      {"the helper crashes", "unix:path=/x", {}, "kill -SEGV $$", authorization::kNotDetermined, true},
      {"the helper hangs", "unix:path=/x", {}, "exec sleep 30", authorization::kNotDetermined, true},
      {"no session bus: the helper is not started", nullptr, {kAuthorized, kEnd}, "",
       authorization::kNotDetermined, false},
  };
  ScratchDir runtime;  // an XDG_RUNTIME_DIR without a bus
  // Held for the whole loop, so the unset-address case cannot reach a bus under the host's own
  // runtime directory.
  ScopedEnv noRuntimeBus("XDG_RUNTIME_DIR", runtime.path().c_str());
  for (const auto& c : cases) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
    ScratchDir dir;
    EdsStore store(fakeHelper(dir, c.records, c.then), kQuick);
    const auto began = Clock::now();
    // Only a status record saying authorized gives full access; a crash, a hang and a missing
    // helper all read as not determined.
    EXPECT_EQ(store.authorizationStatusForEntityType(EntityType::event), c.status) << c.name;
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2)) << c.name;
    // Whether helper.args exists tells whether the store started the script at all.
    EXPECT_EQ(fs::exists(dir.path("helper.args")), c.helperRuns) << c.name;
  }
  // A helper path that does not exist reads as not determined rather than failing.
  EdsStore missing("/nonexistent/calpeek-eds", kQuick);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x");
  EXPECT_EQ(missing.authorizationStatusForEntityType(EntityType::event), authorization::kNotDetermined);
}

TEST(EdsStore, WindowsWithNothingInThemAskNobody) {
  ScratchDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EdsStore store(fakeHelper(dir, {kAuthorized, source("w", "Work"), read("w", kWork), kEnd}, ""), kQuick);
  const Instant start = at("2025-06-10T00:00:00Z");
  // An empty window, a reversed one and one ending at NaN are each answered empty without starting
  // the helper, as the missing helper.args then shows.
  for (const Instant end : {start, start - 1, std::nan("")})
    EXPECT_TRUE(store.eventsMatchingPredicate(*store.predicateForEventsWithStartDate(start, end)).empty());
  EXPECT_FALSE(fs::exists(dir.path("helper.args")));
}

}  // namespace
}  // namespace calpeek
