/*
 * Checks how run() turns an argument list into exactly one store action and one reply line. Each
 * case runs against a MemoryStore that has full access and answers synchronously, with a clock
 * fixed at kNow. The test reads back the captured output, the store's call counters and the query
 * window. It expects only the exact words "request" and "events" to reach the store, and
 * everything else to report the status. Two plain tests check that statusName maps every
 * authorization code and queries the store on every call.
 */
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "reply/status.h"
#include "tests/support/support.h"

namespace calpeek {
namespace {

using nlohmann::json;

constexpr Instant kNow = 1'717'405'200;  // 2024-06-03T09:00:00Z

// The store call a case expects; status stands for no call beyond the status query.
enum class Callee { status, request, events };

struct DispatchCase {
  const char* name;
  std::vector<std::string> args;
  Callee callee;
  // The expected window length in hours for events cases; NaN means the end must come out as NaN.
  double hours = 24;  // for events
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// Named cases read better in test listings than raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

TEST_P(DispatchTest, RunsTheNamedCommandOnly) {
  const auto& c = GetParam();
  MemoryStore store;
  // Full access makes every reply read "authorized". Synchronous delivery lets a request's
  // completion run before run() returns, so no thread is left waiting.
  store.authorizationCode = authorization::kFullAccess;
  store.delivery = MemoryStore::Delivery::synchronous;
  int status = -1;
  const auto out = testing::captureOutput([&](int fd) {
    // The clock lambda pins the time to kNow, so the window bounds can be compared exactly.
    status = run(store, testing::linkPattern(), c.args, [] { return kNow; }, fd);
  });
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // The first line feed being the last byte proves the reply is exactly one line.
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  const auto reply = json::parse(out);

  // Both counters are checked for every case, so a command that touches the wrong store call fails
  // the test.
  EXPECT_EQ(store.requestCalls, c.callee == Callee::request ? 1 : 0);
  EXPECT_EQ(store.queryCalls, c.callee == Callee::events ? 1 : 0);
  switch (c.callee) {
    case Callee::status:
    case Callee::request:
      EXPECT_EQ(reply, json({{"status", "authorized"}}));
      break;
    case Callee::events: {
      EXPECT_EQ(reply, json({{"status", "authorized"}, {"events", json::array()}}));
      ASSERT_TRUE(store.lastWindow);
      // The window opens an hour before now, whatever the hours argument is.
      EXPECT_EQ(store.lastWindow->first, kNow - 3600);
      const double end = store.lastWindow->second;
      // NaN compares unequal even to itself, so the NaN case needs its own check.
      if (std::isnan(c.hours))
        EXPECT_TRUE(std::isnan(end));
      else
        EXPECT_EQ(end, kNow + c.hours * 3600);
      break;
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The command word must match exactly, with case and spacing, or run() falls back to status. After
// "events", a text parseHours rejects keeps the default of 24, and further arguments are ignored.
// For example, "0x10" gives an end of kNow + 16 * 3600.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DispatchTest,
    ::testing::Values(
        DispatchCase{"NoArgumentsAtAll", {}, Callee::status},
        DispatchCase{"NoCommandWord", {"calpeek"}, Callee::status},
        DispatchCase{"Status", {"calpeek", "status"}, Callee::status},
        DispatchCase{"EmptyWord", {"calpeek", ""}, Callee::status},
        DispatchCase{"UnknownWord", {"calpeek", "list"}, Callee::status},
        DispatchCase{"CapitalisedRequest", {"calpeek", "Request"}, Callee::status},
        DispatchCase{"RequestWithTrailingSpace", {"calpeek", "request "}, Callee::status},
        DispatchCase{"CapitalisedEvents", {"calpeek", "Events", "8"}, Callee::status},
        DispatchCase{"PrefixOfEvents", {"calpeek", "event"}, Callee::status},
        DispatchCase{"Request", {"calpeek", "request"}, Callee::request},
        DispatchCase{"RequestIgnoresTheRest", {"calpeek", "request", "8", "x"}, Callee::request},
        DispatchCase{"EventsDefaultsTo24", {"calpeek", "events"}, Callee::events, 24},
        DispatchCase{"EventsWhole", {"calpeek", "events", "8"}, Callee::events, 8},
        DispatchCase{"EventsFraction", {"calpeek", "events", "1.5"}, Callee::events, 1.5},
        DispatchCase{"EventsHex", {"calpeek", "events", "0x10"}, Callee::events, 16},
        DispatchCase{"EventsZero", {"calpeek", "events", "0"}, Callee::events, 0},
        DispatchCase{"EventsNegative", {"calpeek", "events", "-2"}, Callee::events, -2},
        DispatchCase{"EventsInfinity", {"calpeek", "events", "inf"}, Callee::events, kInf},
        DispatchCase{"EventsNotANumber", {"calpeek", "events", "nan"}, Callee::events, kNaN},
        DispatchCase{"EventsUnparsableGives24", {"calpeek", "events", "8h"}, Callee::events, 24},
        DispatchCase{"EventsIgnoresExtraArguments", {"calpeek", "events", "2", "9"}, Callee::events, 2}),
    [](const auto& info) { return info.param.name; });

// Codes 0 to 4 have names; any other value, including -1 and INT64_MIN, maps to "unknown".
TEST(StatusName, MapsEveryCode) {
  const std::pair<std::int64_t, const char*> table[] = {
      {0, "notDetermined"}, {1, "restricted"}, {2, "denied"},  {3, "authorized"},
      {4, "writeOnly"},     {5, "unknown"},    {-1, "unknown"}, {INT64_MIN, "unknown"}};
  MemoryStore store;
  for (const auto& [code, name] : table) {
    store.authorizationCode = code;
    EXPECT_EQ(statusName(store), name) << code;
  }
}

TEST(StatusName, AsksTheStoreAtEveryCall) {
  MemoryStore store;
  store.authorizationCode = authorization::kDenied;
  EXPECT_EQ(statusName(store), "denied");
  store.authorizationCode = authorization::kFullAccess;
  EXPECT_EQ(statusName(store), "authorized");
  // Two calls giving two queries shows that statusName keeps no cached answer.
  EXPECT_EQ(store.statusQueries, 2);
}

}  // namespace
}  // namespace calpeek
