// Tools: the SDK's HTTP toolbox (asynchronous GET and file POST whose
// results come back through ToolsObserver, a local file server, the issue
// tracker upload and an AES helper), with its observer and settings.
//
// Wiring: the SDK entry object creates it once with CreateTools, registers
// itself with SetObserver, forwards QztApi::HttpGet, HttpPostFile,
// HttpListen and StopHttpServer to HttpGet, HttpPostFile, StartHttpServer
// and StopHttpServer, passes OnHttpDone on to QztCallback::OnHttpDone, and
// destroys it on release.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/tools_settings.h"

namespace tavrin {

class ToolsObserver {
 public:
  // One call per request id, on the "ToolsWorker" thread. `status` is the
  // answer's HTTP status, or -1 when there was no whole answer (no
  // connection, a time-out, a body that broke off or passed its cap);
  // `body` is the answer's body with status 200, empty otherwise.
  virtual void OnHttpDone(int status, int requestId, const std::string& body) = 0;

 protected:
  virtual ~ToolsObserver() = default;
};

class Tools {
 public:
  virtual ~Tools() = default;
  virtual void SetObserver(ToolsObserver* observer) = 0;
  // Request ids are always returned; the result comes through the observer.
  virtual int HttpGet(const std::string& host, int port, const std::string& path) = 0;
  // Streams the file as the body; a file that cannot be opened turns the
  // request into HttpGet of the same host, port and path.
  virtual int HttpPostFile(const std::string& host, int port, const std::string& path,
                           const std::string& filePath) = 0;
  // HttpPostFile with the issue tracker's key header.
  virtual int HttpPostLog(const std::string& host, int port, const std::string& path,
                          const std::string& filePath) = 0;
  // Uploads the file to the issue tracker and files an issue with it,
  // blocking the caller: 0 once the tracker took the issue, -1 otherwise.
  virtual int CreateIssue(const std::string& subject, const std::string& description,
                          const std::string& filePath) = 0;
  // 0, or -1 when the port cannot be bound.
  virtual int StartHttpServer(const std::string& documentRoot, int port) = 0;
  virtual int StopHttpServer() = 0;
  // AES-ECB: the key text's length in characters is the key size in bits
  // (128, 192 or 256), its first 16, 24 or 32 bytes the key; the text a
  // whole number of 16-byte blocks. Empty on a refused key or text.
  virtual std::string DecryptText(const std::string& text, const std::string& key) = 0;
};

std::unique_ptr<Tools> CreateTools(const ToolsSettings& settings = ToolsSettings());

}  // namespace tavrin
