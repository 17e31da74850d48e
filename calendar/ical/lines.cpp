// Finding line ends fast: this scan runs over every byte of every file.
#include "calendar/ical/lines.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace calpeek::ical {

namespace {

#if defined(__x86_64__)
// Each 16-byte block is compared with LF and with CR at once, and movemask packs the OR of both
// into one bit per byte, so the lowest set bit marks the first match. A CR at byte 5 of the block
// at 32 gives found 0x20, so the result is 37. Bytes after the last full block are scanned one by
// one.
std::size_t lineEndSse2(const char* p, std::size_t n) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    if (found) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
  for (; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') return i;
  return n;
}
#endif

}  // namespace

std::size_t lineEnd(const char* p, std::size_t n) {
#if defined(__x86_64__)
  return lineEndSse2(p, n);
#else
  // Elsewhere two memchr passes, each as wide as the C library makes it.
  const void* lf = std::memchr(p, '\n', n);
  const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
  // The CR search stops at the first LF, so the nearer of the two wins: in "ab\r\n" LF is at 3 and
  // CR at 2, and 2 is returned.
  const void* cr = std::memchr(p, '\r', end);
  return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - p) : end;
#endif
}

void joinFolds(std::string_view folded, std::string& out) {
  out.clear();
  out.reserve(folded.size());
  std::size_t i = 0;
  while (i < folded.size()) {
    const std::size_t end = i + lineEnd(folded.data() + i, folded.size() - i);
    out.append(folded, i, end - i);
    i = end;
    if (i == folded.size()) break;
    // CRLF is skipped as one break and a lone CR or LF as one; then one space or tab of folding is
    // dropped, so "AB\r\n CD" joins to "ABCD".
    i += folded[i] == '\r' && i + 1 < folded.size() && folded[i + 1] == '\n' ? 2 : 1;
    if (i < folded.size() && (folded[i] == ' ' || folded[i] == '\t')) ++i;
  }
}

}  // namespace calpeek::ical
