// TurnMessage: a NAT message that also knows the relay (TURN-style) family:
// relay address, channel, bind and release requests and their answers, and
// the attributes CHANNEL-NUMBER, LIFETIME, ALLOCATION-ID, BANDWIDTH, the peer
// and relayed addresses, DATA and REQUESTED-TRANSPORT. It accepts binding
// messages too, and adds MESSAGE-INTEGRITY to the types that need it.
#pragma once

#include "sdk/p2p/stun_message.h"

namespace tavrin {

class TurnMessage : public StunMessage {
 public:
  explicit TurnMessage(bool privateMode = true) : StunMessage(privateMode, true) {}
};

}  // namespace tavrin
