// MsgpackSignal: connect, keep-alive, send-rate limit and receive framing of
// the signalling connection.
#include "sdk/signal/msgpack_signal.h"

#include <msgpack/object.hpp>

#include <malloc.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "base/clock.h"
#include "base/log_text.h"
#include "base/logging.h"
#include "base/thread.h"
#include "sdk/msg/msg_wire_format.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/msg/signal_answers.h"
#include "sdk/signal/signal_object_text.h"

namespace tavrin {
namespace {

constexpr char kTag[] = "MsgpackSignal|";
constexpr int32_t kKeepAliveMsgId = 2;
constexpr int32_t kKeepAliveAnswerId = 3;
constexpr int32_t kEnvelopeMsgId = 0;

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The id at the head of a packed message, or -1 when it does not read as one.
int64_t PackedMsgId(const std::string& packed) {
  using namespace msg_wire;
  const auto* p = reinterpret_cast<const unsigned char*>(packed.data());
  const size_t n = packed.size();
  if (n < 2 || kLeads[p[0]].kind != kArray) return -1;
  const size_t at = kLeads[p[0]].headerBytes;
  if (at >= n) return -1;
  const unsigned b = p[at];
  if (b <= 0x7f) return b;
  const Lead lead = kLeads[b];
  if (lead.kind != kScalar || lead.headerBytes < 2 || at + lead.headerBytes > n) return -1;
  const uint64_t raw = ReadBig(p + at + 1, lead.headerBytes - 1u);
  switch (b) {
    case 0xcc: case 0xcd: case 0xce: return static_cast<int64_t>(raw);
    case 0xd0: return static_cast<int8_t>(raw);
    case 0xd1: return static_cast<int16_t>(raw);
    case 0xd2: return static_cast<int32_t>(raw);
    default: return -1;
  }
}

// Keep-alives and the messages of a call are not held behind requests: a
// late keep-alive costs the connection, a late call message the call.
bool GoesAhead(const std::string& packed) {
  switch (PackedMsgId(packed)) {
    case kKeepAliveMsgId:
    case kMsgCallRequest: case kMsgSetupRsp: case kMsgConnect: case kMsgDisconnect:
    case kMsgNetCheckComplete: case kMsgReverseCall: case kMsgCallRequestHistory:
    case kMsgNatCheckResult: case kMsgSetupV2: case kMsgSetupV2History: case kMsgSdp:
    case kMsgReverseCallFast:
      return true;
    default:
      return false;
  }
}

// Messages whose handlers take raw lists (msg_raw_list.h): the message list,
// which may hold 100,000 entries, is converted one entry at a time. Every
// other message is handed on built whole.
bool TakesRawLists(const msgpack::object& object) {
  if (object.type != msgpack::type::ARRAY || object.via.array.size == 0) return false;
  const msgpack::object& id = object.via.array.ptr[0];
  return id.type == msgpack::type::POSITIVE_INTEGER && id.via.u64 == kMsgMsgListRsp;
}

}  // namespace

std::unique_ptr<Signal> CreateMsgpackSignal(int id, rtc::Thread* thread) {
  return std::make_unique<MsgpackSignal>(id, thread);
}

MsgpackSignal::MsgpackSignal(int id, rtc::Thread* thread, std::unique_ptr<SignalSocketFactory> sockets,
                             std::unique_ptr<HostLookupFactory> lookups,
                             std::unique_ptr<EnvelopeCipher> envelopeCipher)
    : id_(id),
      thread_(thread),
      sockets_(sockets ? std::move(sockets) : CreateTcpSocketFactory(thread)),
      lookups_(lookups ? std::move(lookups) : CreateSystemLookupFactory(thread)),
      encrypt_(envelopeCipher != nullptr),
      cipher_(std::move(envelopeCipher)) {}

MsgpackSignal::~MsgpackSignal() {
  // Sockets and lookups belong to the thread's reactor: release them there
  // (or here when the thread has stopped).
  bool ran = false;
  auto teardown = [this, &ran] {
    ran = true;
    thread_->Clear(this);
    socket_.reset();
    lookup_.reset();
    receiveBuffer_.reset();
    envelopeBuffer_.reset();
  };
  thread_->Invoke(teardown);
  if (!ran) teardown();
}

void MsgpackSignal::SetObserver(SignalObserver* observer) {
  thread_->Invoke([&] { observer_ = observer; });
}

void MsgpackSignal::Connect(const std::string& server, uint16_t port) {
  thread_->Invoke([&] { DoConnectStart(server, port); });
}

void MsgpackSignal::Disconnect() {
  thread_->Invoke([&] { Close(true, kFinishMs); });
}

bool MsgpackSignal::Send(const std::string& packed) {
  return thread_->Invoke<bool>([&] { return DoSend(packed); });
}

bool MsgpackSignal::SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) {
  // Settled dropped here when the thread has stopped and never took it.
  WriteNotice notice(std::move(receipt));
  return thread_->Invoke<bool>([&] { return DoSend(packed, std::move(notice)); });
}

bool MsgpackSignal::SendBackground(const std::vector<std::string>& packed) {
  return thread_->Invoke<bool>([&] { return DoSendBackground(packed); });
}

bool MsgpackSignal::IsConnected() {
  return thread_->Invoke<bool>([&] { return state_ == CONNECTED; });
}

void MsgpackSignal::SetId(const std::string& text) {
  thread_->Invoke([&] { idText_ = text; });
}

std::string MsgpackSignal::GetId() {
  return thread_->Invoke<std::string>([&] { return idText_; });
}

void MsgpackSignal::EnableKeepAlive(bool enable) {
  thread_->Invoke([&] {
    keepAliveEnabled_ = enable;
    CancelKeepAlive();
    if (enable) {
      outstandingKeepAlives_ = 0;
      thread_->PostDelayed(kFirstKeepAliveDelayMs, this, MSG_KEEP_ALIVE);
    }
  });
}

void MsgpackSignal::EnableObjectLog(bool enable) {
  thread_->Invoke([&] { logObjects_ = enable; });
}

void MsgpackSignal::SetHeartbeatInterval(int32_t seconds) {
  thread_->Invoke([&] {
    // 0 would re-post the keep-alive at once, forever; a value that does not
    // fit the field is not what the server meant either.
    if (seconds < 1 || seconds > 65535) {
      TAVRIN_LOG(LS_WARNING) << kTag << "invalid keep-alive interval:" << seconds
                             << ",keep " << keepAliveIntervalMs_ << " ms";
      return;
    }
    keepAliveIntervalMs_ = seconds * 1000;
  });
}

int MsgpackSignal::state() {
  return thread_->Invoke<int>([&] { return state_; });
}

int MsgpackSignal::keepAliveIntervalMs() {
  return thread_->Invoke<int>([&] { return keepAliveIntervalMs_; });
}

int MsgpackSignal::outstandingKeepAlives() {
  return thread_->Invoke<int>([&] { return static_cast<int>(outstandingKeepAlives_); });
}

size_t MsgpackSignal::queuedSends() {
  return thread_->Invoke<size_t>([&] { return Waiting(); });
}

void MsgpackSignal::DoConnectStart(const std::string& server, uint16_t port) {
  if (server.empty()) {
    TAVRIN_LOG(LS_ERROR) << kTag << "empty server address";
    return;
  }
  serverAddress_ = rtc::SocketAddress(server, port);
  if (state_ != CLOSED) {
    TAVRIN_LOG(LS_INFO) << kTag << "invalid state:" << state_ << ",disconnect current connection";
    Close(false);
  }
  if (!serverAddress_.IsUnresolvedIP()) {
    DoConnect();
    return;
  }
  state_ = RESOLVING;
  lookup_ = lookups_->Create();
  lookup_->Start(serverAddress_, [this](int error, const rtc::SocketAddress& resolved) {
    OnResolveResult(error, resolved);
  });
}

void MsgpackSignal::OnResolveResult(int error, const rtc::SocketAddress& resolved) {
  // Released inside its own callback, which HostLookup allows.
  std::unique_ptr<HostLookup> done = std::move(lookup_);
  if (error != 0 || resolved.IsUnresolvedIP()) {
    // The state is set before the observer hears of it, so an observer that
    // connects again from the callback keeps its new attempt.
    state_ = CLOSED;
    if (observer_ != nullptr) observer_->OnServerConnectionFailure(this, id_, 0);
    return;
  }
  serverAddress_ = resolved;
  DoConnect();
}

void MsgpackSignal::DoConnect() {
  int error = 0;
  std::unique_ptr<SignalSocket> socket = sockets_->CreateTcpSocket(&error);
  socket_ = std::move(socket);
  if (!socket_) {
    TAVRIN_LOG(LS_ERROR) << kTag << "failed to create socket,lastError:" << error;
    // Nothing is pending any more, so a resolving state would be stale.
    state_ = CLOSED;
    if (observer_ != nullptr) observer_->OnDisconnected(this, id_, 0);
    return;
  }
  socket_->SetListener(this);
  error = socket_->Connect(serverAddress_);
  if (error != 0) {
    TAVRIN_LOG(LS_ERROR) << kTag << "socket connect error:" << error;
    state_ = CLOSED;
    if (observer_ != nullptr) observer_->OnServerConnectionFailure(this, id_, 1);
    return;
  }
  state_ = CONNECTING;
  thread_->Clear(this, MSG_CONNECT_TIMEOUT);
  thread_->PostDelayed(kConnectTimeoutMs, this, MSG_CONNECT_TIMEOUT);
}

void MsgpackSignal::OnSocketConnect() {
  thread_->Clear(this, MSG_CONNECT_TIMEOUT);
  state_ = CONNECTED;
  localAddress_ = socket_->GetLocalAddress();
  outstandingKeepAlives_ = 0;
  NoteAlive();
  receiveBuffer_ = std::make_unique<MsgStreamUnpacker>(MsgStreamUnpacker::kMaxValueBytes, OverCap::kSkip,
                                                       LargeLists::kRaw);
  envelopeBuffer_ = std::make_unique<MsgStreamUnpacker>(MsgStreamUnpacker::kMaxValueBytes, OverCap::kSkip);
  skippedReported_ = 0;
  ForgetUnfinished();
  lastReadBytes_ = 0;
  readBuffer_.assign(kReceiveBufferBytes, 0);
  CancelReadMore();
  if (keepAliveEnabled_) {
    CancelKeepAlive();
    thread_->PostDelayed(kFirstKeepAliveDelayMs, this, MSG_KEEP_ALIVE);
  }
  if (observer_ != nullptr) observer_->OnConnected(this, id_, localAddress_);
}

void MsgpackSignal::OnSocketClose(int error) {
  thread_->Clear(this, MSG_CONNECT_TIMEOUT);
  TAVRIN_LOG(LS_INFO) << kTag << "socket error:" << error << "," << ErrorText(error);
  state_ = CLOSED;
  ++generation_;
  if (socket_) socket_->Close();
  outstandingKeepAlives_ = 0;
  CancelKeepAlive();
  CancelReadMore();
  DropSendQueue();
  if (observer_ != nullptr) observer_->OnDisconnected(this, id_, error);
}

void MsgpackSignal::Close(bool notify, int finishMs) {
  TAVRIN_LOG(LS_INFO) << kTag << "socket DoClose,notify:" << notify;
  ++generation_;
  if (socket_ && finishMs > 0 && state_ == CONNECTED) {
    socket_->Finish(finishMs);
  } else if (socket_) {
    socket_->Close();
  }
  // A pending host-name lookup and the connect time-out belong to the
  // attempt being closed; left alive they would act on the next one.
  lookup_.reset();
  thread_->Clear(this, MSG_CONNECT_TIMEOUT);
  outstandingKeepAlives_ = 0;
  CancelKeepAlive();
  CancelReadMore();
  DropSendQueue();
  state_ = CLOSED;
  if (notify && observer_ != nullptr) observer_->OnDisconnected(this, id_, 0);
}

void MsgpackSignal::CancelReadMore() {
  thread_->Clear(this, MSG_READ_MORE);
  readMorePosted_ = false;
}

void MsgpackSignal::NoteAlive() {
  lastAliveMs_ = rtc::TimeMillis();
  progressBytes_ = 0;
}

void MsgpackSignal::ForgetUnfinished() {
  unfinishedSinceMs_ = -1;
  unfinishedBytes_ = 0;
}

bool MsgpackSignal::CheckUnfinishedMessage() {
  const int64_t now = rtc::TimeMillis();
  if (!receiveBuffer_ || !receiveBuffer_->InsideValue()) {
    ForgetUnfinished();
    return true;
  }
  if (unfinishedSinceMs_ < 0) {
    // It began in the last read, or is buffered whole (a skipped value's
    // bytes are gone from the buffer): counting all of that read may credit
    // it with the end of the message before, never with more than one read.
    unfinishedSinceMs_ = now;
    unfinishedBytes_ = std::max<uint64_t>(receiveBuffer_->buffered(), lastReadBytes_);
  }
  const int64_t unfinishedMs = now - unfinishedSinceMs_;
  if (unfinishedMs < kMaxUnfinishedMessageMs) return true;
  const bool slow = unfinishedBytes_ * 1000 < kMinUnfinishedBytesPerSecond * static_cast<uint64_t>(unfinishedMs);
  const bool overBound = unfinishedBytes_ > MsgStreamUnpacker::kMaxValueBytes;
  if (!slow && !overBound) return true;
  TAVRIN_LOG(LS_ERROR) << kTag << "message unfinished for " << unfinishedMs << " ms, connection closed: "
                       << unfinishedBytes_ << " bytes of it"
                       << (slow ? ", under the pace a message must keep" : ", over the size bound");
  Close(true);
  return false;
}

void MsgpackSignal::CancelKeepAlive() {
  thread_->Clear(this, MSG_KEEP_ALIVE);
  thread_->Clear(this, MSG_KEEP_ALIVE_TIMEOUT_CHECK);
}

void MsgpackSignal::OnSocketRead() {
  if (!socket_ || !receiveBuffer_ || state_ != CONNECTED) return;
  ReadWithinBudget();
}

void MsgpackSignal::ReadWithinBudget() {
  const uint64_t generation = generation_;
  size_t bytes = 0;
  int objects = 0;
  msgpack::object_handle handle;
  for (;;) {
    // Objects already buffered go first, so the buffer never holds more
    // than one read beyond what is being handled.
    while (objects < kReadBudgetObjects) {
      // The messages of an opened envelope come before the next outer
      // message, and count against the same budget.
      const InnerStep inner = HandleInnerMessage();
      if (inner == InnerStep::kStop) return;
      if (inner == InnerStep::kHandled) {
        ++objects;
        continue;
      }
      if (receiveBuffer_->Next(handle) != MsgDecodeStatus::kObject) break;
      ++objects;
      NoteAlive();
      ForgetUnfinished();
      const bool large = receiveBuffer_->returnedRawLists();
      if (large && !TakesRawLists(handle.get()) && !receiveBuffer_->BuildWhole(handle)) {
        // Only the message list may stay raw; built whole, this one would
        // cost too much.
        ReportSkipped();
        malloc_trim(0);
        continue;
      }
      ReportSkipped();
      if (logObjects_) TAVRIN_LOG(LS_INFO) << kTag << "recv obj:" << SignalObjectText(handle.get());
      if (!HandleObject(handle.get()) || generation != generation_) return;
      receiveBuffer_->Recycle(handle);
      if (large) malloc_trim(0);
    }
    ReportSkipped();
    if (receiveBuffer_->failed()) {
      // The stream cannot be resynchronised after bytes it cannot read.
      TAVRIN_LOG(LS_ERROR) << kTag << "msgpack stream error at byte " << receiveBuffer_->errorOffset()
                           << (receiveBuffer_->error() == MsgDecodeStatus::kDepthError ? ",too deep"
                                                                                        : ",unreadable");
      Close(true);
      return;
    }
    if (!CheckUnfinishedMessage()) return;
    if (objects >= kReadBudgetObjects || bytes >= kReadBudgetBytes) {
      // A server that keeps the socket full must not hold the thread: let
      // the queue run, then go on where this turn stopped.
      if (!readMorePosted_) {
        readMorePosted_ = true;
        thread_->Post(this, MSG_READ_MORE);
      }
      return;
    }
    const int n = socket_->Recv(readBuffer_.data(), readBuffer_.size());
    if (n < 1) return;
    progressBytes_ += static_cast<size_t>(n);
    if (progressBytes_ >= kAliveProgressBytes) NoteAlive();
    lastReadBytes_ = static_cast<size_t>(n);
    if (unfinishedSinceMs_ >= 0) unfinishedBytes_ += lastReadBytes_;
    bytes += static_cast<size_t>(n);
    receiveBuffer_->Feed(readBuffer_.data(), static_cast<size_t>(n));
  }
}

void MsgpackSignal::ReportSkipped() {
  const uint64_t skipped = receiveBuffer_->skippedValues();
  if (skipped == skippedReported_) return;
  skippedReported_ = skipped;
  // The stream stays in step: only that message is lost.
  TAVRIN_LOG(LS_ERROR) << kTag << "msgpack value over " << MsgStreamUnpacker::kMaxValueBytes << " bytes or "
                       << msg_wire::kMaxObjectBytes << " bytes of objects skipped at byte "
                       << receiveBuffer_->lastSkippedOffset();
}

bool MsgpackSignal::HandleObject(const msgpack::object& object, bool inEnvelope) {
  const uint64_t generation = generation_;
  try {
    const MsgHeader header = UnpackMsgHeader(object);
    if (header.msgId == kEnvelopeMsgId) {
      if (!encrypt_) {
        TAVRIN_LOG(LS_INFO) << kTag << "encrypted not enabled";
        return true;
      }
      // Opening it here would feed the stream being read.
      if (inEnvelope) {
        TAVRIN_LOG(LS_ERROR) << kTag << "envelope inside an envelope dropped";
        return true;
      }
      // Its messages are handled by the read loop, within its budget.
      OpenEnvelope(object);
      return true;
    }
    if (header.msgId == kKeepAliveAnswerId) {
      outstandingKeepAlives_ = 0;
      thread_->Clear(this, MSG_KEEP_ALIVE_TIMEOUT_CHECK);
    }
    if (observer_ != nullptr) observer_->OnMessage(this, id_, header, object);
  } catch (const msgpack::type_error&) {
    TAVRIN_LOG(LS_ERROR) << kTag << "msgpack unpack failed:" << SignalObjectText(object);
  } catch (const std::bad_alloc&) {
    // What one message costs is bounded, but memory may still run short:
    // that message is lost, never the process.
    TAVRIN_LOG(LS_ERROR) << kTag << "out of memory, message dropped:" << SignalObjectText(object);
  }
  return generation == generation_;
}

void MsgpackSignal::OpenEnvelope(const msgpack::object& object) {
  const std::string plain = OpenSignalEnvelope(object, *cipher_);
  envelopeBuffer_->Feed(plain.data(), plain.size());
}

MsgpackSignal::InnerStep MsgpackSignal::HandleInnerMessage() {
  if (!envelopeBuffer_) return InnerStep::kNone;
  msgpack::object_handle inner;
  if (envelopeBuffer_->Next(inner) == MsgDecodeStatus::kObject)
    return HandleObject(inner.get(), true) ? InnerStep::kHandled : InnerStep::kStop;
  if (!envelopeBuffer_->failed()) return InnerStep::kNone;
  // Like the outer stream, the inner one cannot be resynchronised.
  TAVRIN_LOG(LS_ERROR) << kTag << "msgpack envelope stream error at byte " << envelopeBuffer_->errorOffset();
  Close(true);
  return InnerStep::kStop;
}

bool MsgpackSignal::CanSend() {
  if (!socket_) {
    TAVRIN_LOG(LS_INFO) << kTag << "socket not connect, msg dropped";
    return false;
  }
  if (state_ != CONNECTED) {
    TAVRIN_LOG(LS_INFO) << kTag << "socket not connected,drop msg";
    return false;
  }
  return true;
}

bool MsgpackSignal::DoSend(const std::string& packed, WriteNotice notice) {
  if (!CanSend() || packed.empty()) return false;
  const bool ahead = GoesAhead(packed);
  // A request never passes those already waiting; the urgent ones do.
  if ((sendQueue_.empty() || ahead) && sendRate_.Check(rtc::Time32())) {
    if (!Write(packed)) return false;
    notice.Written();
    return true;
  }
  // Urgent messages are bounded apart: requests and background batches
  // filling the queue never refuse a keep-alive or a call message.
  if (ahead ? urgentWaiting_ >= kUrgentQueueLimit : WaitingBehind() >= kSendQueueLimit) {
    TAVRIN_LOG(LS_INFO) << kTag << "exceed send limite, message dropped";
    return false;
  }
  if (ahead) {
    sendQueue_.insert(sendQueue_.begin() + static_cast<std::ptrdiff_t>(urgentWaiting_),
                      Outgoing{packed, std::move(notice)});
    ++urgentWaiting_;
  } else {
    sendQueue_.push_back(Outgoing{packed, std::move(notice)});
  }
  ArmSendQueue();
  return true;
}

bool MsgpackSignal::DoSendBackground(const std::vector<std::string>& packed) {
  if (!CanSend()) return false;
  if (!backgroundQueue_.empty())
    TAVRIN_LOG(LS_INFO) << kTag << backgroundQueue_.size() << " background requests replaced";
  backgroundQueue_.clear();
  const uint64_t generation = generation_;
  bool all = true;
  for (const std::string& one : packed) {
    if (one.empty()) {
      all = false;
      continue;
    }
    if (sendQueue_.empty() && backgroundQueue_.empty() && sendRate_.Check(rtc::Time32())) {
      if (!Write(one) || generation != generation_) return false;
      continue;
    }
    if (WaitingBehind() >= kSendQueueLimit) {
      TAVRIN_LOG(LS_INFO) << kTag << "exceed send limite, message dropped";
      all = false;
      continue;
    }
    backgroundQueue_.push_back(one);
  }
  ArmSendQueue();
  return all;
}

bool MsgpackSignal::Write(const std::string& packed) {
  const std::string bytes = encrypt_ ? BuildSignalEnvelope(packed, *cipher_) : std::string();
  const std::string& out = encrypt_ ? bytes : packed;
  if (logObjects_ && LogMessage::IsLoggable(LS_INFO)) LogSentObjects(out);
  const int written = socket_->Send(out.data(), out.size());
  if (written != static_cast<int>(out.size())) {
    const int error = socket_->GetError();
    TAVRIN_LOG(LS_ERROR) << kTag << "socket error:" << error;
    TAVRIN_LOG(LS_ERROR) << kTag << "send failed with error;" << error << ", ret:" << (written < 0 ? 0 : written);
    Close(true);
    return false;
  }
  return true;
}

void MsgpackSignal::SendQueued() {
  sendQueueArmed_ = false;
  const uint64_t generation = generation_;
  while ((!sendQueue_.empty() || !backgroundQueue_.empty()) && state_ == CONNECTED &&
         sendRate_.Check(rtc::Time32())) {
    bool written = false;
    if (!sendQueue_.empty()) {
      // A failed write settles its notice dropped as it goes.
      Outgoing next = std::move(sendQueue_.front());
      sendQueue_.pop_front();
      if (urgentWaiting_ > 0) --urgentWaiting_;
      written = Write(next.packed);
      if (written) next.notice.Written();
    } else {
      const std::string packed = std::move(backgroundQueue_.front());
      backgroundQueue_.pop_front();
      written = Write(packed);
    }
    if (!written || generation != generation_) return;
  }
  ArmSendQueue();
}

void MsgpackSignal::ArmSendQueue() {
  if (sendQueueArmed_ || (sendQueue_.empty() && backgroundQueue_.empty())) return;
  sendQueueArmed_ = true;
  thread_->PostDelayed(std::max(1, sendRate_.WaitMs(rtc::Time32())), this, MSG_SEND_QUEUED);
}

void MsgpackSignal::DropSendQueue() {
  thread_->Clear(this, MSG_SEND_QUEUED);
  sendQueueArmed_ = false;
  const size_t waiting = Waiting();
  if (waiting > 0) TAVRIN_LOG(LS_INFO) << kTag << "connection closed, " << waiting << " queued messages dropped";
  sendQueue_.clear();
  backgroundQueue_.clear();
  urgentWaiting_ = 0;
}

void MsgpackSignal::LogSentObjects(const std::string& bytes) {
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  msgpack::object_handle handle;
  while (unpacker.Next(handle) == MsgDecodeStatus::kObject) {
    TAVRIN_LOG(LS_INFO) << kTag << "send obj:" << SignalObjectText(handle.get());
  }
  if (unpacker.failed()) TAVRIN_LOG(LS_ERROR) << kTag << "invalid msgpack type";
}

void MsgpackSignal::SendKeepAlive() {
  if (state_ != CONNECTED) return;  // the chain stops until the next connection
  const uint64_t generation = generation_;
  DoSend(PackMsgHeader(MsgHeader(kKeepAliveMsgId)));
  // A failed write closed the connection: arming the check now would close
  // (and report) it a second time, or cut the next connection.
  if (generation != generation_) return;
  if (outstandingKeepAlives_ < UINT8_MAX) ++outstandingKeepAlives_;
  thread_->PostDelayed(keepAliveIntervalMs_, this, MSG_KEEP_ALIVE);
  thread_->PostDelayed(kKeepAliveAnswerMs, this, MSG_KEEP_ALIVE_TIMEOUT_CHECK);
}

void MsgpackSignal::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_KEEP_ALIVE:
      SendKeepAlive();
      break;
    case MSG_KEEP_ALIVE_TIMEOUT_CHECK: {
      if (state_ == CONNECTED && !CheckUnfinishedMessage()) break;
      if (outstandingKeepAlives_ == 0) break;
      const int64_t silentMs = rtc::TimeMillis() - lastAliveMs_;
      if (silentMs < kKeepAliveAnswerMs) {
        // Its answer waits behind the ones the server is still sending.
        TAVRIN_LOG(LS_INFO) << kTag << "keep-alive unanswered, connection kept: data received " << silentMs
                            << " ms ago";
        break;
      }
      TAVRIN_LOG(LS_INFO) << kTag << "MSG_KEEP_ALIVE_TIMEOUT_CHECK";
      Close(true);
      break;
    }
    case MSG_CONNECT_TIMEOUT:
      TAVRIN_LOG(LS_ERROR) << kTag << "Connect to server timeout";
      Close(true);
      break;
    case MSG_READ_MORE:
      readMorePosted_ = false;
      OnSocketRead();
      break;
    case MSG_SEND_QUEUED:
      SendQueued();
      break;
    default:
      break;
  }
}

}  // namespace tavrin
