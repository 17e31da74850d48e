/*
 * Checks the doctor's text for the desktop calendar store. Each source's state is named in its
 * calendar line. Timed-out and failed sources also appear under "Left out" with their detail, and
 * leftSomethingOut agrees with that. A second test gives a report with only a reason: that reason
 * is printed under the status and counts as nothing left out.
 */
#include "doctor/desktop_text.h"

#include <gtest/gtest.h>

#include <string>

#include "doctor/report_text.h"

namespace calpeek::doctor {
namespace {

using State = DesktopReport::State;

// Builds a caldav source whose uid is the title plus "-uid", so expected lines can name both.
DesktopReport::Source source(const std::string& title, State state, const std::string& detail = "") {
  DesktopReport::Source s;
  s.uid = title + "-uid";
  s.title = title;
  s.backend = "caldav";
  s.state = state;
  s.detail = detail;
  return s;
}

TEST(DoctorDesktop, NamesEachSourceAndWhatBecameOfIt) {
  struct Case {
    const char* name;
    DesktopReport::Source source;
    std::string line;  // in the list of calendars
    std::string leftOut;  // under "Left out", when it is
  };
  // Only the timed-out and failed cases have a leftOut text; read, disabled and not-selected
  // sources count as nothing left out.
  const Case cases[] = {
      {"read", source("Work", State::read), "Work  -        read, 0 events in the window  (caldav, Work-uid)", ""},
      {"disabled", source("Old", State::disabled), "Old  -        disabled  (caldav, Old-uid)", ""},
      {"not selected", source("Hidden", State::notSelected), "Hidden  -        not selected", ""},
      {"timed out", source("Stuck", State::timedOut, "no answer within 4 s"), "Stuck  -        timed out",
       "  Stuck (caldav, Stuck-uid): timed out: no answer within 4 s\n"},
      {"failed, in the service's words", source("Gone", State::failed, "Failed to connect to \"Gone\": 404"),
       "Gone  -        failed", "  Gone (caldav, Gone-uid): failed: Failed to connect to \"Gone\": 404\n"},
  };
  // Fresh Findings with a single source each time, so every line checked comes from that source
  // alone.
  for (const auto& c : cases) {
    Findings f;
    f.status = "authorized";
    f.choice.kind = StoreChoice::Kind::desktop;
    f.choice.why = StoreChoice::Why::desktop;
    f.choice.helper = "/usr/libexec/calpeek/calpeek-eds";
    DesktopReport report;
    report.status = "authorized";
    report.sources = {c.source};
    f.desktop = report;
    const std::string text = describe(f);
    EXPECT_NE(text.find("Store: the desktop's calendars"), std::string::npos) << c.name << "\n" << text;
    // The leading newline and two spaces pin the expected text to the start of an indented entry.
    EXPECT_NE(text.find("\n  " + c.line), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(leftSomethingOut(f), !c.leftOut.empty()) << c.name;
    if (!c.leftOut.empty()) {
      // The entry must follow the heading directly, as the first one under it.
      EXPECT_NE(text.find("Left out:\n" + c.leftOut), std::string::npos) << c.name << "\n" << text;
    }
  }
}

TEST(DoctorDesktop, SaysWhyTheServiceGaveNothing) {
  Findings f;
  f.status = "notDetermined";
  f.choice.kind = StoreChoice::Kind::desktop;
  f.choice.why = StoreChoice::Why::desktop;
  DesktopReport report;
  // A report with a reason but no sources: the service gave nothing to list.
  report.why = "the session bus has no calendar service (org.gnome.evolution.dataserver.Sources5)";
  f.desktop = report;
  const std::string text = describe(f);
  EXPECT_NE(text.find("Status: notDetermined\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  " + report.why + "\n"), std::string::npos) << text;
  // A service that gave nothing is reported, but not counted as something left out.
  EXPECT_FALSE(leftSomethingOut(f));
}

}  // namespace
}  // namespace calpeek::doctor
