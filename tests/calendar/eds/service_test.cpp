// calpeek against the real Evolution Data Server of the Debian packages, on a
// private session bus with a private home: calendars and events made through
// libecal, a CalDAV calendar on Radicale that the service syncs itself, and
// one on a server that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProcessResult;
using testing::runCommand;
using testing::ScratchDir;
using Clock = std::chrono::steady_clock;

// calpeek's own deadlines: connecting, then each calendar, then slack.
constexpr auto kDeadline = std::chrono::seconds(4 + 4 + 1);

// X_OK asks whether the real user may execute the path; a path that does not exist also gives
// false.
bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Looks through each PATH directory in turn for an executable named `name`, using /usr/bin:/bin
// when PATH is unset. It returns "" when no directory has one, which setUp treats as not
// installed.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // `at <= size` lets the last directory, the one after the final colon, be tried too; an empty
  // entry yields "/name".
  for (std::size_t at = 0; at <= dirs.size();) {
    // With no colon left, find gives npos, and min clamps it to the end of the string.
    const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (executable(candidate)) return candidate;
    at = colon + 1;
  }
  return "";
}

// A child process of the fixture's, ended with it.
struct Child {
  // -1 means no child; stop resets it, so stopping twice does nothing the second time.
  pid_t pid = -1;
  void stop() {
    if (pid <= 0) return;
    // SIGTERM and then a blocking waitpid, so the child is reaped before teardown goes on.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Starts argv[0] with stdin on /dev/null, stdout on `out` when one is given and otherwise appended
// to `log`, and stderr appended to `log`. Returns the pid, or -1 if the spawn failed.
pid_t spawnQuietly(const std::vector<std::string>& argv, int out, const std::string& log) {
  std::vector<char*> args;
  // posix_spawn takes char* const*, so the const is cast away; the strings stay alive in argv for
  // the whole call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // args[0] must be a path, since posix_spawn does no PATH search; the child inherits environ as
  // setUp has changed it.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A session bus of our own; `config` empty for the standard session bus,
// whose services are activated from the packages' service files.
bool startBus(Child& bus, std::string& address, const std::string& config, const std::string& log) {
  // O_CLOEXEC keeps both ends out of the daemon except where the spawn dups the write end onto its
  // stdout.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  bus.pid = spawnQuietly({onPath("dbus-daemon"), config.empty() ? "--session" : "--config-file=" + config,
                          "--nofork", "--nopidfile", "--print-address=1"},
                         ends[1], log);
  // Closing our copy of the write end lets read see end of file if the daemon dies before
  // printing.
  close(ends[1]);
  // One line, the address; the daemon keeps its output open.
  char c;
  while (read(ends[0], &c, 1) == 1 && c != '\n') address += c;
  close(ends[0]);
  // Fails when the daemon did not start or printed no address; a daemon that did start stays in
  // `bus` for the caller to stop.
  return bus.pid > 0 && !address.empty();
}

int listenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets bind take any free port; getsockname then reads back which
  // one.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// One HTTP request to 127.0.0.1:port; the status code, or 0.
int http(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  // Connection: close makes the server end the reply by closing, and a body, when there is one, is
  // sent as text/calendar.
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              (body.empty() ? "" : "Content-Type: text/calendar\r\n") +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return 0;
  }
  const std::string reply = testing::drain(fd, 64);
  // A status line begins with "HTTP/1.1 ", nine characters, so atoi at offset 9 reads the code;
  // e.g. "HTTP/1.1 201 Created" gives 201. A reply of 12 bytes or fewer counts as 0.
  return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

// Times of the fixture's events, in whole hours from now so that they stay
// clear of the window's edges for the minutes a run takes.
struct Times {
  // Integer division rounds now down to the whole hour; e.g. 10:47 UTC gives 10:00, and at(3) is
  // then 13:00.
  std::time_t hour = std::time(nullptr) / 3600 * 3600;
  std::time_t at(double hours) const { return hour + static_cast<std::time_t>(hours * 3600); }
};

// The patterns used here produce at most 16 characters, well within the 32-byte buffer.
std::string format(std::time_t t, const char* pattern) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, pattern, &tm);
  return text;
}
// The iCalendar UTC form, e.g. 20250610T090000Z.
std::string utc(std::time_t t) { return format(t, "%Y%m%dT%H%M%SZ"); }
// Office Time is two hours ahead of UTC all year.
std::string office(std::time_t t) { return format(t + 7200, "%Y%m%dT%H%M%S"); }

// A single STANDARD rule with +0200 on both sides, matching the 7200 s that office() adds.
const char* kOfficeZone =
    "BEGIN:VTIMEZONE\r\nTZID:Office Time\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0200\r\nTZNAME:OT\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

std::string vevent(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }
std::string vcalendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//calpeek tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// Set up once for the whole suite and shared by every test through `fixture`; skip and failure are
// checked before each test.
struct Fixture {
  std::string skip;     // what is not installed
  std::string failure;  // what did not work
  ScratchDir dir{"calpeek-eds"};
  Child bus;
  Child radicale;
  // The listening socket of the server that never answers; -1 until setUp opens it.
  int stuckListener = -1;
  std::thread stuck;
  ESourceRegistry* registry = nullptr;
  Times times;
  std::vector<std::string> homeEnv;

  // The events of each calendar, each as its own iCalendar object.
  std::vector<std::string> work, team;
  // The recurring standup and the one instance it moves, kept apart so that both stores can be
  // given the same objects.
  std::string workSeries, workSeriesOverride;
};
// Lives from SetUpTestSuite to TearDownTestSuite.
Fixture* fixture = nullptr;

class EdsService : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override {
    // CI installs everything (tools/install-deps --tests): a skip there would
    // hide that these tests never ran.
    if (!fixture->skip.empty() && std::getenv("CI")) FAIL() << fixture->skip;
    if (!fixture->skip.empty()) GTEST_SKIP() << fixture->skip;
    // A set-up step that failed while the tools are present fails each test with its reason.
    if (!fixture->failure.empty()) FAIL() << fixture->failure;
  }
};

// A set-up step that must work wherever the service is installed: its
// failure fails every test.
#define REQUIRE(condition, why)                  \
  if (!(condition)) {                            \
    f.failure = std::string("set-up: ") + (why); \
    return;                                      \
  }

// Makes a calendar source under `parent` with the given backend, title and color, without
// committing it; null if the source could not be created.
ESource* newSource(Fixture& f, const char* uid, const char* title, const char* parent, const char* backend,
                   const char* color) {
  GError* error = nullptr;
  ESource* source = e_source_new_with_uid(uid, nullptr, &error);
  if (!source) return nullptr;
  e_source_set_parent(source, parent);
  e_source_set_display_name(source, title);
  auto* calendar = static_cast<ESourceSelectable*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(calendar), backend);
  e_source_selectable_set_color(calendar, color);
  (void)f;
  return source;
}

// Saves the source to the registry; on failure `why` gets the service's message.
bool commit(Fixture& f, ESource* source, std::string& why) {
  GError* error = nullptr;
  const bool ok = e_source_registry_commit_source_sync(f.registry, source, nullptr, &error);
  if (!ok) why = std::string("commit: ") + error->message;
  g_clear_error(&error);
  return ok;
}

ECalClient* connect(ESource* source, std::string& why) {
  // The service's factory learns of a new source a moment after the commit.
  EClient* client = nullptr;
  // At most 50 attempts 200 ms apart, about ten seconds in all, keeping the last error in `why`.
  for (int attempt = 0; !client && attempt < 50; ++attempt) {
    GError* error = nullptr;
    client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr,
                                       &error);
    if (!client) {
      why = error->message;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    g_clear_error(&error);
  }
  return client ? E_CAL_CLIENT(client) : nullptr;
}

// Creates the object, or with `detached` changes only the instance named by its RECURRENCE-ID;
// `why` gets the error message on failure.
bool create(ECalClient* client, const std::string& text, std::string& why, bool detached = false) {
  ICalComponent* component = i_cal_component_new_from_string(text.c_str());
  GError* error = nullptr;
  gchar* uid = nullptr;
  const bool ok = detached ? e_cal_client_modify_object_sync(client, component, E_CAL_OBJ_MOD_THIS,
                                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &error)
                           : e_cal_client_create_object_sync(client, component, E_CAL_OPERATION_FLAG_NONE, &uid,
                                                             nullptr, &error);
  if (!ok) why = error->message;
  g_clear_error(&error);
  // The UID that creation returns is freed unread.
  g_free(uid);
  g_object_unref(component);
  return ok;
}

// A local calendar with `events`; hidden (not selected) or disabled as asked.
void localCalendar(Fixture& f, const char* uid, const char* title, const char* color,
                   const std::vector<std::string>& events, bool selected = true, bool enabled = true,
                   const std::string& detached = "") {
  ESource* source = newSource(f, uid, title, "local-stub", "local", color);
  std::string why;
  REQUIRE(source && commit(f, source, why), why);
  ECalClient* client = connect(source, why);
  REQUIRE(client, why);
  // The Office Time zone is added first, so that the events' TZID=Office Time names a zone the
  // calendar knows.
  ICalTimezone* zone = i_cal_timezone_new();
  ICalComponent* zoneComponent = i_cal_component_new_from_string(kOfficeZone);
  i_cal_timezone_set_component(zone, zoneComponent);
  GError* error = nullptr;
  REQUIRE(e_cal_client_add_timezone_sync(client, zone, nullptr, &error), "add_timezone");
  for (const auto& e : events) REQUIRE(create(client, e, why), why);
  // The moved instance goes in after the series it changes.
  if (!detached.empty()) REQUIRE(create(client, detached, why, true), why);
  g_object_unref(client);
  if (!selected || !enabled) {
    // Changed on the registry's own copy, as a calendar app does.
    ESource* known = e_source_registry_ref_source(f.registry, uid);
    REQUIRE(known, "the new source is not known");
    auto* calendar = static_cast<ESourceSelectable*>(e_source_get_extension(known, E_SOURCE_EXTENSION_CALENDAR));
    e_source_selectable_set_selected(calendar, selected);
    e_source_set_enabled(known, enabled);
    REQUIRE(e_source_write_sync(known, nullptr, &error), error->message);
    g_object_unref(known);
  }
}

void caldavCalendar(Fixture& f, const char* uid, const char* title, const char* color, int port,
                    const char* path) {
  ESource* source = newSource(f, uid, title, "caldav-stub", "caldav", color);
  REQUIRE(source, "source");
  auto* webdav = static_cast<ESourceWebdav*>(e_source_get_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
  const std::string uri = "http://127.0.0.1:" + std::to_string(port) + path;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  e_source_webdav_set_uri(webdav, parsed);
  g_uri_unref(parsed);
  auto* offline = static_cast<ESourceOffline*>(e_source_get_extension(source, E_SOURCE_EXTENSION_OFFLINE));
  e_source_offline_set_stay_synchronized(offline, TRUE);
  std::string why;
  REQUIRE(commit(f, source, why), why);
}

// Waits until the service has synced `count` objects of the CalDAV calendar.
void awaitSync(Fixture& f, const char* uid, std::size_t count) {
  ESource* source = e_source_registry_ref_source(f.registry, uid);
  REQUIRE(source, "no CalDAV source");
  std::string why;
  ECalClient* client = connect(source, why);
  REQUIRE(client, why);
  const auto until = Clock::now() + std::chrono::seconds(30);
  std::size_t have = 0;
  while (Clock::now() < until) {
    GError* error = nullptr;
    // Each round asks for a refresh and then counts every object, since "#t" matches all of them;
    // refresh errors are dropped because only the count decides.
    e_client_refresh_sync(E_CLIENT(client), nullptr, &error);
    g_clear_error(&error);
    GSList* objects = nullptr;
    if (e_cal_client_get_object_list_sync(client, "#t", &objects, nullptr, &error)) {
      have = g_slist_length(objects);
      g_slist_free_full(objects, g_object_unref);
    }
    g_clear_error(&error);
    if (have >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  g_object_unref(client);
  REQUIRE(have >= count, "the service did not sync the CalDAV calendar within 30 s");
}

void setUp(Fixture& f) {
  // The service's programs are looked for at these fixed paths, while dbus-daemon and radicale are
  // looked for on PATH.
  const std::string registry = "/usr/libexec/evolution-source-registry";
  const std::string factory = "/usr/libexec/evolution-calendar-factory";
  if (!executable(registry) || !executable(factory) || onPath("dbus-daemon").empty() || onPath("radicale").empty()) {
    f.skip = "needs evolution-data-server, dbus-daemon and radicale (tools/install-deps --tests)";
    return;
  }
  REQUIRE(f.dir.ok(), "scratch directory");
  for (const char* d : {"home", "config", "data", "cache", "runtime", "radicale"}) f.dir.directory(d);
  // The XDG base directory rules require the runtime directory to have mode 0700.
  chmod(f.dir.path("runtime").c_str(), 0700);
  // Everything the service keeps goes under the scratch directory.
  setenv("HOME", f.dir.path("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", f.dir.path("config").c_str(), 1);
  setenv("XDG_DATA_HOME", f.dir.path("data").c_str(), 1);
  setenv("XDG_CACHE_HOME", f.dir.path("cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", f.dir.path("runtime").c_str(), 1);
  // GLib keeps its settings in memory and uses only local file access.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GIO_USE_VFS", "local", 1);
  // Only the tests that set it on purpose hand calpeek a calendar directory.
  unsetenv("CALPEEK_CALENDARS");
  std::string address;
  REQUIRE(startBus(f.bus, address, "", f.dir.path("bus.log")), "dbus-daemon --session");
  // Every process started after this, calpeek included, uses the private bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  int port = 0;
  // The probe finds a free port and then closes it, so that radicale can bind the port itself.
  const int probe = listenLoopback(port);
  REQUIRE(probe >= 0, "a loopback port");
  close(probe);
  // Any user may read and write any collection, since authentication is off.
  f.dir.write("rights", "[all]\nuser: .*\ncollection: .*\npermissions: RrWw\n");
  f.radicale.pid = spawnQuietly({onPath("radicale"), "--server-hosts", "127.0.0.1:" + std::to_string(port),
                                 "--auth-type", "none", "--rights-type", "from_file", "--rights-file",
                                 f.dir.path("rights"), "--storage-filesystem-folder", f.dir.path("radicale"),
                                 "--logging-level", "warning"},
                                -1, f.dir.path("radicale.log"));
  const auto until = Clock::now() + std::chrono::seconds(20);
  // http gives 0 while nothing accepts on the port, so MKCOL is retried every 100 ms for up to 20
  // s until radicale answers; the status of that answer is not checked.
  while (http(port, "MKCOL", "/test/") == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Only 201 Created counts as a new team calendar.
  REQUIRE(http(port, "MKCALENDAR", "/test/team/") == 201, "radicale: MKCALENDAR");

  int stuckPort = 0;
  f.stuckListener = listenLoopback(stuckPort);
  REQUIRE(f.stuckListener >= 0, "a loopback port");
  // Takes every connection and never says a word.
  f.stuck = std::thread([fd = f.stuckListener] {
    std::vector<int> held;
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) held.push_back(c);
    for (int c : held) close(c);
  });

  GError* error = nullptr;
  // Made after DBUS_SESSION_BUS_ADDRESS points at the private bus, so the registry talks to the
  // service started there.
  f.registry = e_source_registry_new_sync(nullptr, &error);
  REQUIRE(f.registry, error ? error->message : "registry");

  const Times& t = f.times;
  // A daily 15-minute standup starting a week ago, two hours past the current hour. office()
  // shifts the time by 2 h so that the Office Time text names the same instant. The EXDATE drops
  // the instance 26 h from now.
  f.workSeries = vevent("UID:standup@calpeek.test\r\nSUMMARY:Standup\r\nDTSTART;TZID=Office Time:" +
                        office(t.at(2 - 7 * 24)) + "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n" +
                        "EXDATE;TZID=Office Time:" + office(t.at(26)) + "\r\n");
  // The instance due 2 h from now moves ten days ahead, outside a 72 h window, so with the
  // exclusion the first standup listed is the one 50 h from now.
  f.workSeriesOverride = vevent("UID:standup@calpeek.test\r\nRECURRENCE-ID;TZID=Office Time:" + office(t.at(2)) +
                                "\r\nSUMMARY:Standup (moved)\r\nDTSTART;TZID=Office Time:" +
                                office(t.at(10 * 24)) + "\r\nDURATION:PT15M\r\n");
  // An all-day event today, a call 3 to 4 h from now whose description holds a meeting link, and
  // lunch on tomorrow's UTC date in Europe/Berlin time with a location.
  f.work = {
      vevent("UID:holiday@calpeek.test\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:" + format(t.at(0), "%Y%m%d") +
             "\r\nDTEND;VALUE=DATE:" + format(t.at(24), "%Y%m%d") + "\r\n"),
      vevent("UID:zoom@calpeek.test\r\nSUMMARY:Customer call\r\nDTSTART:" + utc(t.at(3)) + "\r\nDTEND:" +
             utc(t.at(4)) + "\r\nDESCRIPTION:Join Zoom Meeting\\nhttps://us02web.zoom.us/j/85712345678?pwd=abc\r\n"),
      vevent("UID:lunch@calpeek.test\r\nSUMMARY:Lunch\r\nDTSTART;TZID=Europe/Berlin:" +
             format(t.at(24), "%Y%m%d") + "T120000\r\nDTEND;TZID=Europe/Berlin:" + format(t.at(24), "%Y%m%d") +
             "T130000\r\nLOCATION:Canteen\r\n"),
  };
  f.team = {vevent("UID:planning@calpeek.test\r\nSUMMARY:Planning\r\nDTSTART:" + utc(t.at(5)) +
                   "\r\nDURATION:PT1H\r\nLOCATION:Room 4\r\n")};
  // The series goes first among the created objects, and the override is applied once the series
  // exists.
  std::vector<std::string> work = f.work;
  work.insert(work.begin(), f.workSeries);
  localCalendar(f, "calpeek-work", "Work", "#1e90ff", work, true, true, f.workSeriesOverride);
  // Each step returns early once a failure is recorded, because REQUIRE leaves only the function
  // it is used in.
  if (!f.failure.empty()) return;
  // Hidden is enabled but not selected, and Off below is selected but disabled; the event of
  // neither may be listed.
  localCalendar(f, "calpeek-hidden", "Hidden", "#aa0000",
                {vevent("UID:secret@calpeek.test\r\nSUMMARY:Secret\r\nDTSTART:" + utc(t.at(4)) +
                        "\r\nDURATION:PT1H\r\n")},
                false, true);
  if (!f.failure.empty()) return;
  localCalendar(f, "calpeek-off", "Off", "#00aa00",
                {vevent("UID:ghost@calpeek.test\r\nSUMMARY:Ghost\r\nDTSTART:" + utc(t.at(6)) +
                        "\r\nDURATION:PT1H\r\n")},
                true, false);
  if (!f.failure.empty()) return;

  // The Team calendar's event is put on the server; the service syncs it.
  REQUIRE(http(port, "PUT", "/test/team/planning.ics", vcalendar(f.team[0])) == 201, "radicale: PUT");
  caldavCalendar(f, "calpeek-team", "Team", "#33b679", port, "/test/team/");
  if (!f.failure.empty()) return;
  // Waits for the one team object, so the tests do not start before the sync has finished.
  awaitSync(f, "calpeek-team", 1);
  if (!f.failure.empty()) return;
  // Points at the listener that never answers and is not awaited; this is the calendar expected to
  // time out.
  caldavCalendar(f, "calpeek-stuck", "Stuck", "#777777", stuckPort, "/cal/");
}

void EdsService::SetUpTestSuite() {
  // One fixture for the suite; setUp records a skip or a failure instead of throwing, and SetUp
  // reports it for each test.
  fixture = new Fixture;
  setUp(*fixture);
}

void EdsService::TearDownTestSuite() {
  if (fixture->registry) g_object_unref(fixture->registry);
  // radicale is stopped first and then the bus. shutdown then wakes the thread's blocked accept,
  // so it fails and the loop ends, and only after that is the thread joined and the listener
  // closed.
  fixture->radicale.stop();
  // The service's programs leave with their bus.
  fixture->bus.stop();
  if (fixture->stuckListener >= 0) shutdown(fixture->stuckListener, SHUT_RDWR);
  if (fixture->stuck.joinable()) fixture->stuck.join();
  if (fixture->stuckListener >= 0) close(fixture->stuckListener);
  delete fixture;
  fixture = nullptr;
}

// `env` as env(1) takes it: NAME=value, or -u NAME.
ProcessResult calpeek(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  testing::ProcessOptions options;
  options.args = args;
  // Every run goes through env, with the case's words placed right after it.
  options.prefix = {"env"};
  options.prefix.insert(options.prefix.end(), env.begin(), env.end());
  return testing::runBinary(options);
}

// The same events as iCalendar files: one calendar directory each, the series
// and its moved instance in one file.
std::string fileCalendars(const ScratchDir& dir) {
  const Fixture& f = *fixture;
  dir.write("calendars/work/displayname", "Work\n");
  dir.write("calendars/work/color", "#1e90ff\n");
  // The Office Time zone goes into the standup's file, since that series uses it.
  dir.write("calendars/work/standup.ics", vcalendar(kOfficeZone + f.workSeries + f.workSeriesOverride));
  for (std::size_t i = 0; i < f.work.size(); ++i)
    dir.write("calendars/work/" + std::to_string(i) + ".ics", vcalendar(f.work[i]));
  dir.write("calendars/team/displayname", "Team\n");
  dir.write("calendars/team/color", "#33b679\n");
  dir.write("calendars/team/planning.ics", vcalendar(f.team[0]));
  return dir.path("calendars").string();
}

TEST_F(EdsService, ListsWhatTheFileStoreListsForTheSameEventsWithinTheDeadline) {
  const auto began = Clock::now();
  // 72 hours from now, the window the fixture's times were chosen for.
  const auto desktop = calpeek({"events", "72"});
  const auto took = Clock::now() - began;
  ScratchDir files;
  const auto fromFiles = calpeek({"events", "72"}, {"CALPEEK_CALENDARS=" + fileCalendars(files)});
  EXPECT_EQ(desktop.err, "");
  EXPECT_EQ(desktop.exitStatus, 0);
  // Byte-for-byte equal output shows that the desktop store and the file store report the same
  // events in the same way.
  EXPECT_EQ(desktop.out, fromFiles.out);
  // The stuck calendar is there and costs the others nothing but the wait.
  EXPECT_LT(took, kDeadline + std::chrono::seconds(2));

  const json reply = json::parse(desktop.out);
  ASSERT_EQ(reply["status"], "authorized");
  std::vector<std::string> titles;
  for (const auto& e : reply["events"]) titles.push_back(e["title"]);
  // The standup's first instance moved out of the window, its second is
  // excluded, its third is listed; the all-day event, the hidden and the
  // disabled calendars are not.
  EXPECT_EQ(titles, (std::vector<std::string>{"Customer call", "Planning", "Lunch", "Standup"})) << desktop.out;
  // The call's link comes from its description, and its color and calendar come from the Work
  // source.
  for (const auto& e : reply["events"]) {
    if (e["title"] == "Customer call") {
      EXPECT_EQ(e["link"], "https://us02web.zoom.us/j/85712345678?pwd=abc");
      EXPECT_EQ(e["color"], "#1e90ff");
      EXPECT_EQ(e["calendar"], "Work");
    }
    if (e["title"] == "Planning") {
      EXPECT_EQ(e["calendar"], "Team");
    }
  }
}

TEST_F(EdsService, DoctorNamesEverySourceAndWhatBecameOfIt) {
  // The doctor program runs with the same 72-hour argument and no extra environment.
  const auto run = runCommand({CALPEEK_DOCTOR, "72"}, {});
  EXPECT_EQ(run.exitStatus, 1) << run.out;  // the stuck calendar was left out
  const std::vector<std::string> lines = {
      "Store: the desktop's calendars (Evolution Data Server)",
      "read, 4 events in the window  (local, calpeek-work)",  // the all-day one too
      "read, 1 event in the window  (caldav, calpeek-team)",
      "not selected (hidden in the calendar app)  (local, calpeek-hidden)",
      "disabled  (local, calpeek-off)",
      "timed out  (caldav, calpeek-stuck)",
      "Left out:\n  Stuck (caldav, calpeek-stuck): timed out: no answer within 4 s\n",
  };
  for (const auto& line : lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST_F(EdsService, WhichStoreAnswersAndItsStatus) {
  ScratchDir scratch;
  // A home whose default calendar root, .calendars, holds one event.
  const std::string otherHome = scratch.path("home").string();
  scratch.write("home/.calendars/mine/a.ics",
                vcalendar(vevent("UID:own@calpeek.test\r\nSUMMARY:From files\r\nDTSTART:" +
                                 utc(fixture->times.at(3)) + "\r\nDURATION:PT1H\r\n")));
  scratch.directory("runtime");
  // The session bus's own policy, without its service directories.
  scratch.write("bus.conf",
                "<busconfig><type>session</type><listen>unix:tmpdir=" + scratch.path().string() +
                    "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  Child bare;
  std::string bareAddress;
  // A second, bare bus, stopped at the end of the test.
  ASSERT_TRUE(startBus(bare, bareAddress, scratch.path("bus.conf"), scratch.path("bus.log")));

  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string status;
    std::vector<std::string> titles;  // of `events 72`
    std::string doctorSays;           // for `status`, not the slow events
  };
  // The service case matches the fixture, and a default root under HOME takes over from the
  // service. No bus at all, and a bus without the service, both read as not determined with no
  // events.
  const Case cases[] = {
      {"the service answers", {}, "authorized", {"Customer call", "Planning", "Lunch", "Standup"}, ""},
      {"a default root exists: the files alone", {"HOME=" + otherHome}, "authorized", {"From files"},
       "Store: iCalendar files, under the default roots (one exists)"},
      {"no session bus", {"-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + scratch.path("runtime").string()},
       "notDetermined", {}, "the desktop's calendars\n  cannot be asked"},
      {"a bus without the calendar service", {"DBUS_SESSION_BUS_ADDRESS=" + bareAddress}, "notDetermined", {},
       "  the session bus has no calendar service (org.gnome.evolution.dataserver.Sources5)\n"},
  };
  for (const auto& c : cases) {
    if (!c.doctorSays.empty()) {
      std::vector<std::string> doctor = {"env"};
      doctor.insert(doctor.end(), c.env.begin(), c.env.end());
      doctor.push_back(CALPEEK_DOCTOR);
      const auto run = runCommand(doctor, {});
      EXPECT_NE(run.out.find(c.doctorSays), std::string::npos) << c.name << "\n" << run.out;
    }
    // The status reply is exactly one compact object followed by a newline.
    EXPECT_EQ(calpeek({"status"}, c.env).out, "{\"status\":\"" + c.status + "\"}\n") << c.name;
    const auto events = calpeek({"events", "72"}, c.env);
    // Nothing reaches standard error, even when no store can answer.
    EXPECT_EQ(events.err, "") << c.name;
    const json reply = json::parse(events.out);
    EXPECT_EQ(reply["status"], c.status) << c.name;
    std::vector<std::string> titles;
    for (const auto& e : reply["events"]) titles.push_back(e["title"]);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
  bare.stop();
}

}  // namespace
}  // namespace calpeek
