// Which archive names the decode job may write.
//
// An entry's name comes from the archive and is hostile until checked: joined
// to the destination folder it must stay below it. A name is refused when,
// as a native path (CP932 converted to UTF-8 first, then "\" made "/"), it is
// absolute, starts with a drive ("C:"), or has a ".." component. A member name
// inside an entry's cabinet names a file in the destination folder's root and
// must be a plain name: no separator, not "." or "..", not empty.
#pragma once

#include <string_view>

namespace pel::decode {

bool isSafeEntryName(std::string_view cp932Name);
bool isSafeMemberName(std::string_view cp932Name);

}  // namespace pel::decode
