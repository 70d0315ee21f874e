// A handler's destruction clears its pending messages on every thread.
#include "base/message_handler.h"

#include "base/thread.h"

namespace tavrin::rtc {

MessageHandler::~MessageHandler() { Thread::ClearFromAllThreads(this); }

}  // namespace tavrin::rtc
