// Sending one signalling request: the header by the request's rule, the
// payload by its record's field list, handed to the conductor's SendMsg.
#pragma once

#include <string>

#include "sdk/conductor/conductor.h"
#include "sdk/include/result_codes.h"
#include "sdk/msg/signal_requests.h"

namespace tavrin {

// The packed request with its header set; `party` is the cid, the last
// call's device or the answered message's sender, as the rule asks.
template <class Request>
std::string PackWithHeader(Request& request, const std::string& callerId, const std::string& party) {
  SetRequestHeader(request, callerId, party);
  if constexpr (std::is_same_v<Request, MsgHeader>) {
    return PackMsgHeader(request);
  } else {
    return PackRequest(request);
  }
}

// QZT_ERROR_NONE when the connection took it, QZT_ERROR_INTERNAL otherwise.
template <class Request>
int32_t SendRequest(Conductor& conductor, Request& request, const std::string& callerId,
                    const std::string& party) {
  return conductor.SendMsg(PackWithHeader(request, callerId, party)) ? QZT_ERROR_NONE : QZT_ERROR_INTERNAL;
}

}  // namespace tavrin
