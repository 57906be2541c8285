// Making folders together with their missing ancestors.
//
// The algorithm: a path that exists succeeds exactly when it is a folder;
// otherwise the folder is created; when that fails the parent is ensured
// first (its own result is not used) and the folder created once more. The
// CP932 forms take archive-style paths (code page 932 bytes, backslash
// separators): they are converted to native paths first (UTF-8 first, then
// "\" to "/"), so a 0x5C trail byte is never taken for a separator.
#pragma once

#include <string>
#include <string_view>

namespace pel::platform {

// True when the folder exists afterwards. A file where a folder is needed,
// or a failure at the top of the path, gives false.
bool ensureFolder(std::string_view cp932Folder);
// True when the folder that holds the file exists afterwards; false when the
// path has no separator (no parent).
bool ensureParentFolder(std::string_view cp932Path);

// The same on native paths.
bool ensureNativeFolder(const std::string& folder);
bool ensureNativeParentFolder(const std::string& path);

}  // namespace pel::platform
