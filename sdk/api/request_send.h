// Sending one signalling request: the header by the request's rule, the
// payload by its record's field list, handed to the conductor's SendMsg.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/logging.h"
#include "base/thread.h"
#include "sdk/conductor/conductor.h"
#include "sdk/include/result_codes.h"
#include "sdk/msg/signal_requests.h"
#include "sdk/signal/write_receipt.h"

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

// QZT_ERROR_NONE only once the connection has written the request's bytes;
// QZT_ERROR_INTERNAL when it did not take it, dropped it unwritten (its
// close drops what waits), or `stop` turned true first (it may still be
// written later). A message-queue thread (the SDK's own, the UI's) never
// waits, as the connection's thread is the one that writes: there only a
// request written at once answers QZT_ERROR_NONE.
template <class Request>
int32_t SendRequestWritten(Conductor& conductor, Request& request, const std::string& callerId,
                           const std::string& party, const std::atomic<bool>* stop) {
  auto receipt = std::make_shared<WriteReceipt>();
  if (!conductor.SendTracked(PackWithHeader(request, callerId, party), receipt)) return QZT_ERROR_INTERNAL;
  const bool mayWait = rtc::Thread::Current() == nullptr;
  const WriteOutcome outcome = mayWait ? receipt->Wait(stop) : receipt->outcome();
  if (outcome == WriteOutcome::kWritten) return QZT_ERROR_NONE;
  TAVRIN_LOG(LS_WARNING) << "QZTAPI|request " << request.msgId << " not written: "
                         << (outcome == WriteOutcome::kDropped ? "dropped with the connection"
                             : mayWait                         ? "the wait was stopped"
                                                               : "queued, and this thread may not wait");
  return QZT_ERROR_INTERNAL;
}

}  // namespace tavrin
