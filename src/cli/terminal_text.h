// Text from an archive or a cabinet on its way to a terminal.
//
// Names, hints and volume names come from files anyone can make. Written raw,
// an escape sequence inside one would drive the user's terminal (retitle it,
// clear it, remap keys). Everything the tool prints that came from such a file
// passes through `forTerminal`: C0 controls, DEL and the C1 controls
// (U+0080-U+009F) are shown escaped, as "\x1b" or "\u009b", and so is any byte
// that is not part of valid UTF-8. Only a multi-line text (an archive's
// information text) keeps its tabs and line breaks.
#pragma once

#include <string>
#include <string_view>

namespace pel::cli {

enum class Layout {
  SingleLine,  // every control escaped, tab and line feed included
  KeepLines,   // tab and line feed kept
};

std::string forTerminal(std::string_view utf8, Layout layout = Layout::SingleLine);

}  // namespace pel::cli
