// SecretStore: where the saved password goes when the desktop offers a
// secret store (Secret Service). Tests put an in-memory one in its place.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tavrin {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Each returns false when the store is unreachable, refuses, or (Read)
  // holds nothing under key.
  virtual bool Write(const std::string& key, const std::string& secret) = 0;
  virtual bool Read(const std::string& key, std::string* secret) = 0;
  virtual bool Remove(const std::string& key) = 0;
};

// The desktop's secret store through QtKeychain, service "Tavrin". Each call
// waits at most timeout for an answer. Needs a QCoreApplication; without one
// every call fails, so callers fall back.
std::unique_ptr<SecretStore> MakeKeychainSecretStore(std::chrono::milliseconds timeout);

}  // namespace tavrin
