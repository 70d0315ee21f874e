// UnavailableQztApi: refuses every operation with a log line; a connection
// attempt is reported lost from the reporter thread, joined before the next
// attempt and at Release, so no callback runs after Release.
#include "client/app/unavailable_qzt_api.h"

#include "client/common/client_log.h"

namespace tavrin {

UnavailableQztApi::~UnavailableQztApi() { JoinReporter(); }

int32_t UnavailableQztApi::Refuse(const char* operation) {
  ClientLog(ClientLogSeverity::kWarning, __FILE__, std::string("SDK not available: ") + operation);
  return QZT_ERROR_NOT_CONNECTED;
}

void UnavailableQztApi::JoinReporter() {
  std::thread reporter;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    reporter.swap(reporter_);
  }
  if (reporter.joinable()) reporter.join();
}

void UnavailableQztApi::Release() {
  JoinReporter();
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = nullptr;
}

int32_t UnavailableQztApi::SetCallback(QztCallback* callback) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = callback;
  return QZT_ERROR_NONE;
}

int32_t UnavailableQztApi::Connect(const std::string& server, uint16_t port) {
  Refuse("Connect");
  ClientLog(ClientLogSeverity::kInfo, __FILE__,
            "no connection to " + server + ":" + std::to_string(port) + " without an SDK");
  JoinReporter();
  std::lock_guard<std::mutex> lock(callbackLock_);
  if (callback_ == nullptr) return QZT_ERROR_NOT_CONNECTED;
  QztCallback* callback = callback_;
  reporter_ = std::thread([callback] { callback->OnServerDisconnected(); });
  return QZT_ERROR_NONE;
}

}  // namespace tavrin
