/*
 * Tests the TZif reader and the POSIX TZ rule parser against the C library and against hand-built
 * files. compareWithLibc sweeps a zone across three centuries under ScopedTimeZone, comparing
 * TzifZone::offsetAt with the tm_gmtoff of localtime_r and bisecting to the second each change the
 * C library makes. A parameterised suite runs that sweep for a list of zones, and a disabled test
 * walks the whole zoneinfo tree. TzifBuilder assembles minimal files for the parsing tests; other
 * tests feed truncated and randomly damaged real files, check which paths loadTzif refuses, and
 * check that systemTzif returns one zone object per name across threads.
 */
#include "calendar/ical/tzif.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

// All tests read the machine's installed zone database, so their outcome depends on its contents.
constexpr const char* kZoneDirectory = "/usr/share/zoneinfo";

// Reads the whole file into a string; the size check in DamagedFilesNeverCrash catches a file that
// could not be read.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Offset in seconds east of UTC that the C library applies at t in the process's current zone,
// which the caller selects first.
std::int64_t libcOffset(std::int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

// One instant where the two offsets differ, kept with both values for the failure message.
struct Disagreement {
  std::int64_t at;
  std::int64_t libc;
  std::int64_t ours;
};

// Every `step` seconds from 1900 to 2200, and to the second around each
// change the C library makes, the offsets of `zone` against its localtime.
std::vector<Disagreement> compareWithLibc(const std::string& name, const TzifZone& zone, std::int64_t step) {
  ScopedTimeZone scoped(name.c_str());
  std::vector<Disagreement> out;
  // Records only the first five disagreements, so a badly wrong zone still gives a short message,
  // and returns the libc offset so the loop can notice changes.
  auto check = [&](std::int64_t t) {
    const std::int64_t libc = libcOffset(t);
    const std::int64_t ours = zone.offsetAt(t);
    if (libc != ours && out.size() < 5) out.push_back({t, libc, ours});
    return libc;
  };
  const std::int64_t from = static_cast<std::int64_t>(at("1900-01-01T00:00:00Z"));
  const std::int64_t to = static_cast<std::int64_t>(at("2200-01-01T00:00:00Z"));
  std::int64_t previous = check(from);
  // The steps used, 12 h + 7 s and 3 h + 7 s, do not divide a day, so samples drift through every
  // time of day instead of always landing on the same hour.
  for (std::int64_t t = from + step; t <= to; t += step) {
    const std::int64_t now = check(t);
    if (now == previous) continue;
    // Narrow down to the second of the change, and check both sides of it.
    std::int64_t low = t - step, high = t;
    // Invariant: low still has the previous offset and high does not; the loop ends with high ==
    // low + 1, so high is the first second of the new offset.
    while (high - low > 1) {
      const std::int64_t mid = low + (high - low) / 2;
      (libcOffset(mid) == previous ? low : high) = mid;
    }
    check(low);
    check(high);
    // previous takes the offset at t, the far side of the change, which the next step compares
    // against.
    previous = now;
  }
  return out;
}

// Formats each disagreement as its ISO instant and both offsets, separated by semicolons.
std::string describe(const std::vector<Disagreement>& d) {
  std::string s;
  for (const auto& x : d)
    s += iso(static_cast<Instant>(x.at)) + " libc " + std::to_string(x.libc) + " ours " + std::to_string(x.ours) + "; ";
  return s;
}

class TzifAgreesWithLibc : public ::testing::TestWithParam<const char*> {};

TEST_P(TzifAgreesWithLibc, FromNineteenHundredToTwentyTwoHundred) {
  const auto zone = loadTzif(kZoneDirectory, GetParam());
  ASSERT_TRUE(zone) << GetParam();
  // With a step of 43207 seconds the 300 years take about 219000 samples, plus the bisections.
  const auto disagreements = compareWithLibc(GetParam(), *zone, 12 * 3600 + 7);
  EXPECT_TRUE(disagreements.empty()) << describe(disagreements);
}

// Zones whose history libical's own conversion of the database gets wrong.
INSTANTIATE_TEST_SUITE_P(IrregularZones, TzifAgreesWithLibc,
                         ::testing::Values("Europe/London", "Asia/Tehran", "America/Santiago", "Europe/Moscow",
                                           "America/Sao_Paulo", "Asia/Gaza", "America/Havana", "Europe/Dublin",
                                           "Africa/Casablanca", "America/Nuuk", "Australia/Lord_Howe"),
                         [](const auto& info) {
                           // Test names may not contain '/', so Europe/London becomes
                           // Europe_London.
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

// Recurses through directory, naming each file by its path relative to the zone directory; every
// file loadTzif accepts adds to zones, each that disagrees adds to bad and appends its details to
// report, and files it refuses are skipped uncounted.
void sweep(const std::string& directory, const std::string& prefix, int& zones, int& bad, std::string& report) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  // Names are gathered and the stream closed before recursing, so only one directory stream is
  // open at a time.
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  for (const std::string& n : names) {
    const std::string path = directory + "/" + n;
    const std::string name = prefix.empty() ? n : prefix + "/" + n;
    struct stat st {};
    // stat follows symbolic links, so linked zones are compared under their link names and linked
    // directories are descended.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Leap-second zones count seconds no calendar counts.
      if (name != "right") sweep(path, name, zones, bad, report);
      continue;
    }
    // The relative name serves both loadTzif and the TZ value that compareWithLibc sets.
    const auto zone = loadTzif(kZoneDirectory, name);
    if (!zone) continue;
    ++zones;
    // The finer step here compares about four times as many instants per zone as the parameterised
    // test.
    const auto d = compareWithLibc(name, *zone, 3 * 3600 + 7);
    if (!d.empty()) {
      ++bad;
      report += name + ": " + describe(d) + "\n";
    }
  }
}

// Every zone of the machine's database; minutes, so not in the usual run:
//   calpeek_tests --gtest_also_run_disabled_tests --gtest_filter='*EveryZone*'
TEST(TzifSweep, DISABLED_EveryZoneAgreesWithLibc) {
  int zones = 0, bad = 0;
  std::string report;
  sweep(kZoneDirectory, "", zones, bad, report);
  std::printf("%d zones compared, %d disagree\n%s", zones, bad, report.c_str());
  // More than 300 zones guards against a sweep that found nothing, since a failing opendir would
  // otherwise leave bad at 0 and pass.
  EXPECT_GT(zones, 300);
  EXPECT_EQ(bad, 0);
}

// text is a POSIX TZ string, instant a UTC time in ISO form, and offset the expected seconds east
// of UTC.
struct PosixCase {
  const char* name;
  const char* text;
  const char* instant;
  std::int32_t offset;
};

// Lets gtest print just the case name instead of the raw bytes of the struct.
void PrintTo(const PosixCase& c, std::ostream* os) { *os << c.name; }

class PosixRuleOffset : public ::testing::TestWithParam<PosixCase> {};

TEST_P(PosixRuleOffset, IsTheOffsetInForce) {
  const auto rule = PosixRule::parse(GetParam().text);
  ASSERT_TRUE(rule) << GetParam().text;
  EXPECT_EQ(rule->offsetAt(static_cast<std::int64_t>(at(GetParam().instant))), GetParam().offset);
}

// POSIX offsets count hours west of UTC, so EST5 means -5 h and <+0530>-5:30 means +19800 s;
// M10.5.0/3 means the last Sunday of October at 03:00 local time.
INSTANTIATE_TEST_SUITE_P(
    Tzif, PosixRuleOffset,
    ::testing::Values(
        PosixCase{"FixedOffset", "<+0530>-5:30", "2300-07-01T00:00:00Z", 19800},
        PosixCase{"NorthSummer", "EST5EDT,M3.2.0,M11.1.0", "2300-07-01T00:00:00Z", -4 * 3600},
        PosixCase{"NorthWinter", "EST5EDT,M3.2.0,M11.1.0", "2300-01-01T00:00:00Z", -5 * 3600},
        // 2100-03-14 is the second Sunday of March: the change at 02:00 EST.
        PosixCase{"JustBeforeTheChange", "EST5EDT,M3.2.0,M11.1.0", "2100-03-14T06:59:59Z", -5 * 3600},
        PosixCase{"AtTheChange", "EST5EDT,M3.2.0,M11.1.0", "2100-03-14T07:00:00Z", -4 * 3600},
        // Last Sunday of March, which in 2100 is the 28th, at 01:00 UTC.
        PosixCase{"LastWeekOfTheMonth", "CET-1CEST,M3.5.0,M10.5.0/3", "2100-03-28T00:59:59Z", 3600},
        PosixCase{"LastWeekOfTheMonthAfter", "CET-1CEST,M3.5.0,M10.5.0/3", "2100-03-28T01:00:00Z", 7200},
        PosixCase{"SouthernSummer", "AEST-10AEDT,M10.1.0,M4.1.0/3", "2100-01-15T00:00:00Z", 11 * 3600},
        PosixCase{"SouthernWinter", "AEST-10AEDT,M10.1.0,M4.1.0/3", "2100-07-15T00:00:00Z", 10 * 3600},
        // Dublin's winter time is the negative daylight saving.
        PosixCase{"NegativeSaving", "IST-1GMT0,M10.5.0,M3.5.0/1", "2100-01-15T00:00:00Z", 0},
        PosixCase{"NegativeSavingSummer", "IST-1GMT0,M10.5.0,M3.5.0/1", "2100-07-15T00:00:00Z", 3600},
        // Negative times: 23:00 local on the Saturday before the last Sunday of March.
        PosixCase{"NegativeTime", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2100-03-28T00:59:59Z", -2 * 3600},
        PosixCase{"NegativeTimeAfter", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2100-03-28T01:00:00Z", -3600},
        // Jn never counts 29 February: J60 is 1 March, also in leap years.
        PosixCase{"JulianSkipsLeapDay", "XXX3YYY,J60/0,J300/0", "2096-02-29T12:00:00Z", -3 * 3600},
        PosixCase{"JulianMarchFirst", "XXX3YYY,J60/0,J300/0", "2096-03-01T03:00:00Z", -2 * 3600},
        // Plain n counts from 0 and does count 29 February: 59 is 29 February.
        PosixCase{"ZeroBasedCountsLeapDay", "XXX3YYY,59/0,300/0", "2096-02-29T03:00:00Z", -2 * 3600},
        // Daylight time all year (RFC 8536, 3.3.1), also across New Year.
        PosixCase{"DaylightAllYear", "EST5EDT4,0/0,J365/25", "2100-01-01T02:00:00Z", -4 * 3600},
        PosixCase{"DaylightAllYearSummer", "EST5EDT4,0/0,J365/25", "2100-07-01T02:00:00Z", -4 * 3600},
        // Times over a day, as RFC 8536 allows: 2100-03-07 is a Sunday, +48h.
        PosixCase{"TimeOverADay", "EST5EDT,M3.1.0/50,M11.1.0", "2100-03-09T06:59:59Z", -5 * 3600},
        PosixCase{"TimeOverADayAfter", "EST5EDT,M3.1.0/50,M11.1.0", "2100-03-09T07:00:00Z", -4 * 3600},
        PosixCase{"DefaultRules", "EST5EDT", "2100-07-01T00:00:00Z", -4 * 3600}),
    [](const auto& info) { return std::string(info.param.name); });

// Among the refused texts: month 13, a start without an end, week 6, offsets and hours out of
// range, J0, day 366, unclosed or spaced angle-bracket names, trailing text and a minute of 60.
TEST(PosixRule, RejectsWhatIsNotOne) {
  for (const char* text : {"", "AB5", "EST", "5", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.2.0", "EST5EDT,M3.6.0,M11.1.0",
                           "EST999", "EST5EDT,J0,J365", "EST5EDT,366,0", "<EST5", "<E S T>5", "EST5EDT,M3.2.0,M11.1.0x",
                           "EST5:60", "EST-26", "EST-25EDT,0,8"})
    EXPECT_FALSE(PosixRule::parse(text)) << text;
}

// A TZif file of the given version from its parts.
struct TzifBuilder {
  // '\0' builds a version-1 file with only the 32-bit block; any other value adds the 64-bit block
  // and the footer.
  char version = '2';
  std::vector<std::int64_t> times;
  std::vector<unsigned char> indices;
  // One type of offset 0 by default, so a file without transitions still has a type to use.
  std::vector<std::int32_t> offsets{0};
  std::string footer;

  // Appends v big-endian, as TZif stores all counts and times.
  static void put32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  // One header and data block; wide selects 64-bit transition times. The six counts are isutcnt,
  // isstdcnt, leapcnt, timecnt, typecnt and charcnt, of which only timecnt, typecnt and charcnt
  // are non-zero.
  std::string block(bool wide) const {
    std::string s = "TZif";
    s.push_back(version);
    s.append(15, '\0');
    for (std::uint32_t n : {0u, 0u, 0u, static_cast<std::uint32_t>(times.size()),
                            static_cast<std::uint32_t>(offsets.size()), 4u})
      put32(s, n);
    for (std::int64_t t : times) {
      // High half first; the cast through uint64_t keeps the bits of negative times without
      // shifting a negative signed value.
      if (wide) put32(s, static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) >> 32));
      put32(s, static_cast<std::uint32_t>(t));
    }
    for (unsigned char i : indices) s.push_back(static_cast<char>(i));
    // Each type is a 4-byte offset, then an is-DST byte and an abbreviation index, both 0, so
    // every type names the abbreviation at index 0.
    for (std::int32_t o : offsets) {
      put32(s, static_cast<std::uint32_t>(o));
      s.push_back('\0');
      s.push_back('\0');
    }
    // Four bytes, the three letters and their NUL, matching charcnt 4.
    s.append("ABC", 4);
    return s;
  }
  std::string bytes() const {
    if (version == '\0') return block(false);
    // The footer sits between two newlines; an empty footer leaves just the pair.
    return block(false) + block(true) + "\n" + footer + "\n";
  }
};

// With times {0, 1000} and types {1, 2}: before 0 type 0 gives 100, from 0 to 999 type 1 gives
// 200, and from 1000 on the footer overrides type 2, whose 300 shows only with an empty footer or
// in a version-1 file. The last file has no transitions, so its footer applies everywhere.
TEST(Tzif, ReadsTransitionsThenTheFooter) {
  TzifBuilder b;
  b.times = {0, 1000};
  b.indices = {1, 2};
  b.offsets = {100, 200, 300};
  b.footer = "<+05>-5";
  const auto zone = TzifZone::parse(b.bytes());
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->offsetAt(-1), 100);
  EXPECT_EQ(zone->offsetAt(0), 200);
  EXPECT_EQ(zone->offsetAt(999), 200);
  EXPECT_EQ(zone->offsetAt(1000), 5 * 3600);  // the footer from the last transition on
  b.footer = "";
  EXPECT_EQ(TzifZone::parse(b.bytes())->offsetAt(5000), 300);
  b.version = '\0';
  EXPECT_EQ(TzifZone::parse(b.bytes())->offsetAt(5000), 300);
  b.version = '4';
  b.times.clear();
  b.indices.clear();
  b.footer = "<+05>-5";
  EXPECT_EQ(TzifZone::parse(b.bytes())->offsetAt(5000), 5 * 3600);
}

TEST(Tzif, InconsistentFilesAreNoZone) {
  TzifBuilder b;
  // Equal times count as not ascending: transitions must strictly increase.
  b.times = {1000, 1000};
  b.indices = {0, 0};
  EXPECT_FALSE(TzifZone::parse(b.bytes())) << "transitions not ascending";
  b.times = {1000};
  b.indices = {1};
  EXPECT_FALSE(TzifZone::parse(b.bytes())) << "type out of range";
  b.indices = {0};
  // INT32_MIN, written this way because 2147483648 does not fit an int literal.
  b.offsets = {-2147483647 - 1};
  EXPECT_FALSE(TzifZone::parse(b.bytes())) << "offset out of range";
  b.offsets = {0};
  b.footer = "not a rule";
  EXPECT_FALSE(TzifZone::parse(b.bytes())) << "footer";
  b.footer = "";
  b.version = '5';
  EXPECT_FALSE(TzifZone::parse(b.bytes())) << "version";
  b.version = '2';
  std::string huge = b.bytes();
  // Byte 32 is the top byte of timecnt: 4 bytes of magic, 1 of version, 15 reserved and 12 for
  // three counts; timecnt becomes at least 0x7f000000, far more than the data holds.
  huge[32] = '\x7f';  // timecnt of the first header
  EXPECT_FALSE(TzifZone::parse(huge));
  EXPECT_FALSE(TzifZone::parse("TZif"));
  EXPECT_FALSE(TzifZone::parse(""));
}

TEST(Tzif, DamagedFilesNeverCrash) {
  const std::string real = fileBytes(std::string(kZoneDirectory) + "/Europe/Berlin");
  ASSERT_GT(real.size(), 100u);
  ASSERT_TRUE(TzifZone::parse(real));
  // Every prefix of a real file, the empty one included, must parse or fail without crashing, and
  // any zone that parses must answer a query.
  for (std::size_t n = 0; n < real.size(); ++n) {
    const auto zone = TzifZone::parse(real.substr(0, n));
    if (zone) zone->offsetAt(0);
  }
  // Seed 11 makes the 2000 damaged files the same on every run.
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = real;
    for (int flips = 0; flips < 4; ++flips)
      damaged[random() % damaged.size()] = static_cast<char>(random());
    if (const auto zone = TzifZone::parse(damaged)) {
      // Instants of plus or minus 2^62 drive offsetAt far outside any transition or footer year.
      for (std::int64_t t : {std::int64_t{-1} << 62, std::int64_t{0}, std::int64_t{1} << 40, std::int64_t{1} << 62})
        zone->offsetAt(t);
    }
  }
}

// loadTzif must refuse a FIFO, whose opening for reading can block, a directory, any name with a
// '..' component, a missing file, and accept a regular file below the directory.
TEST(Tzif, OnlyRegularFilesBelowTheDirectoryAreRead) {
  char pattern[] = "/tmp/calpeek-tzif-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(mkfifo((dir + "/Fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/Area").c_str(), 0700), 0);
  TzifBuilder b;
  std::ofstream(dir + "/Area/Zone", std::ios::binary) << b.bytes();
  EXPECT_TRUE(loadTzif(dir, "Area/Zone"));
  EXPECT_FALSE(loadTzif(dir, "Fifo"));
  EXPECT_FALSE(loadTzif(dir, "Area"));
  // Refused although it names the same file as Area/Zone.
  EXPECT_FALSE(loadTzif(dir, "Area/../Area/Zone"));
  EXPECT_FALSE(loadTzif(dir + "/Area", "../Area/Zone"));
  EXPECT_FALSE(loadTzif(dir, "Missing"));
  std::remove((dir + "/Area/Zone").c_str());
  rmdir((dir + "/Area").c_str());
  std::remove((dir + "/Fifo").c_str());
  rmdir(dir.c_str());
}

TEST(Tzif, SystemZonesAreKeptAndUnknownNamesAreNone) {
  // A second call must return the same object, not a fresh load.
  const TzifZone* berlin = systemTzif("Europe/Berlin");
  ASSERT_NE(berlin, nullptr);
  EXPECT_EQ(systemTzif("Europe/Berlin"), berlin);
  EXPECT_EQ(berlin->offsetAt(static_cast<std::int64_t>(at("2016-07-01T00:00:00Z"))), 7200);
  EXPECT_EQ(systemTzif("Mars/Olympus_Mons"), nullptr);
  // Names are resolved only below the system zone directory, so an absolute path and a directory
  // give none.
  EXPECT_EQ(systemTzif("/etc/passwd"), nullptr);
  EXPECT_EQ(systemTzif("Europe"), nullptr);
}

// Eight threads each ask for five names fifty times; the pointers recorded in the first round must
// match across threads, null included for the unknown name.
TEST(TzifThreads, ZonesAreReadOnceWhileManyThreadsAskForThem) {
  const char* names[] = {"America/Havana", "Asia/Gaza", "Europe/Dublin", "Nowhere/Zone", "Pacific/Chatham"};
  std::vector<std::vector<const TzifZone*>> seen(8);
  std::vector<std::thread> threads;
  for (auto& mine : seen)
    threads.emplace_back([&mine, &names] {
      for (int round = 0; round < 50; ++round)
        for (const char* n : names) {
          const TzifZone* zone = systemTzif(n);
          if (zone) zone->offsetAt(1700000000);
          if (round == 0) mine.push_back(zone);
        }
    });
  for (auto& t : threads) t.join();
  for (const auto& mine : seen) EXPECT_EQ(mine, seen.front());
  EXPECT_NE(seen.front()[0], nullptr);
  EXPECT_EQ(seen.front()[3], nullptr);
}

}  // namespace
}  // namespace calpeek::ical
