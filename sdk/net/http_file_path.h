// Which file the local file server hands out for a request path: only a
// regular file below the document root. A path is refused before any file
// system access when it does not start with "/", holds a ".." segment, a
// backslash or a NUL byte; what remains is refused when its canonical form
// (symbolic links followed) is not below the root's canonical form.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The string checks alone (the path is the decoded request path).
bool IsAcceptableRequestPath(std::string_view path);

// Opens the file `requestPath` names below `root` for reading and returns
// its descriptor (close-on-exec), or -1. `resolved` receives the canonical
// path of what was opened.
int OpenServedFile(const std::string& root, std::string_view requestPath, std::string* resolved = nullptr);

}  // namespace tavrin
