/*
 * Checks requestAccess against a MemoryStore. It checks which access request is made for each
 * system version. It checks that the reply reports the status queried after the completion runs,
 * not the grant flag or error. It also checks that the call blocks without a time limit until a
 * held answer is delivered.
 */
#include "main/request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "reply/emit.h"
#include "tests/support/support.h"

namespace calpeek {
namespace {

using Delivery = MemoryStore::Delivery;
using Kind = MemoryStore::RequestKind;

// Runs the request, emits its reply to a captured descriptor and returns the written text.
std::string request(MemoryStore& store) {
  return testing::captureOutput([&](int fd) { emit(requestAccess(store), fd); });
}

TEST(RequestAccess, PicksTheRequestThatFitsTheSystemVersion) {
  struct Case {
    int major, minor, patch;
    Kind expected;
  };
  // Versions 14.0.0 and above get the full-access request; anything lower, such as 13.9.9, gets
  // the entity-type request for events.
  for (const auto& c : {Case{14, 0, 0, Kind::fullAccess}, Case{15, 2, 1, Kind::fullAccess},
                        Case{13, 9, 9, Kind::entityType}, Case{12, 0, 0, Kind::entityType}}) {
    MemoryStore store;
    store.osMajor = c.major, store.osMinor = c.minor, store.osPatch = c.patch;
    request(store);
    EXPECT_EQ(store.requestKind, c.expected) << c.major << "." << c.minor;
    EXPECT_EQ(store.requestCalls, 1);
    if (c.expected == Kind::entityType) {
      EXPECT_EQ(store.requestedType, EntityType::event);
    }
  }
}

TEST(RequestAccess, ReportsTheStatusQueriedAfterTheAnswer) {
  struct Case {
    const char* name;
    Delivery delivery;
    bool grant;
    std::optional<StoreError> error;
    std::int64_t after;
    const char* expected;
  };
  // The expected text always follows `after`: a grant with code 2 gives "denied", a refusal with
  // code 3 gives "authorized", and an error with code 1 gives "restricted".
  const Case cases[] = {
      {"GrantedOnAnotherThread", Delivery::otherThread, true, {}, 3, "{\"status\":\"authorized\"}\n"},
      {"AnsweredBeforeTheCallReturns", Delivery::synchronous, true, {}, 3, "{\"status\":\"authorized\"}\n"},
      {"GrantedButDenied", Delivery::otherThread, true, {}, 2, "{\"status\":\"denied\"}\n"},
      {"RefusedButAuthorized", Delivery::synchronous, false, {}, 3, "{\"status\":\"authorized\"}\n"},
      {"ErrorIsNotAFailure", Delivery::otherThread, false,
       StoreError{"EKErrorDomain", 29, "no access"}, 1, "{\"status\":\"restricted\"}\n"},
      {"UnknownCode", Delivery::otherThread, true, {}, 7, "{\"status\":\"unknown\"}\n"},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    store.delivery = c.delivery;
    store.grant = c.grant;
    store.error = c.error;
    store.codeAfterRequest = c.after;
    EXPECT_EQ(request(store), c.expected) << c.name;
  }
}

TEST(RequestAccess, CompletionRunsOffTheCallingThreadWhenTheStoreSaysSo) {
  MemoryStore store;
  store.delivery = Delivery::otherThread;
  request(store);
  ASSERT_TRUE(store.completionThread);
  // With otherThread delivery, the completion must not run on the test thread.
  EXPECT_NE(*store.completionThread, std::this_thread::get_id());
}

TEST(RequestAccess, WaitsForTheAnswerWithoutLimit) {
  MemoryStore store;
  // A held completion does not run until deliverHeld() is called, so requestAccess stays blocked.
  store.delivery = Delivery::held;
  store.codeAfterRequest = authorization::kFullAccess;
  std::string out;
  auto done = std::async(std::launch::async, [&] { out = request(store); });
  // After 200 ms the request has still not returned.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(store.statusQueries, 0);  // nothing reported before the answer
  store.deliverHeld();
  // get() waits for the request to finish after the held answer runs on a store thread.
  done.get();
  EXPECT_EQ(out, "{\"status\":\"authorized\"}\n");
  EXPECT_EQ(store.statusQueries, 1);
}

}  // namespace
}  // namespace calpeek
