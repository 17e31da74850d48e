#include "reply/emit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/support.h"

namespace calpeek {
namespace {

// Appends into an empty string, so the result holds only the quoted, escaped text.
std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

// Named cases read better in test listings than raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

TEST_P(JsonStringTest, WritesTheExpectedBytes) {
  EXPECT_EQ(jsonString(GetParam().input), GetParam().expected);
}

// An overlong form, a surrogate or a value above U+10FFFF gets one replacement per byte. A
// sequence cut short gets one replacement for all its bytes, and the next ASCII byte is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(
        EscapeCase{"Empty", "", R"("")"},
        EscapeCase{"EverySlashEscaped", "https://zoom.us/j/1", R"("https:\/\/zoom.us\/j\/1")"},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        EscapeCase{"LineFeedKeepsOneLine", "Room 1\nFloor 2", R"("Room 1\nFloor 2")"},
        EscapeCase{"ShortControlEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        EscapeCase{"OtherControlsAsUnicodeEscapes", std::string("\x00\x01\x1f\x7f", 4),
                   "\"\\u0000\\u0001\\u001f\x7f\""},
        EscapeCase{"NonAsciiAsUtf8Bytes", "Café 会議 🎉", "\"Café 会議 🎉\""},
        EscapeCase{"LoneContinuationByte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        EscapeCase{"TruncatedSequenceAtEnd", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
        EscapeCase{"TruncatedSequenceBeforeAscii", "\xF0\x9F\x8E!", "\"\xEF\xBF\xBD!\""},
        EscapeCase{"OverlongEncodingPerByte", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"SurrogatePerByte", "\xED\xA0\x80",
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"BeyondU10FFFF", "\xF4\x90\x80\x80",
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"InvalidLeadBytes", "\xF5\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        EscapeCase{"LargestScalarKept", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""}),
    [](const auto& info) { return info.param.name; });

TEST(Serialize, StatusReplyIsCompact) {
  EXPECT_EQ(serialize(ReplyMap{}.set("status", "authorized")), R"({"status":"authorized"})");
}

// Keys come out in the order set() was called, not sorted, and the same record can appear twice in
// an array.
TEST(Serialize, KeysKeepInsertionOrderAndEmptyArraysAreBrackets) {
  ReplyMap record;
  record.set("id", "x|2024-06-03T09:00:00Z").set("title", "");
  auto reply = ReplyMap{}.set("status", "authorized").set("events", ReplyArray{record, record});
  EXPECT_EQ(serialize(reply),
            R"({"status":"authorized","events":[{"id":"x|2024-06-03T09:00:00Z","title":""},)"
            R"({"id":"x|2024-06-03T09:00:00Z","title":""}]})");
  EXPECT_EQ(serialize(ReplyMap{}.set("status", "denied").set("events", ReplyArray{})),
            R"({"status":"denied","events":[]})");
}

// One bad byte is replaced inside its own value; the rest of the reply still parses and keeps its
// text.
TEST(Serialize, IllFormedTextStillGivesParsableJsonAndKeepsTheRest) {
  auto reply = ReplyMap{}.set("title", "bad \xC3 byte").set("location", "Zürich");
  const auto parsed = nlohmann::json::parse(serialize(reply));
  EXPECT_EQ(parsed["title"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(parsed["location"], "Zürich");
}

TEST(Emit, WritesTheTextAndOneLineFeed) {
  const auto out = testing::captureOutput(
      [](int fd) { emit(ReplyMap{}.set("status", "authorized"), fd); });
  EXPECT_EQ(out, "{\"status\":\"authorized\"}\n");
  // 23 bytes of JSON plus the line feed.
  EXPECT_EQ(out.size(), 24u);
}

// Passes as long as emit neither throws nor crashes: nothing can be checked on these descriptors.
TEST(Emit, IgnoresADescriptorThatCannotBeWritten) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  emit(ReplyMap{}.set("status", "denied"), fds[1]);  // closed: nothing to do, nothing thrown
  close(fds[0]);
  // Writes to /dev/full fail; the block is skipped where the device cannot be opened.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    emit(ReplyMap{}.set("status", "denied"), full);
    close(full);
  }
}

// A host that set O_NONBLOCK on its end and reads slowly still gets the
// whole line: the writer waits instead of giving up on EAGAIN.
TEST(Emit, FinishesTheLineOnADescriptorThatWouldBlock) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  // A reply of about 300 KB is far more than the pipe holds before the reader starts.
  const ReplyMap reply = ReplyMap{}.set("title", std::string(300000, 'x'));
  std::string received;
  std::thread reader([&] {
    // Slow to start, so that the pipe fills up and a write would block.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  emit(reply, fds[1]);
  // Closing the write end lets the reader's read return 0, so its loop ends.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_EQ(received.size(), serialize(reply).size() + 1);
  // A plain boolean check, so that a failure does not print two 300 KB strings.
  EXPECT_TRUE(received == serialize(reply) + "\n");
}

}  // namespace
}  // namespace calpeek
