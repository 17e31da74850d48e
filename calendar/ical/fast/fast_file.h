// Reading a file past libical: calpeek's own content-line reader for files
// whose every line is of a form it knows, and its own expansion of their
// rules. What it gives is what libical's path gives for the same text.
#pragma once

#include <optional>

#include "calendar/ical/ical_file.h"

namespace calpeek::ical::fast {

// `text` and `budget` as readCalendarText takes them; nothing when the file holds anything
// the fast path does not know, which libical then reads. Call
// prepareLibical() first.
std::optional<FileContents> readFast(const char* text, const Window& window, Budget& budget,
                                     Selection* selection = nullptr);

}  // namespace calpeek::ical::fast
