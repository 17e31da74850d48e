// Reading TZif files (RFC 8536) and the POSIX TZ string of their footer.
#include "calendar/ical/tzif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace calpeek::ical {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
// Zone files are a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxTzifBytes = 1 << 20;
// Longer names are no zone's, and are not looked for.
constexpr std::size_t kMaxZoneNameBytes = 80;
// Names that name no zone are remembered up to this many.
constexpr std::size_t kMaxUnknownZoneNames = 4096;
// Offsets RFC 8536 allows: -25:59:59 to +25:59:59.
constexpr std::int32_t kMaxOffset = 93599;
// Hours of a POSIX TZ string's offsets and times, as RFC 8536 extends them.
constexpr int kMaxPosixHours = 167;
// Rules are evaluated within years 1 to 9999 give or take a year.
constexpr std::int64_t kEarliestRuleSecond = -62198755200;  // 0000-01-01
constexpr std::int64_t kLatestRuleSecond = 253433923200;    // 10001-01-01

// Days since 1970-01-01 of a proleptic Gregorian date, from chrono's civil calendar; the count is
// negative before 1970.
std::int64_t daysFromCivil(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day}.time_since_epoch().count();
}

bool leapYear(int year) { return std::chrono::year{year}.is_leap(); }

int yearOf(std::int64_t utc) {
  using namespace std::chrono;
  // The division is floored so that a negative instant falls on the day before: -1 gives day -1,
  // not day 0.
  const sys_days day{days{utc / kDaySeconds - (utc % kDaySeconds < 0 ? 1 : 0)}};
  return static_cast<int>(year_month_day{day}.year());
}

// The instant a change happens in `year`, its time read at `offset`.
std::int64_t changeInstant(const PosixRule::Change& c, int year, std::int32_t offset) {
  using Kind = PosixRule::Change::Kind;
  std::int64_t day = daysFromCivil(year, 1, 1);
  switch (c.kind) {
    case Kind::julianNoLeap:
      // Jn counts 1 to 365 and never counts 29 February. From day 60 on, a leap year therefore
      // gets one day more, so J60 is always 1 March.
      day += c.day - 1 + (leapYear(year) && c.day >= 60 ? 1 : 0);
      break;
    case Kind::zeroBased:
      // A plain n counts from 0 and does count 29 February.
      day += c.day;
      break;
    case Kind::monthWeekDay: {
      const std::int64_t first = daysFromCivil(year, static_cast<unsigned>(c.month), 1);
      const int length = static_cast<int>(daysFromCivil(c.month == 12 ? year + 1 : year,
                                                        c.month == 12 ? 1u : static_cast<unsigned>(c.month + 1), 1) -
                                          first);
      // 1970-01-01 was a Thursday.
      const int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
      // This takes the days from the 1st to the first wanted weekday, plus week-1 whole weeks.
      // Week 5 means the last such weekday, so the loop steps back a week while the result is past
      // the month's end. For example, M3.2.0 with the 1st a Friday (5) gives (0-5+7)%7 = 2, plus
      // 7, which is the 10th.
      int offsetInMonth = (c.day - firstWeekday + 7) % 7 + (c.week - 1) * 7;
      while (offsetInMonth >= length) offsetInMonth -= 7;
      day = first + offsetInMonth;
      break;
    }
  }
  // The change's time is local time at the offset in force before it, so subtracting that offset
  // gives UTC. Because the time may reach 167 hours or be negative, the result can fall on another
  // day.
  return day * kDaySeconds + c.time - offset;
}

// A cursor over a POSIX TZ string. peek yields '\0' at the end, so every check fails there without
// reading past the text.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  bool digit() const { return peek() >= '0' && peek() <= '9'; }
  // An unsigned number of at most `maxDigits` digits.
  std::optional<int> number(int maxDigits) {
    if (!digit()) return std::nullopt;
    int n = 0;
    for (int i = 0; i < maxDigits && digit(); ++i) n = n * 10 + (text_[at_++] - '0');
    // More digits than allowed fail rather than stop: number(2) on "123" reads 12, sees the 3 and
    // gives nothing.
    if (digit()) return std::nullopt;
    return n;
  }
  // A zone abbreviation: three or more letters, or anything sane in <>.
  bool name() {
    // A quoted name may hold digits and signs, as in <+0330>, but must not be empty or unclosed.
    if (take('<')) {
      std::size_t n = 0;
      while (!done() && peek() != '>') {
        const char c = peek();
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
          return false;
        ++at_;
        ++n;
      }
      return n > 0 && take('>');
    }
    std::size_t n = 0;
    while ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z')) {
      ++at_;
      ++n;
    }
    // An unquoted name is letters only, at least three, so the first digit or sign after it ends
    // the name.
    return n >= 3;
  }
  // [+|-]hh[:mm[:ss]] in seconds.
  std::optional<std::int32_t> duration() {
    int sign = 1;
    if (take('-'))
      sign = -1;
    else
      take('+');
    const auto hours = number(3);
    if (!hours || *hours > kMaxPosixHours) return std::nullopt;
    std::int32_t seconds = *hours * 3600;
    if (take(':')) {
      const auto minutes = number(2);
      if (!minutes || *minutes > 59) return std::nullopt;
      seconds += *minutes * 60;
      if (take(':')) {
        const auto secs = number(2);
        if (!secs || *secs > 59) return std::nullopt;
        seconds += *secs;
      }
    }
    // For example, "-5:30" gives -19800.
    return sign * seconds;
  }
  std::optional<PosixRule::Change> change() {
    using Kind = PosixRule::Change::Kind;
    PosixRule::Change c;
    if (take('J')) {
      const auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      c.kind = Kind::julianNoLeap;
      c.day = *n;
    } else if (take('M')) {
      const auto month = number(2);
      if (!month || *month < 1 || *month > 12 || !take('.')) return std::nullopt;
      const auto week = number(1);
      if (!week || *week < 1 || *week > 5 || !take('.')) return std::nullopt;
      const auto weekday = number(1);
      if (!weekday || *weekday > 6) return std::nullopt;
      c.kind = Kind::monthWeekDay;
      c.month = *month;
      c.week = *week;
      c.day = *weekday;
    } else {
      const auto n = number(3);
      // A plain day number runs from 0 to 365.
      if (!n || *n > 365) return std::nullopt;
      c.kind = Kind::zeroBased;
      c.day = *n;
    }
    if (take('/')) {
      const auto time = duration();
      if (!time) return std::nullopt;
      c.time = *time;
    }
    return c;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<PosixRule> PosixRule::parse(std::string_view text) {
  Reader r(text);
  PosixRule rule;
  if (!r.name()) return std::nullopt;
  const auto standard = r.duration();
  // Hours up to 167 parse, but a zone offset must still lie within RFC 8536's ±25:59:59.
  if (!standard || std::abs(*standard) > kMaxOffset) return std::nullopt;
  rule.standard = -*standard;  // POSIX counts west of Greenwich positive
  if (r.done()) return rule;
  if (!r.name()) return std::nullopt;
  rule.hasDaylight = true;
  // Without its own offset, daylight time is one hour ahead of standard time.
  rule.daylight = rule.standard + 3600;
  // An offset follows the daylight name only if a sign or digit comes next; a comma instead starts
  // the rules.
  if (r.peek() == '+' || r.peek() == '-' || r.digit()) {
    const auto daylight = r.duration();
    if (!daylight) return std::nullopt;
    rule.daylight = -*daylight;
  }
  if (std::abs(rule.daylight) > kMaxOffset) return std::nullopt;
  if (r.done()) {
    // No rule given: the United States' since 2007, as the C library assumes.
    rule.start = {Change::Kind::monthWeekDay, 0, 3, 2};
    rule.end = {Change::Kind::monthWeekDay, 0, 11, 1};
    return rule;
  }
  if (!r.take(',')) return std::nullopt;
  const auto start = r.change();
  if (!start || !r.take(',')) return std::nullopt;
  const auto end = r.change();
  // Anything left after the end rule makes the whole string invalid.
  if (!end || !r.done()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

std::int32_t PosixRule::offsetAt(std::int64_t utc) const {
  // Without daylight time the standard offset holds at every instant.
  if (!hasDaylight) return standard;
  // Clamping keeps the three years examined below within 0 to 10001, where daysFromCivil is used.
  utc = std::clamp(utc, kEarliestRuleSecond, kLatestRuleSecond);
  // The changes of the years around the instant, in order; the last one at
  // or before it decides. Where a year's end meets the next year's start
  // (daylight time all year), the later year's change comes last.
  const int year = yearOf(utc);
  bool daylightNow = false;
  std::int64_t latest = kEarliestRuleSecond - 1;
  // The year before is checked because a change late in that year can still be in force. In a
  // southern zone with daylight from October to March, an instant in January is decided by the
  // previous year's October change.
  for (int y = year - 1; y <= year + 1; ++y) {
    // Entering daylight is read at the standard offset and leaving it at the daylight offset,
    // because each change's time is given in the time in force before it.
    const std::int64_t in = changeInstant(start, y, standard);
    const std::int64_t out = changeInstant(end, y, daylight);
    const std::array<std::pair<std::int64_t, bool>, 2> changes =
        in <= out ? std::array<std::pair<std::int64_t, bool>, 2>{{{in, true}, {out, false}}}
                  : std::array<std::pair<std::int64_t, bool>, 2>{{{out, false}, {in, true}}};
    for (const auto& [when, intoDaylight] : changes) {
      // With >=, a change at the same instant as an earlier-seen one wins. Equal changes in one
      // year thus end in standard time, and across years the later year's change wins.
      if (when <= utc && when >= latest) {
        latest = when;
        daylightNow = intoDaylight;
      }
    }
  }
  return daylightNow ? daylight : standard;
}

namespace {

// The counts of one TZif header, in the order RFC 8536 stores them.
struct Header {
  char version = 0;
  std::uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::int64_t be64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t{be32(p)} << 32) | be32(p + 4));
}

constexpr std::size_t kHeaderBytes = 44;

std::optional<Header> header(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes || bytes.substr(0, 4) != "TZif") return std::nullopt;
  Header h;
  h.version = bytes[4];
  if (h.version != '\0' && (h.version < '2' || h.version > '4')) return std::nullopt;
  // The six counts are big-endian 32-bit values starting at byte 20.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 20;
  h.isutcnt = be32(p);
  h.isstdcnt = be32(p + 4);
  h.leapcnt = be32(p + 8);
  h.timecnt = be32(p + 12);
  h.typecnt = be32(p + 16);
  h.charcnt = be32(p + 20);
  // Counts larger than a whole file could hold are refused, which keeps blockBytes from
  // overflowing. isutcnt and isstdcnt must be zero or equal to typecnt.
  if (h.typecnt == 0 || h.typecnt > 256 || (h.isutcnt != 0 && h.isutcnt != h.typecnt) ||
      (h.isstdcnt != 0 && h.isstdcnt != h.typecnt) || h.timecnt > kMaxTzifBytes || h.leapcnt > kMaxTzifBytes ||
      h.charcnt > kMaxTzifBytes)
    return std::nullopt;
  return h;
}

// Bytes of a data block whose times take `timeBytes` each.
std::size_t blockBytes(const Header& h, std::size_t timeBytes) {
  // For example, timecnt 2, typecnt 1, charcnt 4 and no other counts with 8-byte times give 2*9 +
  // 6 + 4 = 28 bytes.
  return std::size_t{h.timecnt} * (timeBytes + 1) + std::size_t{h.typecnt} * 6 + h.charcnt +
         std::size_t{h.leapcnt} * (timeBytes + 4) + h.isstdcnt + h.isutcnt;
}

}  // namespace

std::optional<TzifZone> TzifZone::parse(std::string_view bytes) {
  if (bytes.size() > kMaxTzifBytes) return std::nullopt;
  auto h = header(bytes);
  if (!h) return std::nullopt;
  std::size_t timeBytes = 4;
  std::size_t at = kHeaderBytes;
  if (h->version != '\0') {
    // Version 2 on: the 32-bit block is skipped for the 64-bit one after it.
    at += blockBytes(*h, 4);
    if (at > bytes.size()) return std::nullopt;
    // The second header must carry a version of its own, as only a versioned file has the 64-bit
    // block.
    h = header(bytes.substr(at));
    if (!h || h->version == '\0') return std::nullopt;
    at += kHeaderBytes;
    timeBytes = 8;
  }
  const std::size_t size = blockBytes(*h, timeBytes);
  // at is at most bytes.size() here, so the subtraction cannot wrap.
  if (size > bytes.size() - at) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const unsigned char* times = p;
  // The block holds the transition times, then one type index byte per time, then six-byte type
  // records.
  const unsigned char* indices = times + std::size_t{h->timecnt} * timeBytes;
  const unsigned char* types = indices + h->timecnt;

  std::vector<std::int32_t> typeOffsets(h->typecnt);
  for (std::uint32_t i = 0; i < h->typecnt; ++i) {
    const auto offset = static_cast<std::int32_t>(be32(types + 6 * i));
    // Each record is a 32-bit offset, an isdst byte of 0 or 1, and an abbreviation index that must
    // point inside the characters.
    if (offset < -kMaxOffset || offset > kMaxOffset || types[6 * i + 4] > 1 || types[6 * i + 5] >= h->charcnt)
      return std::nullopt;
    typeOffsets[i] = offset;
  }

  TzifZone zone;
  // Instants before the first transition use the first type's offset.
  zone.first_ = typeOffsets[0];
  std::int32_t current = zone.first_;
  std::int64_t previous = 0;
  for (std::uint32_t i = 0; i < h->timecnt; ++i) {
    // 32-bit times are sign-extended so that instants before 1970 stay negative.
    const std::int64_t when = timeBytes == 8 ? be64(times + 8 * i)
                                             : static_cast<std::int32_t>(be32(times + 4 * i));
    // Transition times must strictly increase, which offsetAt's binary search relies on.
    if (i > 0 && when <= previous) return std::nullopt;
    previous = when;
    if (indices[i] >= h->typecnt) return std::nullopt;
    const std::int32_t offset = typeOffsets[indices[i]];
    // A change of name or of the daylight flag alone changes no instant.
    if (offset == current) continue;
    zone.transitions_.push_back(when);
    zone.offsets_.push_back(offset);
    current = offset;
  }

  if (timeBytes == 8) {
    // Only 64-bit data has a footer: a newline, a TZ string, then another newline. An empty string
    // means no rule applies after the last transition.
    std::string_view footer = bytes.substr(at + size);
    if (footer.size() < 2 || footer[0] != '\n') return std::nullopt;
    footer.remove_prefix(1);
    const std::size_t newline = footer.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    footer = footer.substr(0, newline);
    if (!footer.empty()) {
      zone.rule_ = PosixRule::parse(footer);
      if (!zone.rule_) return std::nullopt;
    }
  }
  return zone;
}

std::int32_t TzifZone::offsetAt(std::int64_t utc) const {
  // upper_bound finds the first transition after utc, so a transition exactly at utc is already in
  // force.
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
  // Past the last transition the footer rule decides, if there is one; otherwise the last stored
  // offset holds.
  if (after == transitions_.end() && rule_ && (transitions_.empty() || utc >= transitions_.back()))
    return rule_->offsetAt(utc);
  if (after == transitions_.begin()) return first_;
  return offsets_[static_cast<std::size_t>(after - transitions_.begin()) - 1];
}

// Accepts '/'-separated, non-empty components of letters, digits, '_', '+', '-', and '.' where it
// is not first in a component. This refuses an empty, leading, doubled or trailing '/', and any
// component such as "." or ".." that begins with a dot.
bool plausibleZoneName(std::string_view name) {
  if (name.empty() || name.size() > kMaxZoneNameBytes) return false;
  bool componentStart = true;
  for (char c : name) {
    if (c == '/') {
      if (componentStart) return false;
      componentStart = true;
      continue;
    }
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '+' || c == '-' || (c == '.' && !componentStart);
    if (!ok) return false;
    componentStart = false;
  }
  return !componentStart;
}

std::optional<TzifZone> loadTzif(const std::string& directory, std::string_view name) {
  if (!plausibleZoneName(name)) return std::nullopt;
  const std::string path = directory + "/" + std::string(name);
  // Non-blocking, so that a FIFO of that name cannot hold the reader.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat st {};
  // Only a regular, non-empty file of at most kMaxTzifBytes is read. Otherwise bytes stays empty
  // and parse refuses it.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxTzifBytes) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      // A read error or an early end keeps what was read, and parse then judges the shorter bytes.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return TzifZone::parse(bytes);
}

const TzifZone* systemTzif(std::string_view name) {
  static std::mutex mutex;
  // The map is allocated and never deleted, so it outlives static destruction and pointers it
  // hands out remain usable.
  static auto* known = new std::unordered_map<std::string, std::unique_ptr<const TzifZone>>();
  static std::size_t unknown = 0;
  // TZDIR is read once, on the first call; if it is unset or empty, /usr/share/zoneinfo is used.
  static const std::string directory = [] {
    const char* dir = std::getenv("TZDIR");
    return std::string(dir && *dir ? dir : "/usr/share/zoneinfo");
  }();
  // The name is checked before locking, so an implausible name neither takes the mutex nor touches
  // the map.
  if (!plausibleZoneName(name)) return nullptr;
  std::lock_guard lock(mutex);
  const std::string key(name);
  // A stored null is a name that has already failed, answered without touching the disk again.
  if (auto it = known->find(key); it != known->end()) return it->second.get();
  auto zone = loadTzif(directory, name);
  if (!zone) {
    // Once kMaxUnknownZoneNames failing names are stored, further failures are not stored, and
    // those names are read from disk again on every call.
    if (unknown >= kMaxUnknownZoneNames) return nullptr;
    ++unknown;
    known->emplace(key, nullptr);
    return nullptr;
  }
  // Each name on disk is one file; they are never freed, so answers stay valid.
  return known->emplace(key, std::make_unique<const TzifZone>(std::move(*zone))).first->second.get();
}

}  // namespace calpeek::ical
