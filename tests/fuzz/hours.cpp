// parseHours must accept exactly the texts that plain strtod (C locale, the
// fuzzer's own) reads whole, and give the very same double.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main/hours.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = calpeek::parseHours(text);

  bool accepted = false;
  double expected = 0;
  const bool leadingSpace = !text.empty() && std::strchr("\t\n\v\f\r ", text.front()) &&
                            text.front() != '\0';
  if (!text.empty() && !leadingSpace) {
    char* end = nullptr;
    expected = std::strtod(text.c_str(), &end);
    accepted = end != text.c_str() && end == text.c_str() + text.size();
  }

  if (parsed.has_value() != accepted) std::abort();
  // Bitwise, so that NaN payloads, signed zeros and infinities all count.
  if (accepted && std::memcmp(&*parsed, &expected, sizeof expected) != 0) std::abort();
  return 0;
}
