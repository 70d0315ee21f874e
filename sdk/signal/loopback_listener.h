// For tests: a plain listening TCP socket on 127.0.0.1 that plays the
// server end of a signalling connection.
#pragma once

#include <cstdint>

namespace tavrin::testing {

// A listening socket at an ephemeral port of 127.0.0.1, its port in
// `*port`; -1 on failure.
int ListenOnLoopback(uint16_t* port);

}  // namespace tavrin::testing
