// Fault tests of the binary: output that cannot be written and calendar roots
// that fight back. Whatever happens, one line of valid JSON, exit status 0,
// nothing on standard error, every good event still listed, and the run ends
// within a generous time and memory limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hostile_calendars.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sanitizer runtimes reserve terabytes of address space, so an address-space
// limit would stop them before our code runs; and they run threads of their
// own (the leak check at exit), which a limit of one process forbids.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

constexpr const char* kMemoryLimit = "--as=1073741824";  // 1 GiB
constexpr const char* kHangGuardSeconds = "120";         // a hang, not a speed test
constexpr const char* kNobody = "65534";

// ---------------------------------------------------------------------------
// Running the binary.

using Output = testing::Stdout;
using Outcome = testing::ProcessResult;

Outcome spawn(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv,
              Output output = Output::pipe) {
  return testing::runCommand(command, extraEnv, output);
}

// True when the command runs and exits 0.
bool succeeds(const std::vector<std::string>& command) {
  return spawn(command, {}).exitStatus == 0;
}

// ---------------------------------------------------------------------------
// Calendar roots.

std::string timeText(std::time_t t, const char* format) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}
std::string icalTime(std::time_t t) { return timeText(t, "%Y%m%dT%H%M%SZ"); }
std::string isoTime(std::time_t t) { return timeText(t, "%Y-%m-%dT%H:%M:%SZ"); }

// A whole minute, so that the listing's text of it is exact.
std::time_t minuteFromNow(long minutes) { return (std::time(nullptr) / 60 + minutes) * 60; }

std::string vevent(const std::string& uid, const std::string& summary, std::time_t start,
                   std::time_t end, const std::string& extraLines = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" +
         icalTime(start) + "\r\nDTEND:" + icalTime(end) + "\r\nSUMMARY:" + summary + "\r\n" +
         extraLines + "END:VEVENT\r\n";
}

std::string vcalendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//calpeek//fault tests//EN\r\n" + body +
         "END:VCALENDAR\r\n";
}

// Folded as RFC 5545 asks: lines of at most 75 octets, continued after CRLF
// and a space.
std::string folded(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); i += 74) {
    if (i) out += "\r\n ";
    out += line.substr(i, 74);
  }
  return out + "\r\n";
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// An event that every run must still list.
struct Good {
  std::string uid;
  std::string title;
  std::time_t start;
  std::string link;  // expected "link", if any
};

Good goodEvent(const std::string& name, long startMinutes = 30) {
  return {"good-" + name + "@calpeek.test", "Good " + name, minuteFromNow(startMinutes), ""};
}

std::string goodCalendar(const Good& good) {
  return vcalendar(vevent(good.uid, good.title, good.start, good.start + 3600));
}

// An event behind a permission it lacks: listing it would show that the
// binary ran with more rights than the test claims.
std::string hiddenCalendar(const std::string& name) {
  const std::time_t start = minuteFromNow(20);
  return vcalendar(vevent("hidden-" + name + "@calpeek.test", "Hidden " + name, start, start + 3600));
}

// A fresh calendar root in a temporary directory that the unprivileged user
// can reach, with a copy of the binary that it can run.
class Root {
 public:
  Root() : scratch_("calpeek-faults") {
    if (scratch_.ok()) scratch_.directory("calendars");
  }

  bool ok() const { return scratch_.ok(); }
  fs::path path() const { return scratch_.path("calendars"); }
  fs::path base() const { return scratch_.path(); }

  fs::path directory(const fs::path& relative) { return scratch_.directory(relative); }
  // `relative` is beside the root, out of its reach.
  fs::path outside(const fs::path& relative, const std::string& content) { return scratch_.write(relative, content); }
  // `relative` is inside the root.
  fs::path file(const fs::path& relative, const std::string& content) {
    return scratch_.write(inside(relative), content);
  }
  void symlink(const fs::path& target, const fs::path& relative) { fs::create_symlink(target, path() / relative); }
  void setMode(const fs::path& relative, mode_t mode) { scratch_.setMode(inside(relative), mode); }

  // Kept open, or running, until the root goes.
  void hold(int fd) { held_.push_back(fd); }
  void adopt(pid_t child) { children_.push_back(child); }
  // A command the binary runs in, inside the limits.
  void wrapWith(std::vector<std::string> command) { wrapper_ = std::move(command); }
  const std::vector<std::string>& wrapper() const { return wrapper_; }

  // A directory for trees of many entries, on a memory file system where
  // there is one: thousands of folders cost seconds to remove from a disk.
  fs::path roomy() {
    if (roomy_.empty()) {
      std::string pattern = "/dev/shm/calpeek-faults-XXXXXX";
      roomy_ = mkdtemp(pattern.data()) ? fs::path(pattern) : directory("roomy");
    }
    return roomy_;
  }

  ~Root() {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    for (int fd : held_) close(fd);
    std::error_code ignored;
    if (!roomy_.empty()) fs::remove_all(roomy_, ignored);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // A copy of the binary that `nobody` can run, made on first use.
  std::string binaryForNobody() {
    const fs::path copy = scratch_.path("calpeek");
    if (!fs::exists(copy)) {
      fs::copy_file(CALPEEK_BINARY, copy);
      chmod(copy.c_str(), 0755);
    }
    return copy.string();
  }

 private:
  static fs::path inside(const fs::path& relative) { return fs::path("calendars") / relative; }

  testing::ScratchDir scratch_;
  std::vector<int> held_;
  std::vector<pid_t> children_;
  std::vector<std::string> wrapper_;
  fs::path roomy_;
};

// ---------------------------------------------------------------------------
// What every run must show.

struct Options {
  std::vector<std::string> args = {"events"};
  bool unprivileged = false;
  bool noThreads = false;  // at most one process or thread for the user
  int maxDescriptors = 0;  // a lower limit on open files, when set
  int leakedDescriptors = 0;  // left open for the binary, as a careless host would
  long memoryMiB = 0;         // a lower limit on address space than the usual one, when set
  Output output = Output::pipe;
  bool alone = false;  // too large to be read beside the other cases
};

// Options a root of its own needs: its case cannot share a root with others.
bool special(const Options& o) {
  return o.unprivileged || o.args.size() > 1 || o.noThreads || o.maxDescriptors || o.leakedDescriptors ||
         o.memoryMiB;
}

std::vector<std::string> commandFor(Root& root, const Options& options) {
  std::vector<std::string> command = {"timeout", "-s", "KILL", kHangGuardSeconds};
  if (!kSanitized)
    command.insert(command.end(), {"prlimit", options.memoryMiB ? "--as=" + std::to_string(options.memoryMiB << 20)
                                                                 : std::string(kMemoryLimit)});
  if (options.noThreads) command.insert(command.end(), {"prlimit", "--nproc=1"});
  if (options.maxDescriptors)
    command.insert(command.end(), {"prlimit", "--nofile=" + std::to_string(options.maxDescriptors)});
  command.insert(command.end(), root.wrapper().begin(), root.wrapper().end());
  if (options.unprivileged && geteuid() == 0) {
    command.insert(command.end(), {"setpriv", std::string("--reuid=") + kNobody,
                                   std::string("--regid=") + kNobody, "--clear-groups", "--"});
    command.push_back(root.binaryForNobody());
  } else {
    command.push_back(CALPEEK_BINARY);
  }
  command.insert(command.end(), options.args.begin(), options.args.end());
  return command;
}

Outcome runIn(Root& root, const Options& options = {}) {
  // Inherited: opened without O_CLOEXEC, below the binary's limit.
  std::vector<int> leaked;
  for (int i = 0; i < options.leakedDescriptors; ++i) leaked.push_back(open("/dev/null", O_RDONLY));
  const Outcome run =
      spawn(commandFor(root, options), {"CALPEEK_CALENDARS=" + root.path().string()}, options.output);
  for (int fd : leaked) close(fd);
  return run;
}

// Root runs as nobody only if it can: skip, saying why, when it cannot.
#define SKIP_UNLESS_NOBODY_CAN_RUN(root)                                                  \
  do {                                                                                    \
    if (geteuid() == 0 &&                                                                 \
        !succeeds({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",   \
                   (root).binaryForNobody(), "status"}))                                  \
      GTEST_SKIP() << "cannot run the binary as an unprivileged user with setpriv here"; \
  } while (0)

// The events reply, checked for shape; null when there is none.
json eventsReply(const Outcome& run, const std::string& context) {
  EXPECT_EQ(run.exitStatus, 0) << context << (run.exitStatus == 137 ? " (hang guard)" : "");
  EXPECT_EQ(run.signal, 0) << context;
  EXPECT_EQ(run.err, "") << context;
  if (run.out.empty() || run.out.find('\n') != run.out.size() - 1) {
    ADD_FAILURE() << context << ": not one line: " << run.out.substr(0, 500);
    return nullptr;
  }
  const json reply = json::parse(run.out, nullptr, false);
  if (reply.is_discarded()) {
    ADD_FAILURE() << context << ": not JSON: " << run.out.substr(0, 500);
    return nullptr;
  }
  EXPECT_TRUE(reply.is_object() && reply.contains("status") && reply["status"].is_string() &&
              reply.contains("events") && reply["events"].is_array())
      << context << ": " << run.out.substr(0, 500);
  if (!reply.is_object() || !reply.contains("events") || !reply["events"].is_array()) return nullptr;
  EXPECT_LE(reply["events"].size(), 300u) << context;
  return reply;
}

void expectListed(const json& reply, const Good& good, const std::string& context) {
  if (reply.is_null()) return;
  int found = 0;
  for (const auto& event : reply["events"]) {
    if (event.value("title", "") != good.title) continue;
    ++found;
    EXPECT_EQ(event.value("start", ""), isoTime(good.start)) << context;
    EXPECT_EQ(event.value("id", ""), good.uid + "|" + isoTime(good.start)) << context;
    if (!good.link.empty()) {
      EXPECT_EQ(event.value("link", ""), good.link) << context;
    }
  }
  EXPECT_GE(found, 1) << context << ": " << good.title << " is missing from "
                      << reply.dump().substr(0, 1000);
}

// ---------------------------------------------------------------------------
// Output that cannot be written, with a reply much larger than a pipe holds.

// 300 events with long titles: about 400 KB of reply.
void fillWithBigEvents(Root& root) {
  std::string body;
  for (int i = 0; i < 300; ++i)
    body += vevent("big-" + std::to_string(i) + "@calpeek.test",
                   "Big " + std::to_string(i) + " " + std::string(1200, 'x'),
                   minuteFromNow(10 + i), minuteFromNow(70 + i));
  root.file("big.ics", vcalendar(body));
}

TEST(OutputFaults, LargeEventsReplyFitsOnOneLine) {
  Root root;
  ASSERT_TRUE(root.ok());
  fillWithBigEvents(root);
  const json reply = eventsReply(runIn(root), "large reply");
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply.value("status", ""), "authorized");
  EXPECT_EQ(reply["events"].size(), 300u);
}

// Exit 0 and silence, whether the output is closed, full, or read by someone
// who leaves; the end-to-end tests cover the short replies of status and
// events this way.
void expectSilentExit(const Outcome& run, const std::string& context) {
  EXPECT_EQ(run.exitStatus, 0) << context;
  EXPECT_EQ(run.signal, 0) << context;
  EXPECT_EQ(run.err, "") << context;
}

TEST(OutputFaults, LargeEventsReplyToOutputThatFailsExitsZeroSilently) {
  Root root;
  ASSERT_TRUE(root.ok());
  fillWithBigEvents(root);
  const std::vector<std::string> env = {"CALPEEK_CALENDARS=" + root.path().string()};
  using testing::Stdout;
  for (const auto mode : {Stdout::closed, Stdout::devFull, Stdout::readerGone}) {
    const auto r = testing::runBinary({"events"}, env, mode);
    expectSilentExit(r, "mode " + std::to_string(static_cast<int>(mode)));
  }
  Options options;
  options.output = Output::readerLeaves;
  expectSilentExit(runIn(root, options), "reader leaves after one byte");
}

// Standard output is a file that may grow only so far (RLIMIT_FSIZE): the
// write beyond the limit fails, as a write to a full disk does, and the
// signal that comes with it must not end the process.
TEST(OutputFaults, OutputFileAtItsSizeLimitExitsZeroSilently) {
  Root root;
  ASSERT_TRUE(root.ok());
  fillWithBigEvents(root);
  const std::string file = (root.base() / "reply").string();
  struct Limited {
    const char* word;
    int bytes;
  };
  for (const Limited limit : {Limited{"status", 0}, Limited{"status", 10}, Limited{"events", 65536}}) {
    const std::string context = std::string(limit.word) + " to a file of at most " + std::to_string(limit.bytes);
    // The binary named in the environment: its reply is in the file, not one
    // to keep for the schema check.
    const auto run = testing::runCommand(
        {"sh", "-c", "exec prlimit --fsize=\"$0\" \"$CALPEEK_UNDER_TEST\" \"$1\" >\"$2\"",
         std::to_string(limit.bytes), limit.word, file},
        {"CALPEEK_CALENDARS=" + root.path().string(), std::string("CALPEEK_UNDER_TEST=") + CALPEEK_BINARY});
    expectSilentExit(run, context);
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(limit.bytes)) << context;
  }
}

TEST(OutputFaults, RequestToOutputThatFailsExitsZeroSilently) {
  Root root;
  ASSERT_TRUE(root.ok());
  root.file("work/good.ics", goodCalendar(goodEvent("request")));
  const std::vector<std::string> env = {"CALPEEK_CALENDARS=" + root.path().string()};
  using testing::Stdout;
  for (const auto mode : {Stdout::closed, Stdout::devFull, Stdout::readerGone}) {
    const auto r = testing::runBinary({"request"}, env, mode);
    expectSilentExit(r, "mode " + std::to_string(static_cast<int>(mode)));
  }
}

// With every standard descriptor closed, the first files the store opens
// would get descriptors 0 to 2; the reply must not end up in them.
TEST(OutputFaults, AllStandardDescriptorsClosedLeaveTheCalendarsUntouched) {
  Root root;
  ASSERT_TRUE(root.ok());
  const Good good = goodEvent("closed");
  const std::string content = goodCalendar(good);
  const fs::path files[] = {root.file("a.ics", content), root.file("work/b.ics", content),
                            root.file("work/c.ics", content)};
  for (const char* word : {"events", "status", "request"}) {
    Options options;
    options.args = {word};
    options.output = Output::allClosed;
    const Outcome run = runIn(root, options);
    EXPECT_EQ(run.exitStatus, 0) << word;
    EXPECT_EQ(run.signal, 0) << word;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(now, content) << word << ": " << f;
    }
  }
}

// ---------------------------------------------------------------------------
// Calendar roots that fight back. Each case builds its root, names the good
// events that must survive, and says how to run the binary.

struct RootCase {
  std::string name;
  std::function<std::vector<Good>(Root&)> build;
  Options options;
  bool alone = false;  // too many entries to share the root of all cases
};

std::vector<Good> unreadableFile(Root& root) {
  const Good inCalendar = goodEvent("unreadable-file-neighbour");
  const Good atRoot = goodEvent("unreadable-file-root-neighbour", 40);
  root.file("work/good.ics", goodCalendar(inCalendar));
  root.file("work/locked.ics", hiddenCalendar("locked"));
  root.file("locked.ics", hiddenCalendar("locked-at-root"));
  root.file("readable.ics", goodCalendar(atRoot));
  root.setMode("work/locked.ics", 0);
  root.setMode("locked.ics", 0);
  return {inCalendar, atRoot};
}

std::vector<Good> unreadableSubdirectory(Root& root) {
  const Good good = goodEvent("unreadable-directory-neighbour");
  root.file("work/good.ics", goodCalendar(good));
  root.file("locked/hidden.ics", hiddenCalendar("in-a-locked-directory"));
  root.file("locked/displayname", "Locked");
  root.setMode("locked", 0);
  // Listable but not enterable: names are seen, files cannot be opened.
  root.file("listonly/hidden.ics", hiddenCalendar("in-a-list-only-directory"));
  root.setMode("listonly", 0444);
  return {good};
}

std::vector<Good> symlinkLoops(Root& root) {
  const Good good = goodEvent("symlink-neighbour");
  root.file("work/good.ics", goodCalendar(good));
  root.symlink(".", "loop");               // the root inside itself
  root.symlink("..", "work/up");           // a calendar's parent inside it
  root.symlink("self.ics", "self.ics");    // a file that is its own target
  root.symlink("ping.ics", "work/pong.ics");
  root.symlink("pong.ics", "work/ping.ics");
  root.symlink("gone", "dangling.ics");
  root.symlink("ring-b", "ring-a");        // directories pointing at each other
  root.symlink("ring-a", "ring-b");
  return {good};
}

// 50 MB of properties nobody knows, with the good event after them.
std::vector<Good> fiftyMegabyteFile(Root& root) {
  const Good good = goodEvent("after-fifty-megabytes");
  std::string body;
  body.reserve(51'000'000);
  const std::string line = "X-CALPEEK-PADDING:" + std::string(54, 'p') + "\r\n";
  while (body.size() < 50'000'000) body += line;
  body += vevent(good.uid, good.title, good.start, good.start + 3600);
  root.file("big/fifty.ics", vcalendar(body));
  return {good};
}

// One 50 MB line without a line break anywhere, in an event's notes, where a
// reader cannot leave it out unseen.
std::vector<Good> fiftyMegabyteLine(Root& root) {
  const Good good = goodEvent("beside-a-fifty-megabyte-line");
  root.file("big/line.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDESCRIPTION:" +
                                std::string(50'000'000, 'l'));
  root.file("work/good.ics", goodCalendar(good));
  return {good};
}

std::vector<Good> binaryGarbage(Root& root) {
  const Good good = goodEvent("garbage-neighbour");
  root.file("garbage.ics", randomBytes(4'000'000, 1));
  root.file("work/garbage.ics", randomBytes(1'000'000, 2));
  root.file("work/truncated.ics",
            "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:" + icalTime(good.start) + "\r\n" +
                randomBytes(100'000, 3));
  root.file("work/nul.ics", std::string(100'000, '\0'));
  root.file("work/good.ics", goodCalendar(good));
  // A calendar whose name and colour files are garbage too.
  const Good named = goodEvent("garbage-named-calendar", 35);
  root.file("named/good.ics", goodCalendar(named));
  root.file("named/displayname", randomBytes(4096, 4));
  root.file("named/color", randomBytes(64, 5));
  return {good, named};
}

// 100,000 events, three hours apart around now; only those in the window are
// listed, which shows all were read.
std::vector<Good> hundredThousandEvents(Root& root) {
  std::vector<Good> listed;
  std::string body;
  body.reserve(100'000 * 200);
  const std::time_t anchor = minuteFromNow(90);
  for (long i = 0; i < 100'000; ++i) {
    const std::time_t start = anchor + (i - 50'000) * 3 * 3600;
    const std::string name = "bulk-" + std::to_string(i);
    body += vevent(name + "@calpeek.test", name, start, start + 1800);
    if (start >= anchor && start < anchor + 22 * 3600) listed.push_back({name + "@calpeek.test", name, start, ""});
  }
  const Good good = goodEvent("among-a-hundred-thousand");
  body += vevent(good.uid, good.title, good.start, good.start + 3600);
  listed.push_back(good);
  root.file("bulk/events.ics", vcalendar(body));
  return listed;
}

std::vector<Good> megabyteOfNotes(Root& root) {
  Good good = goodEvent("with-a-megabyte-of-notes");
  good.link = "https://example.zoom.us/j/123456789?pwd=end";
  std::string notes = "DESCRIPTION:";
  for (int i = 0; notes.size() < 1'000'000; ++i) notes += "line " + std::to_string(i) + "\\n";
  notes += "join " + good.link;
  root.file("work/notes.ics",
            vcalendar(vevent(good.uid, good.title, good.start, good.start + 3600, folded(notes))));
  // The same megabyte on one unfolded line, in a second event.
  const Good unfolded = goodEvent("with-a-megabyte-on-one-line", 45);
  root.file("work/unfolded.ics",
            vcalendar(vevent(unfolded.uid, unfolded.title, unfolded.start, unfolded.start + 3600,
                             notes + "\r\n")));
  return {good, unfolded};
}

// Hundreds of distinct zone definitions: more than any cache of them holds.
std::vector<Good> manyTimezones(Root& root) {
  std::string zones, events;
  std::vector<Good> good;
  for (int i = 0; i < 600; ++i) {
    const std::string id = std::to_string(i);
    zones += "BEGIN:VTIMEZONE\r\nTZID:Zone " + id +
             "\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nTZNAME:Z" + id +
             "\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    // An offset of zero, so the wall-clock start is the instant; a few in
    // the window, the rest days ahead.
    const bool listed = i % 100 == 99;
    const std::time_t start = minuteFromNow(listed ? 30 + i / 100 : 3 * 24 * 60 + i);
    const std::string title = "Zoned " + id;
    events += "BEGIN:VEVENT\r\nUID:zoned-" + id + "@calpeek.test\r\nDTSTART;TZID=Zone " + id + ":" +
              icalTime(start).substr(0, 15) + "\r\nDURATION:PT1H\r\nSUMMARY:" + title +
              "\r\nEND:VEVENT\r\n";
    if (listed) good.push_back({"zoned-" + id + "@calpeek.test", title, start, ""});
  }
  root.file("zones/zones.ics", vcalendar(zones + events));
  return good;
}

// A recurring event beside the good one.
std::function<std::vector<Good>(Root&)> recurring(const std::string& name,
                                                  const std::string& dtstart,
                                                  const std::string& rule) {
  return [=](Root& root) {
    const Good good = goodEvent("beside-" + name);
    root.file("work/good.ics", goodCalendar(good));
    root.file("work/recurring.ics",
              vcalendar("BEGIN:VEVENT\r\nUID:" + name + "@calpeek.test\r\nDTSTAMP:20240101T000000Z\r\n"
                        "DTSTART:" + dtstart + "\r\nDURATION:PT1M\r\nSUMMARY:" + name + "\r\n"
                        "RRULE:" + rule + "\r\nEND:VEVENT\r\n"));
    return std::vector<Good>{good};
  };
}

// A thousand files in three calendars, events from a year ago to a month
// ahead, a tenth of them series: threads, rings and parses enough to fill
// a small address space.
std::vector<Good> thousandFiles(Root& root) {
  std::vector<Good> good;
  const char* calendars[] = {"work", "personal", "team"};
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = std::string(calendars[i % 3]) + "/" + n + ".ics";
    if (i % 100 == 0) {
      const Good g = goodEvent("among-a-thousand-" + n, 20 + i / 100);
      root.file(name, goodCalendar(g));
      good.push_back(g);
    } else if (i % 10 == 0) {
      const std::time_t start = minuteFromNow(-60 * 24 * (i % 300) - 7);
      root.file(name, vcalendar(vevent("series-" + n + "@calpeek.test", "Series " + n, start, start + 1800,
                                       "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\n")));
    } else {
      const std::time_t start = minuteFromNow(60 * 24 * ((i % 395) - 365) - 7);
      root.file(name, vcalendar(vevent("one-" + n + "@calpeek.test", "One-off " + n, start, start + 3600)));
    }
  }
  return good;
}

// 290 events in the coming hour, in 25 calendars and 40 files of their own:
// more files than a few descriptors hold open at once.
std::vector<Good> manyCalendars(Root& root) {
  std::vector<Good> good;
  for (int i = 0; i < 290; ++i) {
    const std::string n = std::to_string(i);
    const Good g = goodEvent("spread-" + n, 10 + i / 10);
    root.file(i < 250 ? "c" + std::to_string(i / 10) + "/" + n + ".ics" : n + ".ics", goodCalendar(g));
    good.push_back(g);
  }
  return good;
}

// The walk sees a regular file at `relative`; when the binary runs,
// `source` is mounted over it, so what is opened is not what the walk saw,
// as when a file is replaced between the two.
void mountOver(Root& root, const fs::path& source, const fs::path& relative) {
  root.wrapWith({"unshare", geteuid() == 0 ? "-m" : "-rm", "sh", "-c",
                 "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", source.string(),
                 (root.path() / relative).string()});
}

// Enough files in one calendar to be read in batches, one of them something
// that never ends.
std::vector<Good> besideANeverEndingFile(Root& root, const fs::path& source, const std::string& kind) {
  std::vector<Good> good;
  for (int i = 0; i < 40; ++i) {
    const Good g = goodEvent("beside-a-" + kind + "-" + std::to_string(i), 20 + i);
    root.file("work/" + std::to_string(i) + ".ics", goodCalendar(g));
    if (i != 5) good.push_back(g);
  }
  mountOver(root, source, "work/5.ics");
  return good;
}

std::vector<Good> pipeWithAWriter(Root& root) {
  const fs::path fifo = root.base() / "pipe";
  mkfifo(fifo.c_str(), 0644);
  root.hold(open(fifo.c_str(), O_RDWR | O_CLOEXEC));  // a writer that never writes
  return besideANeverEndingFile(root, fifo, "pipe");
}

std::vector<Good> terminal(Root& root) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  root.hold(master);  // keeps the terminal open, and silent
  const char* device = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  return besideANeverEndingFile(root, device ? device : "/dev/null", "terminal");
}

// Folders reached through links are folders to the walk.
std::vector<Good> emptyFoldersFirst(Root& root) {
  const fs::path folders = root.roomy();
  for (int i = 0; i < 10000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", i);
    fs::create_directory(folders / name);
    root.symlink(folders / name, name);
  }
  const Good good = goodEvent("after-ten-thousand-empty-folders");
  root.file("zz/good.ics", goodCalendar(good));
  return {good};
}

// Links into file systems of the kernel's own, one of them to a process in
// /proc whose working directory holds someone else's calendar.
std::vector<Good> kernelFileSystems(Root& root) {
  const Good good = goodEvent("beside-kernel-file-systems");
  root.file("work/good.ics", goodCalendar(good));
  const fs::path elsewhere = root.outside("elsewhere/cal/hidden.ics", hiddenCalendar("through-proc")).parent_path();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(elsewhere.parent_path().c_str()) == 0) execlp("sleep", "sleep", "600", nullptr);
    _exit(127);
  }
  if (child > 0) {
    root.adopt(child);
    const std::string proc = "/proc/" + std::to_string(child);
    std::error_code error;
    for (int i = 0; i < 500 && fs::read_symlink(proc + "/cwd", error) != elsewhere.parent_path(); ++i)
      usleep(10000);
    root.symlink(proc, "a-process");
  }
  for (const char* fs : {"/proc", "/sys", "/dev"}) root.symlink(fs, fs + 1);
  return {good};
}

Options limitedTo(long mebibytes) {
  Options options;
  options.memoryMiB = mebibytes;
  return options;
}

Options withDescriptors(int limit, int leaked) {
  Options options;
  options.maxDescriptors = limit;
  options.leakedDescriptors = leaked;
  return options;
}

// A file made to cost its reader all it can, beside a good one.
std::function<std::vector<Good>(Root&)> hostile(const testing::HostileShape& shape) {
  return [&shape](Root& root) {
    const Good good = goodEvent(std::string("beside-") + shape.name);
    root.file("hostile/good.ics", goodCalendar(good));
    root.file("hostile/hostile.ics", shape.text(minuteFromNow(0)));
    return std::vector<Good>{good};
  };
}

Options eventsFor(std::string hours) {
  Options options;
  options.args = {"events", std::move(hours)};
  return options;
}

Options unprivileged() {
  Options options;
  options.unprivileged = true;
  return options;
}

std::vector<RootCase> rootCases() {
  std::vector<RootCase> cases = {
      {"UnreadableFile", unreadableFile, unprivileged()},
      {"UnreadableSubdirectory", unreadableSubdirectory, unprivileged()},
      {"SymlinkLoops", symlinkLoops, {}},
      {"FiftyMegabyteFile", fiftyMegabyteFile, {}},
      {"FiftyMegabyteLine", fiftyMegabyteLine, {}},
      {"BinaryGarbage", binaryGarbage, {}},
      {"HundredThousandEventsInOneFile", hundredThousandEvents, {}},
      {"MegabyteOfNotes", megabyteOfNotes, {}},
      {"SixHundredTimezoneDefinitions", manyTimezones, {}},
      {"AddressSpace64MiB", thousandFiles, limitedTo(64)},
      {"AddressSpace128MiB", thousandFiles, limitedTo(128)},
      {"AddressSpace256MiB", thousandFiles, limitedTo(256)},
      {"AddressSpace384MiB", thousandFiles, limitedTo(384)},
      {"PipeWithAWriterInPlaceOfAFile", pipeWithAWriter, {}},
      {"TerminalInPlaceOfAFile", terminal, {}},
      {"TenThousandEmptyFoldersFirst", emptyFoldersFirst, {}, true},
      {"EightDescriptors", manyCalendars, withDescriptors(8, 0)},
      {"ThousandOfTheDescriptorsLeftOpen", manyCalendars, withDescriptors(1024, 1000)},
      {"LinksToKernelFileSystems", kernelFileSystems, {}},
  };
  // Rules whose expansion has no useful end, each also over a window of a
  // century.
  const struct {
    const char* name;
    const char* dtstart;
    const char* rule;
  } rules[] = {
      {"CountBeyondThirtyTwoBits", "19000101T003000Z", "FREQ=DAILY;COUNT=4294967296"},
      {"HugeCountHourlySince1970", "19700101T001500Z", "FREQ=HOURLY;COUNT=2147483647"},
      {"NoEndMinutelySince1601", "16010101T000000Z", "FREQ=MINUTELY;INTERVAL=59"},
      {"NoEndSecondlySince1970", "19700101T000000Z", "FREQ=SECONDLY;BYMINUTE=45;BYSECOND=0"},
      {"NoEndOnADayThatNeverComes", "20000101T090000Z", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30"},
  };
  for (const auto& r : rules) {
    cases.push_back({std::string("Rrule") + r.name, recurring(r.name, r.dtstart, r.rule), {}});
    cases.push_back({std::string("Rrule") + r.name + "OverAMillionHours",
                     recurring(r.name, r.dtstart, r.rule), eventsFor("1e6")});
  }
  for (const auto& shape : testing::hostileShapes()) {
    Options options = shape.hours ? eventsFor(shape.hours) : Options();
    options.alone = shape.huge;
    cases.push_back({std::string("Hostile") + shape.name, hostile(shape), options});
  }
  return cases;
}

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class CalendarRootFaults : public ::testing::TestWithParam<RootCase> {};

TEST_P(CalendarRootFaults, OneJsonLineWithEveryGoodEvent) {
  const RootCase& c = GetParam();
  Root root;
  ASSERT_TRUE(root.ok());
  if (c.options.memoryMiB && kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs more address space";
  const std::vector<Good> good = c.build(root);
  if (c.options.unprivileged) SKIP_UNLESS_NOBODY_CAN_RUN(root);
  if (!root.wrapper().empty()) {
    std::vector<std::string> trial = root.wrapper();
    trial.push_back("true");
    if (!succeeds(trial)) GTEST_SKIP() << "cannot mount in a namespace of its own here";
  }
  const json reply = eventsReply(runIn(root, c.options), c.name);
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply.value("status", ""), "authorized") << c.name;
  for (const auto& g : good) expectListed(reply, g, c.name);
  for (const auto& event : reply["events"])
    EXPECT_NE(event.value("title", "").rfind("Hidden ", 0), 0u) << c.name << ": " << event.dump();
}

INSTANTIATE_TEST_SUITE_P(Roots, CalendarRootFaults, ::testing::ValuesIn(rootCases()),
                         [](const auto& info) { return info.param.name; });

// Every hostile entry above in one root, beside enough plain files that the
// store reads them on several threads.
TEST(CalendarRootFaults, AllOfThemInOneRootReadByThreads) {
  Root root;
  ASSERT_TRUE(root.ok());
  std::vector<Good> good;
  for (const auto& c : rootCases()) {
    if (special(c.options) || c.alone || c.options.alone) continue;
    Root scratch;
    ASSERT_TRUE(scratch.ok());
    for (const auto& g : c.build(scratch)) good.push_back(g);
    // The case's name before each entry, so that names do not clash.
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      const fs::path target = root.path() / (c.name + "-" + entry.path().filename().string());
      if (entry.is_symlink()) {
        fs::copy_symlink(entry.path(), target);
      } else {
        fs::rename(entry.path(), target);
      }
    }
  }
  for (int i = 0; i < 200; ++i) {
    const Good plain = goodEvent("plain-" + std::to_string(i), 24 * 60 * 3 + i);  // days ahead
    root.file("plain/" + std::to_string(i) + ".ics", goodCalendar(plain));
  }
  const json reply = eventsReply(runIn(root), "all in one root");
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply.value("status", ""), "authorized");
  for (const auto& g : good) expectListed(reply, g, "all in one root");
}

TEST(CalendarRootFaults, UnreadableRootIsDenied) {
  Root root;
  ASSERT_TRUE(root.ok());
  root.file("work/hidden.ics", hiddenCalendar("behind-a-locked-root"));
  root.setMode("", 0);
  SKIP_UNLESS_NOBODY_CAN_RUN(root);
  Options options = unprivileged();
  const Outcome run = runIn(root, options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "{\"status\":\"denied\",\"events\":[]}\n");
}

// Where no thread can be created (the limit counts threads too), every
// command still answers, and the files are all read on the one thread.
TEST(CalendarRootFaults, NoThreadToBeHad) {
  Root root;
  ASSERT_TRUE(root.ok());
  std::vector<Good> goods;
  for (int i = 0; i < 200; ++i) {
    const std::string uid = "thread-" + std::to_string(i) + "@calpeek.test";
    root.file("work/" + std::to_string(i) + ".ics",
              vcalendar(vevent(uid, "Threadless " + std::to_string(i), minuteFromNow(30), minuteFromNow(60))));
    if (i % 50 == 0) goods.push_back({uid, "Threadless " + std::to_string(i), minuteFromNow(30), ""});
  }
  SKIP_UNLESS_NOBODY_CAN_RUN(root);
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs threads of its own";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, {"request"}, {"events"}}) {
    Options options = unprivileged();
    options.noThreads = true;
    options.args = args;
    const Outcome run = runIn(root, options);
    EXPECT_EQ(run.exitStatus, 0) << args[0];
    EXPECT_EQ(run.signal, 0) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
    if (args[0] != "events") {
      EXPECT_EQ(run.out, "{\"status\":\"authorized\"}\n") << args[0];
      continue;
    }
    const json reply = eventsReply(run, "no threads");
    ASSERT_FALSE(reply.is_null());
    EXPECT_EQ(reply["events"].size(), 200u);
    for (const Good& good : goods) expectListed(reply, good, "no threads");
  }
}

// Calendars in many directories under a low limit on open files: reading
// them must not use up the descriptors that the walk and the reads need.
TEST(CalendarRootFaults, FewDescriptorsManyDirectories) {
  Root root;
  ASSERT_TRUE(root.ok());
  constexpr int kDirectories = 280;
  for (int i = 0; i < kDirectories; ++i) {
    const std::string uid = "dir-" + std::to_string(i) + "@calpeek.test";
    root.file("c" + std::to_string(i) + "/event.ics",
              vcalendar(vevent(uid, "Spread " + std::to_string(i), minuteFromNow(30), minuteFromNow(60))));
  }
  Options options;
  options.maxDescriptors = 32;
  const json reply = eventsReply(runIn(root, options), "few descriptors");
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply.value("status", ""), "authorized");
  EXPECT_EQ(reply["events"].size(), static_cast<std::size_t>(kDirectories));
}

// ---------------------------------------------------------------------------
// Windows of extreme length over a calendar with an endless daily event.

TEST(CalendarRootFaults, ExtremeHoursGiveOneJsonLine) {
  Root root;
  ASSERT_TRUE(root.ok());
  const Good good = goodEvent("extreme-hours");
  root.file("work/good.ics", goodCalendar(good));
  root.file("work/daily.ics",
            vcalendar("BEGIN:VEVENT\r\nUID:daily@calpeek.test\r\nDTSTAMP:20240101T000000Z\r\n"
                      "DTSTART:20000101T120000Z\r\nDURATION:PT1H\r\nSUMMARY:Daily\r\n"
                      "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"));
  const struct {
    const char* hours;
    bool listsTheComingEvent;  // the window reaches forward
  } cases[] = {{"1e308", true}, {"inf", true}, {"nan", false}, {"-1e308", false}};
  for (const auto& c : cases) {
    const json reply = eventsReply(runIn(root, eventsFor(c.hours)), c.hours);
    if (reply.is_null()) continue;
    EXPECT_EQ(reply.value("status", ""), "authorized") << c.hours;
    if (c.listsTheComingEvent) expectListed(reply, good, c.hours);
  }
}

}  // namespace
}  // namespace calpeek
