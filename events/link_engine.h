// The regular-expression engine under the meeting-link search, one per
// build: link_icu.cpp, or link_foundation.mm on Apple. Both see the same
// UTF-16 text, so that they can only differ in what the engine itself does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "events/link.h"

namespace calpeek::linkengine {

// A match as UTF-16 offsets into the searched text, end exclusive.
struct Match {
  std::size_t start;
  std::size_t end;
};

// The pattern compiled with case-insensitive matching and no other option,
// or null with `why` describing the failure.
LinkRegex* compile(std::u16string_view source, std::string& why);
void release(LinkRegex* pattern) noexcept;

// The leftmost match, when both of its ends fall between user-perceived
// characters; otherwise none, and no later match is tried.
std::optional<Match> firstMatch(const LinkRegex& pattern, std::u16string_view text);

}  // namespace calpeek::linkengine
