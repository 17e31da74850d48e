// A reply map of arbitrary texts, ill-formed UTF-8 included, nested arrays and
// repeated keys: emit writes one compact line that a strict JSON parser reads
// back as the same map, each maximal ill-formed subpart read as one U+FFFD.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reply/emit.h"

namespace {

using calpeek::ReplyArray;
using calpeek::ReplyMap;

void check(bool condition) {
  if (!condition) std::abort();
}

ReplyMap makeMap(FuzzedDataProvider& input, int depth) {
  ReplyMap map;
  const int entries = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < entries && input.remaining_bytes() > 0; ++i) {
    std::string key = input.ConsumeRandomLengthString(64);
    if (depth < 3 && input.ConsumeIntegralInRange(0, 3) == 0) {
      ReplyArray array(input.ConsumeIntegralInRange(0, 3));
      for (auto& element : array) element = makeMap(input, depth + 1);
      map.set(std::move(key), std::move(array));
    } else {
      map.set(std::move(key), input.ConsumeRandomLengthString(512));
    }
  }
  return map;
}

// What a reader should get back: ICU replaces each maximal ill-formed
// subpart with one U+FFFD, as Unicode recommends.
std::string readBack(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUTF8String(out);
  return out;
}

// The parse as a flat list of events, so order and repeated keys count.
void expectedEvents(const ReplyMap& map, std::vector<std::string>& events) {
  events.push_back("{");
  for (const auto& [key, value] : map.entries) {
    events.push_back("k" + readBack(key));
    if (const auto* text = std::get_if<std::string>(&value)) {
      events.push_back("s" + readBack(*text));
    } else {
      events.push_back("[");
      for (const auto& element : std::get<ReplyArray>(value)) expectedEvents(element, events);
      events.push_back("]");
    }
  }
  events.push_back("}");
}

struct Recorder : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::string> events;
  bool other(std::string what) {
    events.push_back("!" + what);
    return true;
  }
  bool null() override { return other("null"); }
  bool boolean(bool) override { return other("bool"); }
  bool number_integer(number_integer_t) override { return other("int"); }
  bool number_unsigned(number_unsigned_t) override { return other("unsigned"); }
  bool number_float(number_float_t, const string_t&) override { return other("float"); }
  bool binary(binary_t&) override { return other("binary"); }
  bool string(string_t& s) override { return events.push_back("s" + s), true; }
  bool key(string_t& s) override { return events.push_back("k" + s), true; }
  bool start_object(std::size_t) override { return events.push_back("{"), true; }
  bool end_object() override { return events.push_back("}"), true; }
  bool start_array(std::size_t) override { return events.push_back("["), true; }
  bool end_array() override { return events.push_back("]"), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// Outside texts nothing but structure; inside, no raw control character and
// every "/" escaped.
void checkCompactAndEscaped(const std::string& json) {
  bool inText = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    check(c >= 0x20);
    if (!inText) {
      check(c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"');
      inText = c == '"';
    } else if (c == '\\') {
      ++i;
    } else {
      check(c != '/');
      inText = c != '"';
    }
  }
  check(!inText);
}

std::string written(const ReplyMap& reply) {
  static const int fd = memfd_create("calpeek-fuzz-emit", MFD_CLOEXEC);
  check(fd >= 0);
  check(ftruncate(fd, 0) == 0);
  check(lseek(fd, 0, SEEK_SET) == 0);
  calpeek::emit(reply, fd);
  std::string out;
  char buffer[65536];
  check(lseek(fd, 0, SEEK_SET) == 0);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// The reference must itself replace by maximal subpart: Unicode's own example
// (Table 3-8) gives three replacements for F1 80 80, E1 80, C2 and one each
// for the lone 80 80 BF bytes that follow.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check(readBack("a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d") ==
        "a\uFFFD\uFFFD\uFFFD" "b\uFFFD" "c\uFFFD\uFFFD" "d");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const ReplyMap reply = makeMap(input, 0);

  const std::string json = calpeek::serialize(reply);
  check(written(reply) == json + "\n");
  checkCompactAndEscaped(json);

  Recorder recorder;
  check(nlohmann::json::sax_parse(json, &recorder));
  std::vector<std::string> expected;
  expectedEvents(reply, expected);
  check(recorder.events == expected);

  // Any single text, used as a value, reads back the same way.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string one;
  calpeek::appendJsonString(one, text);
  check(nlohmann::json::parse(one, nullptr, false) == nlohmann::json(readBack(text)));
  return 0;
}
