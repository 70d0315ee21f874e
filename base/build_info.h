// Identity of this build, for log headers and the about box.
#pragma once

namespace tavrin {

// "1.4.0.7": the client version the server sees in version checks and logins.
const char* ClientVersion();

}  // namespace tavrin
