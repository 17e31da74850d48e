// Puts the calendars of a vdir (bench/make_calendars' output) into Evolution
// Data Server through libecal, one local calendar per directory with its
// title and colour, so that calpeek can be timed on the same events through
// the service and through the files.
//
//   calpeek_eds_import DIR      (on the session bus of the service to fill)
//   calpeek_eds_import --hold   keeps every calendar open until killed
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fail(const char* what, GError* error) {
  std::fprintf(stderr, "calpeek_eds_import: %s: %s\n", what, error ? error->message : "failed");
  return false;
}

bool import(ESourceRegistry* registry, const fs::path& directory) {
  const std::string name = directory.filename().string();
  std::string title = firstLine(directory / "displayname");
  if (title.empty()) title = name;
  GError* error = nullptr;
  ESource* source = e_source_new_with_uid(("bench-" + name).c_str(), nullptr, &error);
  if (!source) return fail("source", error);
  e_source_set_parent(source, "local-stub");
  e_source_set_display_name(source, title.c_str());
  auto* calendar = static_cast<ESourceSelectable*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(calendar), "local");
  const std::string color = firstLine(directory / "color");
  if (!color.empty()) e_source_selectable_set_color(calendar, color.c_str());
  if (!e_source_registry_commit_source_sync(registry, source, nullptr, &error)) return fail("commit", error);
  // The service's factory learns of a new source a moment after the commit.
  EClient* client = nullptr;
  for (int attempt = 0; !client && attempt < 50; ++attempt) {
    g_clear_error(&error);
    client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr,
                                       &error);
    if (!client) g_usleep(200000);
  }
  if (!client) return fail("connect", error);

  // One VCALENDAR with every zone once and every event, received as an
  // import is: series, their moved instances and their zones alike.
  ICalComponent* all = i_cal_component_new_vcalendar();
  i_cal_component_add_property(all, i_cal_property_new_method(I_CAL_METHOD_PUBLISH));
  std::set<std::string> zones;
  std::size_t events = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() != ".ics") continue;
    ICalComponent* file = i_cal_component_new_from_string(slurp(entry.path()).c_str());
    if (!file) continue;
    for (ICalComponent* c = i_cal_component_get_first_component(file, I_CAL_ANY_COMPONENT); c;
         c = i_cal_component_get_next_component(file, I_CAL_ANY_COMPONENT)) {
      const ICalComponentKind kind = i_cal_component_isa(c);
      if (kind == I_CAL_VTIMEZONE_COMPONENT) {
        ICalProperty* tzid = i_cal_component_get_first_property(c, I_CAL_TZID_PROPERTY);
        const std::string id = tzid ? i_cal_property_get_tzid(tzid) : "";
        if (tzid) g_object_unref(tzid);
        if (zones.insert(id).second) i_cal_component_add_component(all, i_cal_component_clone(c));
      } else if (kind == I_CAL_VEVENT_COMPONENT) {
        i_cal_component_add_component(all, i_cal_component_clone(c));
        ++events;
      }
      g_object_unref(c);
    }
    g_object_unref(file);
  }
  if (!e_cal_client_receive_objects_sync(E_CAL_CLIENT(client), all, E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
    return fail("receive_objects", error);
  std::printf("%s: %zu events\n", title.c_str(), events);
  g_object_unref(all);
  g_object_unref(client);
  g_object_unref(source);
  return true;
}

}  // namespace

// Keeps every calendar open, as GNOME Shell's calendar server and the alarm
// notifier do in a session, until killed.
int hold(ESourceRegistry* registry) {
  GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* l = sources; l; l = l->next) {
    GError* error = nullptr;
    if (!e_cal_client_connect_sync(E_SOURCE(l->data), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                   nullptr, &error))
      g_clear_error(&error);
  }
  std::puts("holding");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: calpeek_eds_import DIR | --hold\n", stderr);
    return 2;
  }
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) return fail("registry", error) ? 0 : 1;
  if (std::string(argv[1]) == "--hold") return hold(registry);
  for (const auto& entry : fs::directory_iterator(argv[1]))
    if (entry.is_directory() && !import(registry, entry.path())) return 1;
  return 0;
}
