// SecretStore over QtKeychain (the desktop's Secret Service). Jobs run in a
// local event loop with a time-out, so an absent or stuck D-Bus service
// delays sign-in by at most that time instead of blocking it.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>

#include <qt6keychain/keychain.h>

#include "client/common/client_log.h"
#include "client/settings/secret_store.h"

namespace tavrin {
namespace {

constexpr char kService[] = "Tavrin";

struct JobResult {
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QByteArray data;
};

// Starts job (which deletes itself when done) and waits for it; a job that
// times out keeps running detached and only touches the shared result.
std::shared_ptr<JobResult> RunJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  auto result = std::make_shared<JobResult>();
  job->setAutoDelete(true);
  job->setInsecureFallback(false);  // never a plain-text copy
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [result, &loop](QKeychain::Job* done) {
    result->finished = true;
    result->error = done->error();
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) result->data = read->binaryData();
    loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  job->start();
  if (!result->finished) loop.exec();
  if (!result->finished) {
    ClientLog(ClientLogSeverity::kWarning, __FILE__, "secret store did not answer in time");
    // The job may still finish later: its connection dies with the loop, and
    // it deletes itself.
  }
  return result;
}

class KeychainSecretStore : public SecretStore {
 public:
  explicit KeychainSecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  bool Write(const std::string& key, const std::string& secret) override {
    if (!QCoreApplication::instance()) return false;
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
    auto result = RunJob(job, timeout_);
    return result->finished && result->error == QKeychain::NoError;
  }

  bool Read(const std::string& key, std::string* secret) override {
    if (!QCoreApplication::instance()) return false;
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    auto result = RunJob(job, timeout_);
    if (!result->finished || result->error != QKeychain::NoError) return false;
    secret->assign(result->data.constData(), static_cast<size_t>(result->data.size()));
    return true;
  }

  bool Remove(const std::string& key) override {
    if (!QCoreApplication::instance()) return false;
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    auto result = RunJob(job, timeout_);
    return result->finished &&
           (result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound);
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> MakeKeychainSecretStore(std::chrono::milliseconds timeout) {
  return std::make_unique<KeychainSecretStore>(timeout);
}

}  // namespace tavrin
