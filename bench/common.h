// Realistic inputs shared by the in-memory benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace calpeek::bench {

// 2024-06-03T09:00:00Z: a fixed now keeps every run's inputs identical.
inline constexpr double kBenchNow = 1'717'405'200;

// Small, fast and the same everywhere, unlike std::mt19937 with distributions.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// HTML notes as calendar invitations carry them: paragraphs of agenda, then the
// joining instructions with the link near the end. `size` bytes, give or take
// a line.
inline std::string htmlNotes(std::size_t size, bool withLink, std::uint64_t seed) {
  static const char* const kLines[] = {
      "<p>Hi all, please find the agenda below.</p>",
      "<ul><li>Review of last week&#39;s action items</li><li>Roadmap: Q3 priorities</li></ul>",
      "<p>Bring numbers for the release checklist &amp; the open bugs list.</p>",
      "<p><b>Note:</b> we&#39;ll record this session for those in other time zones.</p>",
      "<div style=\"font-family:Arial;color:#333\">Dial-in details are at the bottom.</div>",
      "<p>Les participants sont pri\xc3\xa9s d&#39;arriver \xc3\xa0 l&#39;heure. Merci !</p>",
  };
  SplitMix random(seed);
  std::string tail;
  if (withLink)
    tail = "<p>Join the meeting: <a href=\"https://us02web.zoom.us/j/8" + std::to_string(seed % 1000000000) +
           "?pwd=QWxsIHdvcmsgYW5kIG5vIHBsYXk\">https://us02web.zoom.us/j/8" +
           std::to_string(seed % 1000000000) + "</a></p>";
  tail += "<p>Meeting ID: 812 3456 7890 &middot; Passcode: 424242</p><p>--</p>";
  std::string text;
  text.reserve(size + 128);
  while (text.size() + tail.size() < size) text += kLines[random.below(std::size(kLines))];
  return text + tail;
}

}  // namespace calpeek::bench
