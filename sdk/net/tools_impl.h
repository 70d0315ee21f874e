// ToolsImpl: the one implementation of Tools.
//
// Threads: the operations are called on the caller's thread and hand their
// work synchronously to "ToolsWorker". Each HTTP transaction runs on a
// short-lived thread of its own, named with its request id, and reports back
// on "ToolsWorker", where the observer is called; transactions and the file
// server belong to "ToolsWorker". The file server answers on its own
// threads, reading only its document root, which is fixed per server.
// Destruction calls off running transactions (their results are not
// reported), waits for their threads and stops the file server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/net/tools.h"

namespace tavrin {

namespace rtc {
class HttpServer;
class Thread;
}  // namespace rtc

class ToolsImpl : public Tools {
 public:
  explicit ToolsImpl(const ToolsSettings& settings);
  ~ToolsImpl() override;
  ToolsImpl(const ToolsImpl&) = delete;
  ToolsImpl& operator=(const ToolsImpl&) = delete;

  void SetObserver(ToolsObserver* observer) override { observer_ = observer; }
  int HttpGet(const std::string& host, int port, const std::string& path) override;
  int HttpPostFile(const std::string& host, int port, const std::string& path, const std::string& filePath) override;
  int HttpPostLog(const std::string& host, int port, const std::string& path, const std::string& filePath) override;
  int CreateIssue(const std::string& subject, const std::string& description, const std::string& filePath) override;
  int StartHttpServer(const std::string& documentRoot, int port) override;
  int StopHttpServer() override;
  std::string DecryptText(const std::string& text, const std::string& key) override;

  // The file server's bound port (StartHttpServer with port 0 takes any);
  // 0 when none runs.
  uint16_t httpServerPort();

 private:
  struct Upload;
  struct Transaction;
  struct Outcome {
    int status = -1;
    std::string body;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Runs one request on the calling thread: GET, or POST of `upload`,
  // within the settings' limits. The body comes back with status 200 (any
  // 2xx with `keepAnySuccess`).
  Outcome Run(const std::string& url, const std::shared_ptr<Upload>& upload, const Headers& headers,
              const std::atomic<bool>* cancel, bool keepAnySuccess = false) const;
  static std::shared_ptr<Upload> OpenUpload(const std::string& filePath);
  int PostFile(const char* logName, const std::string& host, int port, const std::string& path,
               const std::string& filePath, Headers headers);

  // On "ToolsWorker": starts the transaction's thread.
  void StartTransaction(int id, std::string url, std::shared_ptr<Upload> upload, Headers headers);
  // On "ToolsWorker": joins the finished transaction and reports it.
  void FinishTransaction(int id);

  const ToolsSettings settings_;
  std::atomic<ToolsObserver*> observer_{nullptr};
  std::unique_ptr<rtc::Thread> worker_;
  // "ToolsWorker" only.
  std::map<int, std::unique_ptr<Transaction>> transactions_;
  std::unique_ptr<rtc::HttpServer> server_;
};

}  // namespace tavrin
