// Paths built from server text. A device id (cid) from the server names a
// folder or file below the picture folder; it becomes exactly one path
// component or is refused, so no server text can name a place outside that
// folder. Names shown to the user (device names) are made safe for use in a
// file name.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// True when `cid` can stand as one path component: not empty, not "." or
// "..", no '/', '\\', NUL or other control byte. A refused cid is logged
// by the caller with its escaped text.
bool IsSafeCid(std::string_view cid);

// `folder` + "/" + cid + suffix, or "" when the cid is refused or `folder`
// is empty. `folder` may or may not end in "/".
std::string CidPath(std::string_view folder, std::string_view cid, std::string_view suffix = "");

// A file-name form of `name`: '/', '\\', control bytes and the characters
// other systems refuse in names (":*?\"<>|") become '_', leading dots are
// dropped, and the result is cut to `maxBytes` on a UTF-8 boundary. Empty
// when nothing is left.
std::string SafeFileNamePart(std::string_view name, size_t maxBytes = 128);

}  // namespace tavrin
