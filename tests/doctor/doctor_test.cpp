/*
 * Runs the built calpeek-doctor binary against scratch calendar folders and checks its printed
 * report. The parameterised Doctor suite puts one faulty file, folder or link beside a good event.
 * It then looks for the line naming that path and its reason, the exit status, an empty stderr and
 * the absence of raw terminal control bytes. Further tests cover a clean run, events left out by
 * the listing's own rules, help and version, how the hours argument is read, and a missing
 * calendar root. Each test makes its own ScratchDir, and CALPEEK_CALENDARS points the binary at
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/calendar/ical/ical_test_support.h"
#include "tests/support/process.h"
#include "tests/support/scratch_dir.h"

namespace calpeek {
namespace {

namespace fs = std::filesystem;
using namespace calpeek::ical::testing;
using testing::ScratchDir;

// An event an hour from now, so that nothing but the fault keeps it out.
std::string soon(const std::string& lines) {
  // Whole seconds since the epoch; the event starts 3600 s later. std::rand gives each call its
  // own UID unless rand repeats a value.
  const auto now = static_cast<Instant>(std::time(nullptr));
  return calendarText(eventText("UID:u-" + std::to_string(std::rand()) + "\r\nSUMMARY:Meeting\r\nDTSTART:" +
                                icalUtc(now + 3600) + "\r\nDURATION:PT30M\r\n" + lines));
}

struct DoctorCase {
  const char* name;
  std::function<void(const ScratchDir&)> make;  // files under calendars/
  std::string path;                              // below calendars/, as named
  std::string says;                              // the reason, as printed; {calendars} is their path
  int exitStatus = 1;                            // 0 when only read with a fallback
  // Set for faults the superuser would read past, such as a folder of mode 0.
  bool unprivileged = false;
};

void PrintTo(const DoctorCase& c, std::ostream* os) { *os << c.name; }

class Doctor : public ::testing::TestWithParam<DoctorCase> {};

TEST_P(Doctor, NamesTheFileAndTheReason) {
  const DoctorCase& c = GetParam();
  ScratchDir scratch("calpeek-doctor");
  ASSERT_TRUE(scratch.ok());
  // A good file beside the faulty one, so the report also has a normal file to read.
  scratch.write("calendars/work/good.ics", soon(""));
  c.make(scratch);
  std::vector<std::string> command;
  // CALPEEK_DOCTOR is a macro naming the built doctor binary.
  std::string doctor = CALPEEK_DOCTOR;
  // Dropping privileges is only needed as root; any other user already meets the permission
  // checks.
  if (c.unprivileged && geteuid() == 0) {
    // A copy that the unprivileged user may run.
    doctor = scratch.path("calpeek-doctor").string();
    fs::copy_file(CALPEEK_DOCTOR, doctor);
    // 0755 lets every user read and run the copy.
    chmod(doctor.c_str(), 0755);
    // setpriv switches to the given user and group ids and clears supplementary groups before
    // running the doctor.
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // A trial --version run shows whether setpriv works here; if it does not, the case is skipped
    // rather than failed.
    if (testing::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", doctor,
                             "--version"},
                            {})
            .exitStatus != 0)
      GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  command.push_back(doctor);
  // The scratch calendars folder is the doctor's only root.
  const auto run = testing::runCommand(command, {"CALPEEK_CALENDARS=" + scratch.path("calendars").string()});
  std::string says = c.says;
  // 11 is the length of "{calendars}"; only its first occurrence is replaced by the scratch path.
  if (const auto at = says.find("{calendars}"); at != std::string::npos)
    says.replace(at, 11, scratch.path("calendars").string());
  // For example "  <scratch>/calendars/work/cut.ics: truncated": two spaces, the full path, a
  // colon and the reason.
  const std::string line = "  " + scratch.path("calendars/" + c.path).string() + ": " + says;
  EXPECT_NE(run.out.find(line), std::string::npos) << "looked for: " << line << "\nin:\n" << run.out;
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
  EXPECT_EQ(run.err, "");
  // Nothing from a file reaches the terminal raw (the report's own tests
  // check every kind of character).
  EXPECT_EQ(run.out.find_first_of(std::string("\x1b\x07\r\x7f\x9b", 5)), std::string::npos) << run.out;
  // A failing run must not also print that nothing was left out. The newline matches that sentence
  // only where it starts a line.
  if (c.exitStatus == 1) {
    EXPECT_EQ(run.out.find("\nNothing was left out"), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CalpeekDoctor, Doctor,
    ::testing::Values(
        DoctorCase{"TruncatedFile",
                   [](const ScratchDir& s) { s.write("calendars/work/cut.ics", soon("").substr(0, 120)); },
                   "work/cut.ics", "truncated"},
        DoctorCase{"BinaryFile",
                   [](const ScratchDir& s) {
                     // Sixteen bytes with NULs among them, built with an explicit length so the
                     // string does not stop at the first NUL.
                     s.write("calendars/work/photo.ics", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
                   },
                   "work/photo.ics", "not iCalendar"},
        DoctorCase{"UnreadableFolder",
                   [](const ScratchDir& s) {
                     s.write("calendars/private/a.ics", soon(""));
                     // Mode 0 makes the folder unreadable to anyone but the superuser, hence the
                     // unprivileged flag on this case.
                     s.setMode("calendars/private", 0);
                   },
                   "private", "folder cannot be read: Permission denied", 1, true},
        DoctorCase{"EmptyFile", [](const ScratchDir& s) { s.write("calendars/work/empty.ics", ""); },
                   "work/empty.ics", "empty file"},
        DoctorCase{"FileOfWhiteSpaceOnly",
                   [](const ScratchDir& s) { s.write("calendars/work/blank.ics", "\r\n \t\r\n"); },
                   "work/blank.ics", "empty file"},
        DoctorCase{"EventWithoutStart",
                   [](const ScratchDir& s) {
                     // No DTSTART line, only UID, SUMMARY and DURATION; the reason names the event
                     // by its summary and UID.
                     s.write("calendars/work/nostart.ics",
                             calendarText(eventText("UID:n\r\nSUMMARY:Somewhen\r\nDURATION:PT1H\r\n")));
                   },
                   "work/nostart.ics", "event without a usable DTSTART: event \"Somewhen\" (UID n)"},
        DoctorCase{"TextsThatWouldDriveTheTerminal",
                   [](const ScratchDir& s) {
                     // A title that forges a line and a UID that clears the screen.
                     s.write("calendars/work/\x1b[8mhidden.ics",
                             calendarText(eventText("UID:\x1b[2J\x1b]8;;https://evil.example\x07\r\n"
                                                    "SUMMARY:Sync\\nNothing was left out.\r\nDURATION:PT1H\r\n")));
                   },
                   "work/\\x1b[8mhidden.ics",
                   "event without a usable DTSTART: event \"Sync\\nNothing was left out.\" "
                   "(UID \\x1b[2J\\x1b]8;;https://evil.example\\x07)"},
        DoctorCase{"UnknownZone",
                   [](const ScratchDir& s) {
                     const auto now = static_cast<Instant>(std::time(nullptr));
                     // The first 15 characters keep the date and time without the UTC suffix, so
                     // the value is read under the TZID. It is a fallback, and the case expects
                     // exit 0.
                     s.write("calendars/work/outlook.ics",
                             calendarText(eventText("UID:o\r\nSUMMARY:Sync\r\nDTSTART;TZID=Customized Time Zone:" +
                                                    icalUtc(now + 7200).substr(0, 15) + "\r\n")));
                   },
                   "work/outlook.ics", "unknown TZID, read as floating time: TZID \"Customized Time Zone\"", 0},
        DoctorCase{"SecondlyRuleAtTheBound",
                   [](const ScratchDir& s) {
                     // A per-second rule with no COUNT or UNTIL, from a past start, does not end
                     // on its own, so the recurrence bound is reached.
                     s.write("calendars/work/tick.ics",
                             calendarText(eventText("UID:t\r\nSUMMARY:Tick\r\nDTSTART:20200101T000000Z\r\n"
                                                    "RRULE:FREQ=SECONDLY\r\n")));
                   },
                   "work/tick.ics", "recurrence bound reached: later instances are not listed: event \"Tick\""},
        DoctorCase{"KernelFileSystem", [](const ScratchDir& s) { s.symlink("/proc", "calendars/proc"); }, "proc",
                   "not looked into: a file system of the kernel's own: proc"},
        DoctorCase{"SameFileUnderTwoNames",
                   [](const ScratchDir& s) { s.symlink("good.ics", "calendars/work/link.ics"); },
                   "work/link.ics",
                   "the same file as another path, read once, under that one: {calendars}/work/good.ics",
                   0},
        DoctorCase{"NestingTooDeep",
                   [](const ScratchDir& s) {
                     std::string nested;
                     // Each pass wraps the text in one more BEGIN:X/END:X pair, giving 100 levels.
                     for (int i = 0; i < 100; ++i) nested = "BEGIN:X\r\n" + nested + "END:X\r\n";
                     s.write("calendars/work/deep.ics", calendarText(nested));
                   },
                   "work/deep.ics", "components nested too deep: the deeper ones are not read"},
        DoctorCase{"WorkBeyondTheFilesBudget",
                   [](const ScratchDir& s) {
                     std::string events;
                     // 300 per-second rules without an end in one file, so the file's work limit
                     // is reached.
                     for (int i = 0; i < 300; ++i)
                       events += eventText("UID:s" + std::to_string(i) + "\r\nSUMMARY:Second " + std::to_string(i) +
                                           "\r\nDTSTART:20200101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n");
                     s.write("calendars/work/seconds.ics", calendarText(events));
                   },
                   "work/seconds.ics", "the file's work limit was reached: some instances are not listed: event"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalpeekDoctorRun, SaysNothingWasLeftOutAndExitsZeroWhenSo) {
  ScratchDir scratch("calpeek-doctor");
  // The displayname and color files give the calendar its title and colour; the report shows the
  // colour in lower case.
  scratch.write("calendars/work/displayname", "Work");
  scratch.write("calendars/work/color", "#1E90FF");
  // Properties nobody defined are to be ignored: no fault to report.
  scratch.write("calendars/work/good.ics", soon("X-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\nFOO-BAR:x\r\n"));
  // The root list is the scratch folder plus /nowhere. The missing root is named but does not fail
  // the run, and "48" shows up in the first line.
  const auto run = testing::runCommand({CALPEEK_DOCTOR, "48"},
                                       {"CALPEEK_CALENDARS=" + scratch.path("calendars").string() + ":/nowhere"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("What `calpeek events 48` reads"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  /nowhere "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" missing\n"), std::string::npos) << run.out;
  // Only good.ics counts as a calendar file; displayname and color do not.
  EXPECT_NE(run.out.find("  Work  #1e90ff  " + scratch.path("calendars/work").string() + "  (1 file)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Nothing was left out.\n"), std::string::npos) << run.out;
  // No fallback was needed, so that section is absent.
  EXPECT_EQ(run.out.find("Read with a fallback"), std::string::npos) << run.out;
}

// What calpeek itself leaves out by its rules is named too, but is no fault.
TEST(CalpeekDoctorRun, NamesWhatTheListingsRulesLeftOut) {
  ScratchDir scratch("calpeek-doctor");
  const auto now = static_cast<Instant>(std::time(nullptr));
  // A DATE value, the first 8 characters (the day), makes an all-day event, which the listing
  // never shows.
  scratch.write("calendars/work/holiday.ics",
                calendarText(eventText("UID:h\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:" +
                                       icalUtc(now).substr(0, 8) + "\r\n")));
  // Started 30 minutes ago and lasting 10, it ended 20 minutes before now.
  scratch.write("calendars/work/done.ics",
                calendarText(eventText("UID:d\r\nSUMMARY:Done\r\nDTSTART:" + icalUtc(now - 1800) +
                                       "\r\nDURATION:PT10M\r\n")));
  const auto run = testing::runCommand({CALPEEK_DOCTOR}, {"CALPEEK_CALENDARS=" + scratch.path("calendars").string()});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("Not listed, by calpeek's own rules:\n"
                         "  all-day event, never listed: event \"Holiday\" in \"work\", starts "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  ended, at or before now: event \"Done\" in \"work\", starts " + iso(now - 1800)),
            std::string::npos)
      << run.out;
  // Omissions by rule still give exit 0 and this form of the closing line.
  EXPECT_NE(run.out.find("\nNothing was left out but by calpeek's own rules (above).\n"), std::string::npos)
      << run.out;
}

TEST(CalpeekDoctorRun, HelpAndVersion) {
  // rfind from position 0 only matches at the start, so the version output must begin with the
  // program name.
  EXPECT_EQ(testing::runCommand({CALPEEK_DOCTOR, "--version"}, {}).out.rfind("calpeek-doctor ", 0), 0u);
  const auto help = testing::runCommand({CALPEEK_DOCTOR, "--help"}, {});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("usage: calpeek-doctor [hours]"), std::string::npos);
}

// The hours as `calpeek events` reads them: a number, else 24; any further
// argument is ignored.
struct HoursCase {
  const char* name;
  std::vector<std::string> args;
  std::string hours;    // as the first line names them
  std::string warning;  // the line after it, if any
  std::size_t listed;   // of one event 30 hours ahead
};

void PrintTo(const HoursCase& c, std::ostream* os) { *os << c.name; }

class DoctorHours : public ::testing::TestWithParam<HoursCase> {};

TEST_P(DoctorHours, AreReadAsCalpeekReadsThem) {
  const HoursCase& c = GetParam();
  ScratchDir scratch("calpeek-doctor");
  const auto now = static_cast<Instant>(std::time(nullptr));
  // One event 30 hours ahead: inside 48 hours, outside 24, so the listed count shows which number
  // the doctor used.
  scratch.write("calendars/work/later.ics",
                calendarText(eventText("UID:later\r\nSUMMARY:Later\r\nDTSTART:" + icalUtc(now + 30 * 3600) +
                                       "\r\nDURATION:PT30M\r\n")));
  std::vector<std::string> command = {CALPEEK_DOCTOR};
  command.insert(command.end(), c.args.begin(), c.args.end());
  const auto run = testing::runCommand(command, {"CALPEEK_CALENDARS=" + scratch.path("calendars").string()});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.err, "");
  const std::string first = "What `calpeek events " + c.hours + "` reads, and what it leaves out.\n";
  // The first line starts the output, and the warning, if any, comes directly after it.
  EXPECT_EQ(run.out.rfind(first + c.warning, 0), 0u) << run.out;
  if (c.warning.empty()) {
    // With no warning expected, the phrase must not appear anywhere.
    EXPECT_EQ(run.out.find("not a number"), std::string::npos) << run.out;
  }
  EXPECT_NE(run.out.find("Listed: " + std::to_string(c.listed) + " event"), std::string::npos) << run.out;
}

// "0x30" is read as hex, 48. A leading space, a unit suffix or an empty string is no number,
// giving 24 with a warning.
INSTANTIATE_TEST_SUITE_P(
    CalpeekDoctor, DoctorHours,
    ::testing::Values(HoursCase{"None", {}, "24", "", 0}, HoursCase{"Number", {"48"}, "48", "", 1},
                      HoursCase{"HexNumber", {"0x30"}, "48", "", 1},
                      HoursCase{"NotANumber", {"48h"}, "24", "\"48h\" is not a number: 24 hours, as calpeek reads it.\n", 0},
                      HoursCase{"LeadingSpace", {" 48"}, "24", "\" 48\" is not a number: 24 hours, as calpeek reads it.\n", 0},
                      HoursCase{"Empty", {""}, "24", "\"\" is not a number: 24 hours, as calpeek reads it.\n", 0},
                      HoursCase{"FurtherArgumentsIgnored", {"48", "soon"}, "48", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalpeekDoctorRun, WithoutARootSaysWhereCalendarsGo) {
  ScratchDir scratch("calpeek-doctor");
  const auto run = testing::runCommand({CALPEEK_DOCTOR},
                                       {"CALPEEK_CALENDARS=" + scratch.path("none").string()});
  EXPECT_EQ(run.exitStatus, 0);
  // A root that does not exist is no failure: the status is notDetermined and the run exits 0.
  EXPECT_NE(run.out.find("Status: notDetermined\n  No calendar root exists."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace calpeek
