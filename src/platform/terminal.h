// The controlling terminal, for the command-line tool: whether a stream is a
// terminal, and one typed line (a key without echo, or an answer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pel::platform {

bool isTerminal(int fd);
// Reads one line from the controlling terminal after writing `prompt` to it;
// with `echo` false the typed characters are not shown. nullopt when there is
// no terminal or the input ends.
std::optional<std::string> readTerminalLine(std::string_view prompt, bool echo);

}  // namespace pel::platform
