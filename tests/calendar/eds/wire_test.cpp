/*
 * Tests the eds wire framing: records written with appendRecord must come back unchanged through
 * RecordReader however the byte stream is split, and malformed input must stop the reader for
 * good. readAll is the shared driver: it feeds fixed-size pieces and drains every complete record
 * after each feed, so records that straddle piece boundaries are exercised.
 */
#include "calendar/eds/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calpeek::eds {
namespace {

// The last piece may be shorter, since substr clamps to the stream's end; broken is optional and
// is read only after everything has been fed.
std::vector<Fields> readAll(const std::string& stream, std::size_t piece, bool* broken = nullptr) {
  RecordReader reader;
  std::vector<Fields> records;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(std::string_view(stream).substr(at, piece));
    while (auto r = reader.next()) records.push_back(*r);
  }
  if (broken) *broken = reader.broken();
  return records;
}

TEST(EdsWire, RecordsComeBackWholeHoweverTheBytesArrive) {
  // The middle record's last field holds CR LF, a NUL, a comma, a colon and a 0xff byte, and is
  // over 70000 bytes long, so a 65536-byte piece cuts through it.
  const std::vector<Fields> records = {
      {"status", "authorized", ""},
      {"calendar", "uid", "read", "", std::string("BEGIN:VCALENDAR\r\n\0,:9\xff", 22) + std::string(70000, 'x')},
      {"end"},
  };
  std::string stream;
  for (const auto& r : records) appendRecord(stream, r);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, stream.size()}) {
    // Starts true so that the check below proves the reader reported itself unbroken.
    bool broken = true;
    EXPECT_EQ(readAll(stream, piece, &broken), records) << "pieces of " << piece;
    EXPECT_FALSE(broken);
  }
}

TEST(EdsWire, WhatCannotBeTrustedEndsTheStream) {
  std::string good;
  appendRecord(good, {"end"});
  struct Case {
    const char* name;
    std::string tail;  // after one good record
    bool broken;
  };
  // A record merely cut short, or a length whose digits may still continue, is unfinished rather
  // than broken. Either way the good record after it is taken as pending bytes and never returned.
  const Case cases[] = {
      {"cut short", "20:2:ab", false},
      {"only digits so far", "123", false},
      {"letters for a length", "x:ab,", true},
      {"leading zero", "05:3:end,", true},
      {"no comma after the bytes", "6:3:end;", true},
      {"beyond the largest record", "999999999999:", true},
      {"more digits than any length", std::string(30, '1'), true},
      {"a field cut inside its record", "5:9:abc,,", true},
      {"an empty record", "0:,", true},
      {"no length at all", ":ab,", true},
  };
  for (const auto& c : cases) {
    bool broken = false;
    // Feeding one byte at a time makes the reader judge each prefix without seeing the rest.
    const auto records = readAll(good + c.tail + good, 1, &broken);
    EXPECT_EQ(broken, c.broken) << c.name;
    // The record before counts; nothing after, not even a good one.
    EXPECT_EQ(records, std::vector<Fields>{{"end"}}) << c.name;
  }
}

}  // namespace
}  // namespace calpeek::eds
