/*
 * Checks that chooseStore applies one order of precedence, using a table of cases against a single
 * scratch directory, and that makeStore then builds the matching store type. Named roots come
 * first. Next comes any default root that exists, even an empty one. The desktop store is chosen
 * only when no root exists and both a helper path and a session bus are present; otherwise the
 * result is files with Why::nothing.
 */
#include "calendar/system_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "calendar/eds/eds_store.h"
#include "calendar/ical/ical_store.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

using testing::ScratchDir;
using Kind = StoreChoice::Kind;
using Why = StoreChoice::Why;

TEST(StoreChoice, OneRuleWithoutDuplicates) {
  struct Case {
    const char* name;
    bool named;                      // CALPEEK_CALENDARS set
    std::vector<const char*> roots;  // under the scratch directory
    bool helper;                     // calpeek-eds installed
    bool bus;                        // the session has a bus
    Kind kind;
    Why why;
  };
  const Case cases[] = {
      {"named roots win over the desktop", true, {"missing"}, true, true, Kind::files, Why::named},
      {"a default root that exists wins over the desktop", false, {"missing", "calendars"}, true, true,
       Kind::files, Why::rootExists},
      {"an empty default root still wins", false, {"empty"}, true, true, Kind::files, Why::rootExists},
      {"no root: the desktop's calendars", false, {"missing", "missing2"}, true, true, Kind::desktop,
       Why::desktop},
      {"no root, no helper installed", false, {"missing"}, false, true, Kind::files, Why::nothing},
      {"no root, no session bus", false, {"missing"}, true, false, Kind::files, Why::nothing},
  };
  // Only "calendars" (holding one empty .ics) and "empty" are created, so every root whose name
  // contains "missing" has a path that does not exist.
  ScratchDir dir;
  dir.write("calendars/work/a.ics", "");
  dir.directory("empty");
  for (const auto& c : cases) {
    std::vector<std::filesystem::path> roots;
    for (const char* r : c.roots) roots.push_back(dir.path(r));
    // A case without a helper passes an empty path. The returned roots are compared with the input
    // list in every case, so the choice keeps the roots even when it picks the desktop.
    const auto choice = chooseStore(c.named, roots, c.helper ? "/usr/libexec/calpeek/calpeek-eds" : "", c.bus);
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.why, c.why) << c.name;
    EXPECT_EQ(choice.roots, roots) << c.name;
    const auto store = makeStore(choice);
    // Exactly one of the two casts must succeed. The desktop kind must yield an EdsStore and the
    // files kind an IcalStore, including the Why::nothing cases.
    EXPECT_EQ(dynamic_cast<EdsStore*>(store.get()) != nullptr, c.kind == Kind::desktop) << c.name;
    EXPECT_EQ(dynamic_cast<IcalStore*>(store.get()) != nullptr, c.kind == Kind::files) << c.name;
  }
}

}  // namespace
}  // namespace calpeek
