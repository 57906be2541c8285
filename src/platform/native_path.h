// Paths as the file system of this machine spells them ("native" paths), and
// the bridge from the names stored in an archive.
//
// Inside the core, archive names are code page 932 bytes with backslash
// separators. On POSIX a native path is UTF-8 with "/" separators: a name is
// converted to UTF-8 first and only then are its backslashes turned into "/"
// (in "ソ", 83 5C, the 5C is part of the character, and after conversion no
// byte of a multibyte character can be mistaken for a separator).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pel::platform {

// The longest path the system takes, terminator included: longer paths are
// refused with a clear message rather than failing half-way.
inline constexpr size_t kMaxNativePath = 4096;

// An archive name (CP932, backslash separators) as a native relative path.
// Undecodable bytes become U+FFFD; nothing else is changed (no check for ".."
// or absolute names: callers that write files refuse those themselves).
std::string nativePathFromArchiveName(std::string_view cp932Name);

// `path` made absolute against the current directory; an absolute path is
// returned unchanged (no symbolic link is resolved). Empty when the current
// directory cannot be determined.
std::string absolutePath(std::string_view path);

// The folder part of `path` with exactly one trailing separator ("/a/b/x" ->
// "/a/b/", "x" -> "./"); the root stays "/".
std::string folderOf(std::string_view path);

// The file-name part of `path`: what follows the last separator.
std::string fileNameOf(std::string_view path);

// `folder` and a relative `name` joined with one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace pel::platform
