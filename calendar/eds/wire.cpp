/*
 * Encodes and decodes the helper's records as netstrings nested two deep. appendRecord writes each
 * field as a netstring and wraps their concatenation in one more. RecordReader::next parses the
 * outer netstring at at_, splits its bytes into fields, and advances at_ only once the whole
 * record has parsed.
 */
#include "calendar/eds/wire.h"

#include <charconv>

namespace calpeek::eds {

namespace {

// "abc" becomes "3:abc,".
void appendNetstring(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
  out += ',';
}

enum class Parse { whole, partial, malformed };

// One netstring from the front of `text`: its bytes and the length it took.
Parse parseNetstring(std::string_view text, std::string_view& bytes, std::size_t& taken) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    // Digits only so far: more may come.
    if (text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) return Parse::malformed;
    return Parse::partial;
  }
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + colon, length);
  // Rejects an empty length, a length over kMaxRecordBytes, and leading zeros such as "03"; a lone
  // "0" stays valid.
  if (colon == 0 || error != std::errc() || end != text.data() + colon || length > kMaxRecordBytes ||
      (colon > 1 && text[0] == '0'))
    return Parse::malformed;
  // Needs `length` bytes plus the comma after the colon: "3:ab" is partial, while "3:abc," is
  // whole with taken 6.
  if (text.size() - colon - 1 < length + 1) return Parse::partial;
  if (text[colon + 1 + length] != ',') return Parse::malformed;
  bytes = text.substr(colon + 1, length);
  taken = colon + 2 + length;
  return Parse::whole;
}

}  // namespace

void appendRecord(std::string& out, const Fields& fields) {
  std::string inner;
  for (const auto& f : fields) appendNetstring(inner, f);
  appendNetstring(out, inner);
}

std::optional<Fields> RecordReader::next() {
  if (broken_) return std::nullopt;
  std::string_view record;
  std::size_t taken = 0;
  const Parse outer = parseNetstring(std::string_view(buffer_).substr(at_), record, taken);
  if (outer == Parse::partial) {
    // Keep only what is still to be read.
    buffer_.erase(0, at_);
    at_ = 0;
    return std::nullopt;
  }
  if (outer == Parse::malformed) {
    broken_ = true;
    return std::nullopt;
  }
  Fields fields;
  while (!record.empty()) {
    std::string_view field;
    std::size_t used = 0;
    if (parseNetstring(record, field, used) != Parse::whole) {
      broken_ = true;
      return std::nullopt;
    }
    fields.emplace_back(field);
    record.remove_prefix(used);
  }
  at_ += taken;
  // An empty record such as "0:," has no kind field, so it breaks the stream.
  if (fields.empty()) {
    broken_ = true;
    return std::nullopt;
  }
  return fields;
}

}  // namespace calpeek::eds
