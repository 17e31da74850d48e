// calpeek-eds: asks Evolution Data Server, through its client libraries, for
// what calpeek needs, and writes it on standard output in calpeek's private
// format (calendar/eds/wire.h). It is started by calpeek for one question and
// killed after it; it never expands an event itself: each calendar's objects
// for the window go over as iCalendar text, with the zones they name.
//
//   calpeek-eds status CONNECT_MS
//   calpeek-eds events CONNECT_MS SOURCE_MS START END     (seconds since 1970, UTC)
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "calendar/eds/wire.h"

namespace {

namespace wire = calpeek::eds;

constexpr const char* kSourcesService = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* kCalendarService = "org.gnome.evolution.dataserver.Calendar8";

// Writes straight away, so that what is done survives a kill for what is not.
void send(const wire::Fields& fields) {
  std::string out;
  wire::appendRecord(out, fields);
  const char* at = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);  // nobody listens any more
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The end record, and out at once: operations still running (a server that
// does not answer) are of no interest, nor is tearing the libraries down.
[[noreturn]] void finish() {
  send({std::string(wire::kEnd)});
  _exit(0);
}

[[noreturn]] void answerStatus(const char* name, const std::string& why) {
  send({std::string(wire::kStatus), name, why});
  finish();
}

std::string message(const GError* error) { return error && error->message ? error->message : "unknown error"; }

std::string seconds(guint ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", ms / 1000.0);
  return text;
}

// "20250610T090000Z", clamped to the years the service can write.
std::string icalTime(long long t) {
  t = std::clamp(t, 0LL, 253402300799LL);
  const auto seconds = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

bool parseNumber(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

struct Query {
  bool events = false;
  guint connectMs = 4000;
  guint sourceMs = 4000;
  long long start = 0;
  long long end = 0;
};

struct Helper;

// One calendar, read on its own clock.
struct SourceRead {
  Helper* helper = nullptr;
  ESource* source = nullptr;
  std::string uid;
  GCancellable* cancellable = nullptr;
  guint timer = 0;
  bool done = false;
  ECalClient* client = nullptr;
  GSList* objects = nullptr;  // ICalComponent *
  std::map<std::string, std::string> zones;  // TZID to its VTIMEZONE, once asked
  std::size_t zonesPending = 0;
};

struct Helper {
  Query query;
  GCancellable* connecting = nullptr;
  guint connectTimer = 0;
  ESourceRegistry* registry = nullptr;
  std::size_t pending = 0;
};

void completeSource(SourceRead* read, std::string_view outcome, const std::string& why, const std::string& text) {
  if (read->done) return;
  read->done = true;
  if (read->timer) g_source_remove(read->timer);
  read->timer = 0;
  send({std::string(wire::kCalendar), read->uid, std::string(outcome), why, text});
  if (--read->helper->pending == 0) finish();
}

gboolean sourceTimedOut(gpointer data) {
  auto* read = static_cast<SourceRead*>(data);
  read->timer = 0;
  g_cancellable_cancel(read->cancellable);
  completeSource(read, wire::kTimedOut, "no answer within " + seconds(read->helper->query.sourceMs) + " s", "");
  return G_SOURCE_REMOVE;
}

std::string componentText(ICalComponent* component) {
  gchar* text = i_cal_component_as_ical_string(component);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Masters before their instances, instances by RECURRENCE-ID, all by UID:
// the same text for the same calendar on every run.
std::tuple<std::string, bool, std::string> orderOf(ICalComponent* component) {
  const gchar* uid = i_cal_component_get_uid(component);
  std::string rid;
  bool instance = false;
  if (ICalProperty* p = i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY)) {
    instance = true;
    gchar* text = i_cal_property_as_ical_string(p);
    rid = text ? text : "";
    g_free(text);
    g_object_unref(p);
  }
  return {uid ? uid : "", instance, rid};
}

void sendCalendar(SourceRead* read) {
  std::vector<std::pair<std::tuple<std::string, bool, std::string>, ICalComponent*>> ordered;
  for (GSList* l = read->objects; l; l = l->next) {
    auto* component = static_cast<ICalComponent*>(l->data);
    ordered.emplace_back(orderOf(component), component);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//calpeek//calpeek-eds//EN\r\n";
  for (const auto& [tzid, zone] : read->zones) text += zone;
  for (const auto& [order, component] : ordered) text += componentText(component);
  text += "END:VCALENDAR\r\n";
  if (text.size() > wire::kMaxRecordBytes / 2) {
    completeSource(read, wire::kFailed, "more than " + std::to_string(wire::kMaxRecordBytes >> 21) +
                                            " MiB of events in the window", "");
    return;
  }
  completeSource(read, wire::kRead, "", text);
}

struct ZoneRequest {
  SourceRead* read;
  std::string tzid;
};

void zoneArrived(GObject* object, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<ZoneRequest*>(data);
  SourceRead* read = request->read;
  ICalTimezone* zone = nullptr;
  GError* error = nullptr;
  if (e_cal_client_get_timezone_finish(E_CAL_CLIENT(object), result, &zone, &error) && zone) {
    if (ICalComponent* component = i_cal_timezone_get_component(zone)) {
      // Named as the events name it, whatever name the service keeps it under.
      ICalComponent* copy = i_cal_component_clone(component);
      if (ICalProperty* p = i_cal_component_get_first_property(copy, I_CAL_TZID_PROPERTY)) {
        i_cal_property_set_tzid(p, request->tzid.c_str());
        g_object_unref(p);
      }
      read->zones[request->tzid] = componentText(copy);
      g_object_unref(copy);
      g_object_unref(component);
    }
  }
  // A zone the service does not have is read as the file store reads a
  // missing VTIMEZONE.
  g_clear_error(&error);
  delete request;
  if (read->done) return;
  if (--read->zonesPending == 0) sendCalendar(read);
}

// Every TZID the objects name, on any property.
std::set<std::string> zonesNamed(GSList* objects) {
  std::set<std::string> tzids;
  for (GSList* l = objects; l; l = l->next) {
    auto* component = static_cast<ICalComponent*>(l->data);
    for (ICalProperty* p = i_cal_component_get_first_property(component, I_CAL_ANY_PROPERTY); p;
         p = i_cal_component_get_next_property(component, I_CAL_ANY_PROPERTY)) {
      if (gchar* tzid = i_cal_property_get_parameter_as_string(p, "TZID")) {
        if (*tzid) tzids.insert(tzid);
        g_free(tzid);
      }
      g_object_unref(p);
    }
  }
  return tzids;
}

void objectsArrived(GObject* object, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<SourceRead*>(data);
  GError* error = nullptr;
  GSList* objects = nullptr;
  const gboolean ok = e_cal_client_get_object_list_finish(E_CAL_CLIENT(object), result, &objects, &error);
  if (read->done) {
    g_clear_error(&error);
    return;
  }
  if (!ok) {
    completeSource(read, wire::kFailed, message(error), "");
    g_clear_error(&error);
    return;
  }
  read->objects = objects;
  const auto tzids = zonesNamed(objects);
  if (tzids.empty()) {
    sendCalendar(read);
    return;
  }
  read->zonesPending = tzids.size();
  for (const auto& tzid : tzids)
    e_cal_client_get_timezone(read->client, tzid.c_str(), read->cancellable, zoneArrived,
                              new ZoneRequest{read, tzid});
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<SourceRead*>(data);
  GError* error = nullptr;
  EClient* client = e_cal_client_connect_finish(result, &error);
  if (read->done) {
    g_clear_error(&error);
    return;
  }
  if (!client) {
    completeSource(read, wire::kFailed, message(error), "");
    g_clear_error(&error);
    return;
  }
  read->client = E_CAL_CLIENT(client);
  // Every series with its instances, and single events in the window: which
  // of a series' occurrences fall in the window, and where an instance moved
  // to, is calpeek's to work out. Series first, so that the service does not
  // expand them to test the window.
  const std::string query = "(or (has-recurrences?) (occur-in-time-range? (make-time \"" +
                            icalTime(read->helper->query.start) + "\") (make-time \"" +
                            icalTime(read->helper->query.end) + "\")))";
  e_cal_client_get_object_list(read->client, query.c_str(), read->cancellable, objectsArrived, read);
}

void readSources(Helper* helper) {
  GList* sources = e_source_registry_list_sources(helper->registry, E_SOURCE_EXTENSION_CALENDAR);
  std::vector<SourceRead*> reads;
  for (GList* l = sources; l; l = l->next) {
    auto* source = E_SOURCE(l->data);
    auto* calendar = static_cast<ESourceSelectable*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    const gchar* uid = e_source_get_uid(source);
    const gchar* title = e_source_get_display_name(source);
    const gchar* color = e_source_selectable_get_color(calendar);
    const gchar* backend = e_source_backend_get_backend_name(E_SOURCE_BACKEND(calendar));
    // The source or an account above it switched off (in Online Accounts,
    // say); not selected: hidden in GNOME Calendar's list.
    const bool enabled = e_source_registry_check_enabled(helper->registry, source);
    const bool selected = e_source_selectable_get_selected(calendar);
    send({std::string(wire::kSource), uid ? uid : "", title ? title : "", color ? color : "", enabled ? "1" : "0",
          selected ? "1" : "0", backend ? backend : ""});
    if (!enabled || !selected || !uid) continue;
    auto* read = new SourceRead;
    read->helper = helper;
    read->source = E_SOURCE(g_object_ref(source));
    read->uid = uid;
    read->cancellable = g_cancellable_new();
    reads.push_back(read);
  }
  g_list_free_full(sources, g_object_unref);
  helper->pending = reads.size();
  if (reads.empty()) finish();
  for (SourceRead* read : reads) {
    read->timer = g_timeout_add(helper->query.sourceMs, sourceTimedOut, read);
    // The client is opened without waiting for its server: a calendar that
    // syncs is read from what the service holds.
    e_cal_client_connect(read->source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                         read->cancellable, connected, read);
  }
}

void registryReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* helper = static_cast<Helper*>(data);
  GError* error = nullptr;
  helper->registry = e_source_registry_new_finish(result, &error);
  if (!helper->registry) answerStatus("notDetermined", "the calendar service's sources: " + message(error));
  g_source_remove(helper->connectTimer);
  helper->connectTimer = 0;
  send({std::string(wire::kStatus), "authorized", ""});
  readSources(helper);
}

// Whether the bus has the name now or would start it on demand.
bool busKnows(GDBusConnection* bus, const char* name, guint timeoutMs, std::string& why) {
  for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
    GError* error = nullptr;
    const bool hasOwner = std::string_view(method) == "NameHasOwner";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        hasOwner ? g_variant_new("(s)", name) : nullptr, hasOwner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeoutMs), nullptr, &error);
    if (!reply) {
      why = "the session bus: " + message(error);
      g_clear_error(&error);
      return false;
    }
    bool known = false;
    if (hasOwner) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      known = owned;
    } else {
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      const gchar* n = nullptr;
      while (g_variant_iter_loop(names, "&s", &n))
        if (g_strcmp0(n, name) == 0) known = true;
      g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    if (known) return true;
  }
  why = std::string("the session bus has no calendar service (") + name + ")";
  return false;
}

void busReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* helper = static_cast<Helper*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) answerStatus("notDetermined", "the session bus: " + message(error));
  if (helper->query.events) {
    // The registry answers, or says why not.
    e_source_registry_new(helper->connecting, registryReady, helper);
    return;
  }
  std::string why;
  for (const char* name : {kSourcesService, kCalendarService})
    if (!busKnows(bus, name, helper->query.connectMs, why)) answerStatus("notDetermined", why);
  answerStatus("authorized", "");
}

gboolean connectTimedOut(gpointer data) {
  auto* helper = static_cast<Helper*>(data);
  answerStatus("notDetermined",
               "the calendar service did not answer within " + seconds(helper->query.connectMs) + " s");
}

bool sessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return false;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  // GLib would otherwise look for a bus to launch (X11's autolaunch): name
  // the one that is there.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), TRUE);
  return true;
}

bool parseArguments(int argc, char** argv, Query& query) {
  long long connect = 0;
  long long source = 0;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "status" && argc == 3 && parseNumber(argv[2], connect)) {
    query.events = false;
  } else if (mode == "events" && argc == 6 && parseNumber(argv[2], connect) && parseNumber(argv[3], source) &&
             parseNumber(argv[4], query.start) && parseNumber(argv[5], query.end)) {
    query.events = true;
  } else {
    return false;
  }
  query.connectMs = static_cast<guint>(std::clamp(connect, 1LL, 600000LL));
  query.sourceMs = static_cast<guint>(std::clamp(source, 1LL, 600000LL));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Helper helper;
  if (!parseArguments(argc, argv, helper.query)) {
    std::fputs("usage: calpeek-eds status CONNECT_MS\n"
               "       calpeek-eds events CONNECT_MS SOURCE_MS START END\n"
               "(started by calpeek; it writes calpeek's private format)\n",
               stderr);
    return 2;
  }
  if (!sessionBus())
    answerStatus("notDetermined", "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus");
  // Only local files are read here: no virtual file system daemon to start.
  g_setenv("GIO_USE_VFS", "local", TRUE);

  helper.connecting = g_cancellable_new();
  helper.connectTimer = g_timeout_add(helper.query.connectMs, connectTimedOut, &helper);
  g_bus_get(G_BUS_TYPE_SESSION, helper.connecting, busReady, &helper);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
