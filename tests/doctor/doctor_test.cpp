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
  const auto now = static_cast<Instant>(std::time(nullptr));
  return calendarText(eventText("UID:u-" + std::to_string(std::rand()) + "\r\nSUMMARY:Meeting\r\nDTSTART:" +
                                icalUtc(now + 3600) + "\r\nDURATION:PT30M\r\n" + lines));
}

struct DoctorCase {
  const char* name;
  std::function<void(const ScratchDir&)> make;  // files under calendars/
  std::string path;                              // below calendars/, as named
  std::string says;                              // the reason, as printed
  int exitStatus = 1;                            // 0 when only read with a fallback
  bool unprivileged = false;
};

void PrintTo(const DoctorCase& c, std::ostream* os) { *os << c.name; }

class Doctor : public ::testing::TestWithParam<DoctorCase> {};

TEST_P(Doctor, NamesTheFileAndTheReason) {
  const DoctorCase& c = GetParam();
  ScratchDir scratch("calpeek-doctor");
  ASSERT_TRUE(scratch.ok());
  scratch.write("calendars/work/good.ics", soon(""));
  c.make(scratch);
  std::vector<std::string> command;
  std::string doctor = CALPEEK_DOCTOR;
  if (c.unprivileged && geteuid() == 0) {
    // A copy that the unprivileged user may run.
    doctor = scratch.path("calpeek-doctor").string();
    fs::copy_file(CALPEEK_DOCTOR, doctor);
    chmod(doctor.c_str(), 0755);
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    if (testing::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", doctor,
                             "--version"},
                            {})
            .exitStatus != 0)
      GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  command.push_back(doctor);
  const auto run = testing::runCommand(command, {"CALPEEK_CALENDARS=" + scratch.path("calendars").string()});
  const std::string line = "  " + scratch.path("calendars/" + c.path).string() + ": " + c.says;
  EXPECT_NE(run.out.find(line), std::string::npos) << "looked for: " << line << "\nin:\n" << run.out;
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    CalpeekDoctor, Doctor,
    ::testing::Values(
        DoctorCase{"TruncatedFile",
                   [](const ScratchDir& s) { s.write("calendars/work/cut.ics", soon("").substr(0, 120)); },
                   "work/cut.ics", "truncated"},
        DoctorCase{"BinaryFile",
                   [](const ScratchDir& s) {
                     s.write("calendars/work/photo.ics", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
                   },
                   "work/photo.ics", "not iCalendar"},
        DoctorCase{"UnreadableFolder",
                   [](const ScratchDir& s) {
                     s.write("calendars/private/a.ics", soon(""));
                     s.setMode("calendars/private", 0);
                   },
                   "private", "folder cannot be read: Permission denied", 1, true},
        DoctorCase{"EventWithoutStart",
                   [](const ScratchDir& s) {
                     s.write("calendars/work/nostart.ics",
                             calendarText(eventText("UID:n\r\nSUMMARY:Somewhen\r\nDURATION:PT1H\r\n")));
                   },
                   "work/nostart.ics", "event without a usable DTSTART: event \"Somewhen\" (UID n)"},
        DoctorCase{"UnknownZone",
                   [](const ScratchDir& s) {
                     const auto now = static_cast<Instant>(std::time(nullptr));
                     s.write("calendars/work/outlook.ics",
                             calendarText(eventText("UID:o\r\nSUMMARY:Sync\r\nDTSTART;TZID=Customized Time Zone:" +
                                                    icalUtc(now + 7200).substr(0, 15) + "\r\n")));
                   },
                   "work/outlook.ics", "unknown TZID, read as floating time: TZID \"Customized Time Zone\"", 0},
        DoctorCase{"SecondlyRuleAtTheBound",
                   [](const ScratchDir& s) {
                     s.write("calendars/work/tick.ics",
                             calendarText(eventText("UID:t\r\nSUMMARY:Tick\r\nDTSTART:20200101T000000Z\r\n"
                                                    "RRULE:FREQ=SECONDLY\r\n")));
                   },
                   "work/tick.ics", "recurrence bound reached: later instances are not listed: event \"Tick\""},
        DoctorCase{"NestingTooDeep",
                   [](const ScratchDir& s) {
                     std::string nested;
                     for (int i = 0; i < 100; ++i) nested = "BEGIN:X\r\n" + nested + "END:X\r\n";
                     s.write("calendars/work/deep.ics", calendarText(nested));
                   },
                   "work/deep.ics", "components nested too deep: the deeper ones are not read"},
        DoctorCase{"WorkBeyondTheFilesBudget",
                   [](const ScratchDir& s) {
                     std::string events;
                     for (int i = 0; i < 300; ++i)
                       events += eventText("UID:s" + std::to_string(i) + "\r\nSUMMARY:Second " + std::to_string(i) +
                                           "\r\nDTSTART:20200101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n");
                     s.write("calendars/work/seconds.ics", calendarText(events));
                   },
                   "work/seconds.ics", "the file's work limit was reached: some instances are not listed: event"},
        DoctorCase{"RuleLibicalMishandles",
                   [](const ScratchDir& s) {
                     s.write("calendars/work/weeks.ics",
                             calendarText(eventText("UID:w\r\nSUMMARY:Weeks\r\nDTSTART:20200101T000000Z\r\n"
                                                    "RRULE:FREQ=YEARLY;BYWEEKNO=-53\r\n")));
                   },
                   "work/weeks.ics",
                   "recurrence rule refused (libical mishandles it): its instances are not listed: event \"Weeks\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalpeekDoctorRun, SaysNothingWasLeftOutAndExitsZeroWhenSo) {
  ScratchDir scratch("calpeek-doctor");
  scratch.write("calendars/work/displayname", "Work");
  scratch.write("calendars/work/color", "#1E90FF");
  // Properties nobody defined are to be ignored: no fault to report.
  scratch.write("calendars/work/good.ics", soon("X-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\nFOO-BAR:x\r\n"));
  const auto run = testing::runCommand({CALPEEK_DOCTOR, "48"},
                                       {"CALPEEK_CALENDARS=" + scratch.path("calendars").string() + ":/nowhere"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_NE(run.out.find("What `calpeek events 48` reads"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  /nowhere "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" missing\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Work  #1e90ff  " + scratch.path("calendars/work").string() + "  (1 file)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Nothing was left out.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Read with a fallback"), std::string::npos) << run.out;
}

TEST(CalpeekDoctorRun, HelpVersionAndUsage) {
  EXPECT_EQ(testing::runCommand({CALPEEK_DOCTOR, "--version"}, {}).out.rfind("calpeek-doctor ", 0), 0u);
  const auto help = testing::runCommand({CALPEEK_DOCTOR, "--help"}, {});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("usage: calpeek-doctor [hours]"), std::string::npos);
  const auto wrong = testing::runCommand({CALPEEK_DOCTOR, "soon"}, {});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_NE(wrong.err.find("usage:"), std::string::npos);
}

TEST(CalpeekDoctorRun, WithoutARootSaysWhereCalendarsGo) {
  ScratchDir scratch("calpeek-doctor");
  const auto run = testing::runCommand({CALPEEK_DOCTOR},
                                       {"CALPEEK_CALENDARS=" + scratch.path("none").string()});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.out.find("Status: notDetermined\n  No calendar root exists."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace calpeek
