/*
 * Serialises a reply map to compact JSON and writes it as one line to a descriptor. appendObject
 * and appendValue recurse through nested arrays of maps, and appendJsonString escapes texts and
 * swaps ill-formed UTF-8 for the replacement character. emit hands the result to writeAll, which
 * retries interrupted writes and waits out a full non-blocking descriptor.
 */
#include "reply/emit.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "calendar/utf8.h"

namespace calpeek {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A host may hand us a non-blocking descriptor; its reader is slow, not gone,
// so the rest of the line waits until it can be written.
bool waitUntilWritable(int fd) {
  pollfd target{fd, POLLOUT, 0};
  for (;;) {
    // A timeout of -1 waits without limit; POLLNVAL means fd is not open, so waiting again could
    // never help.
    const int ready = ::poll(&target, 1, -1);
    if (ready > 0) return (target.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The same write is retried only once poll reports the descriptor writable; any other errno
      // drops the rest of the line.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd)) continue;
      return;  // closed, full or gone: nobody to tell
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void appendObject(std::string& out, const ReplyMap& map);

void appendValue(std::string& out, const ReplyValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    appendJsonString(out, *text);
    return;
  }
  const auto& array = std::get<ReplyArray>(value);
  out += '[';
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i) out += ',';
    appendObject(out, array[i]);
  }
  out += ']';
}

void appendObject(std::string& out, const ReplyMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map.entries) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    appendValue(out, value);
  }
  out += '}';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no attention in one go.
    std::size_t run = i;
    while (run < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/') break;
      ++run;
    }
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // The sequence's length is stepped over in both branches, so each ill-formed sequence yields
      // exactly one replacement character however many bytes it spans.
      const Utf8Sequence sequence = utf8SequenceAt(text, i);
      if (sequence.wellFormed)
        out.append(text, i, sequence.length);
      else
        out += kReplacementCharacter;
      i += sequence.length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

std::string serialize(const ReplyMap& reply) {
  std::string out;
  appendObject(out, reply);
  return out;
}

void emit(const ReplyMap& reply, int fd) {
  std::string text;
  try {
    text = serialize(reply);
  } catch (const std::exception&) {
    // Any exception from serialising, such as a failed allocation, still yields one well-formed
    // object on the line.
    text = "{}";
  }
  writeAll(fd, text.data(), text.size());
  writeAll(fd, "\n", 1);
}

}  // namespace calpeek
