// What calpeek-eds tells calpeek over its standard output: records, each a
// netstring ("<length>:<bytes>,") whose bytes are netstrings again, its
// fields, the first naming the record's kind. Lengths make any text safe to
// carry, and a record cut short by a helper that was stopped is recognised
// and dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::eds {

using Fields = std::vector<std::string>;

// The kinds of record, in the order the helper writes them:
//   status    name ("authorized", "notDetermined"), why (for people)
//   source    uid, title, colour, enabled ("1"/"0"), selected ("1"/"0"), backend
//   calendar  uid, outcome, why, iCalendar text
//   end
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kSource = "source";
inline constexpr std::string_view kCalendar = "calendar";
inline constexpr std::string_view kEnd = "end";

// Outcomes of a calendar record.
inline constexpr std::string_view kRead = "read";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kTimedOut = "timedOut";

// No record is larger: a calendar's text is bounded like a file's.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;

void appendRecord(std::string& out, const Fields& fields);

// Takes bytes as they come and hands out whole records.
class RecordReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole record, if one has come. After a malformed one nothing
  // more is read: the stream cannot be trusted past it.
  std::optional<Fields> next();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

}  // namespace calpeek::eds
