// Messages that threads carry: the handler interface, payloads and the
// message record itself.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace tavrin::rtc {

// Matches every message id in Thread::Clear.
inline constexpr uint32_t kMessageIdAny = 0xFFFFFFFF;

// Base of every payload. A posted payload belongs to its message: it is
// destroyed after dispatch, when the message is cleared, or when the target
// thread has stopped.
class MessageData {
 public:
  virtual ~MessageData() = default;
};

// A payload holding one value.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(T value) : data_(std::move(value)) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

class MessageHandler;

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  std::unique_ptr<MessageData> pdata;
  // Delayed messages: when the message falls due (clock milliseconds).
  int64_t due_ms = 0;
};

// Receives messages on the thread they were posted to. Destroying a handler
// removes every message still queued for it on every thread, so no message
// reaches a dead handler. (Destroy a handler on the thread that dispatches
// to it, or when no dispatch to it can be running.)
class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() = default;
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
};

}  // namespace tavrin::rtc
