// Which archive names the decode job may write.
//
// An entry's name comes from the archive and is hostile until checked: joined
// to the destination folder it must stay below it. The name is taken as a
// native path (CP932 converted to UTF-8 first, then "\" made "/"); one
// leading separator is dropped, since the destination it is joined to ends in
// one ("\readme.txt" is the file readme.txt in the destination). A name is
// refused when it then starts with a drive ("C:") or with a further
// separator (two leading separators make a network path), or has a ".."
// component. A member name inside an entry's cabinet names a file in the
// destination folder's root and must be a plain name: no separator, not "."
// or "..", not empty.
#pragma once

#include <string>
#include <string_view>

namespace pel::decode {

// The native path of an entry's file relative to the destination folder.
std::string entryRelativePath(std::string_view cp932Name);

bool isSafeEntryName(std::string_view cp932Name);
bool isSafeMemberName(std::string_view cp932Name);
// True when the name holds a control character (0x01-0x1F or 0x7F); in code
// page 932 these bytes are never part of a double-byte character.
bool hasControlCharacter(std::string_view cp932Name);

}  // namespace pel::decode
