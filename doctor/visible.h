// Texts from calendar files, file names and libical shown to people on a
// terminal: nothing in them may move the cursor, clear or hide text, start a
// hyperlink, begin a new line or turn the order of what follows.
#pragma once

#include <string>
#include <string_view>

namespace calpeek::doctor {

// `text` with every character that could drive a terminal or its layout
// written visibly: control characters (C0, DEL, C1) as \xNN or \uNNNN (tab,
// line feed and carriage return as \t, \n and \r), the line and paragraph
// separators and the bidirectional controls as \uNNNN, and each byte that is
// not part of well-formed UTF-8 as \xNN. Everything else is kept as it is.
std::string visible(std::string_view text);

}  // namespace calpeek::doctor
