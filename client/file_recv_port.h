// The devices' sender port for LAN file transfers: the download receiver
// connects to it unless the client's settings name another ("filerecvport").
// Here, at the client's root, because the settings and the downloads both
// need it and neither should include the other for it.
#pragma once

#include <cstdint>

namespace tavrin {

inline constexpr uint16_t kDefaultFileRecvPort = 55000;

}  // namespace tavrin
