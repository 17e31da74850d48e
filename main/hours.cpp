#include "main/hours.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>  // strtod_l
#endif

namespace calpeek {

std::optional<double> parseHours(const std::string& text) {
  if (text.empty()) return std::nullopt;
  switch (text.front()) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      return std::nullopt;
  }
  // The number is read the same way whatever locale the host runs us in.
  static const locale_t kCLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (!kCLocale) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = strtod_l(begin, &end, kCLocale);
  // A NUL inside the text stops the conversion early, so it is rejected too.
  if (end == begin || end != begin + text.size()) return std::nullopt;
  return value;
}

}  // namespace calpeek
