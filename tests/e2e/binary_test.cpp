/*
 * Runs the calpeek binary as a separate process with a calendar root that does not exist. Whatever
 * the arguments, it must exit 0 with exactly one JSON line on stdout and nothing on stderr. Other
 * tests check the exact status reply and a silent exit 0 when stdout is closed, full or unread. A
 * last test checks that about a megabyte of arguments changes nothing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace calpeek {
namespace {

using nlohmann::json;
using testing::runBinary;
using testing::Stdout;

// A root that does not exist: no calendars, access not determined.
const std::vector<std::string> noCalendars = {"CALPEEK_CALENDARS=/nonexistent/calpeek-test-root"};

void expectOneJsonLine(const testing::ProcessResult& r, const std::string& context) {
  EXPECT_EQ(r.exitStatus, 0) << context;
  EXPECT_EQ(r.err, "") << context;
  ASSERT_FALSE(r.out.empty()) << context;
  // The only newline is the last byte: exactly one line, ended.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << context << ": " << r.out;
  EXPECT_TRUE(json::accept(r.out)) << context << ": " << r.out;
}

TEST(Binary, EveryArgumentVectorGivesOneJsonLine) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"status"}, {"anything"}, {""}, {"Status"}, {"request"}, {"events"}, {"events", "8"},
      {"events", "1.5"}, {"events", "nan"}, {"events", "-1e308"}, {"events", "x", "y", "z"}};
  for (const auto& args : cases) {
    std::string context = "calpeek";
    for (const auto& a : args) context += " '" + a + "'";
    const auto r = runBinary(args, noCalendars);
    expectOneJsonLine(r, context);
    // An ASSERT failure only leaves the helper, so an empty reply is skipped here before parsing.
    if (r.out.empty()) continue;
    const auto reply = json::parse(r.out);
    EXPECT_TRUE(reply["status"].is_string()) << context;
    // Only the events command adds an events member, even with a bad or missing hours argument.
    EXPECT_EQ(reply.contains("events"), !args.empty() && args[0] == "events") << context;
  }
}

TEST(Binary, StatusReplyIsExact) {
  const auto r = runBinary({"status"}, noCalendars);
  EXPECT_EQ(r.out, "{\"status\":\"notDetermined\"}\n");
}

TEST(Binary, ExitsZeroSilentlyWhenOutputCannotBeWritten) {
  // For each way stdout can fail, the process must neither die by a signal nor write a complaint.
  for (const auto mode : {Stdout::closed, Stdout::devFull, Stdout::readerGone}) {
    for (const char* word : {"status", "events"}) {
      const auto r = runBinary({word}, noCalendars, mode);
      EXPECT_EQ(r.exitStatus, 0) << word << " mode " << static_cast<int>(mode);
      EXPECT_EQ(r.signal, 0) << word;
      EXPECT_EQ(r.err, "") << word;
    }
  }
}

TEST(Binary, HugeArgumentsChangeNothing) {
  // A 100,000-digit hours value and nine 100,000-byte extra arguments, about 1 MB in all.
  std::vector<std::string> args = {"events", std::string(100'000, '9')};
  for (int i = 0; i < 9; ++i) args.push_back(std::string(100'000, 'x'));
  const auto r = runBinary(args, noCalendars);
  expectOneJsonLine(r, "1 MB of arguments");
  // The huge number gives the same empty events list as any run with no calendars.
  EXPECT_EQ(r.out, "{\"status\":\"notDetermined\",\"events\":[]}\n");
}

}  // namespace
}  // namespace calpeek
