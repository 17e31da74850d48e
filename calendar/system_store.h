// Which store answers on Linux, by one rule:
//   CALPEEK_CALENDARS set (and not empty): the iCalendar files under its roots;
//   else the default roots ($XDG_DATA_HOME/calendars or
//   ~/.local/share/calendars, and ~/.calendars) when one of them exists;
//   else the desktop's calendars (Evolution Data Server) when calpeek-eds is
//   installed and the session has a bus;
//   else the default roots, none of which exists: not determined.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calendar/store.h"

namespace calpeek {

struct StoreChoice {
  enum class Kind { files, desktop };
  enum class Why { named, rootExists, desktop, nothing };
  Kind kind = Kind::files;
  Why why = Why::nothing;
  std::vector<std::filesystem::path> roots;  // the file roots looked at
  std::string helper;                        // calpeek-eds, for the desktop
};

// `helper` is empty when calpeek-eds is not installed.
StoreChoice chooseStore(bool rootsNamed, std::vector<std::filesystem::path> roots, std::string helper,
                        bool sessionBus);
StoreChoice chooseStoreFromEnvironment();

// calpeek-eds where it is installed beside this program
// (<bindir>/../libexec/calpeek), else in the same directory (a build tree);
// empty when neither is there.
std::string desktopHelper();

std::unique_ptr<Store> makeStore(const StoreChoice& choice);

}  // namespace calpeek
