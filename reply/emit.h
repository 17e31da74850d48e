#pragma once

#include <string>
#include <string_view>

#include "reply/reply.h"

namespace calpeek {

// Appends `text` as a JSON string: "/" as \/, quotation mark, reverse solidus
// and U+0000..U+001F escaped, ill-formed UTF-8 replaced by U+FFFD (one per
// maximal ill-formed subpart), everything else as its UTF-8 bytes.
void appendJsonString(std::string& out, std::string_view text);

// The compact JSON text of one object, keys in insertion order.
std::string serialize(const ReplyMap& reply);

// Writes the JSON text with one write and then "\n" with another, to `fd`.
// Falls back to "{}" if serialisation fails. A descriptor that would block
// is waited for until the line is whole; other write failures are ignored.
void emit(const ReplyMap& reply, int fd);

}  // namespace calpeek
