// An in-memory secret store for tests, which a test can make unreachable
// (every call then fails, as a store that does not answer would).
#pragma once

#include <map>
#include <string>

#include "client/settings/secret_store.h"

namespace tavrin::testing {

class FakeSecretStore : public SecretStore {
 public:
  explicit FakeSecretStore(bool reachable) : reachable(reachable) {}
  bool Write(const std::string& key, const std::string& secret) override {
    if (!reachable) return false;
    entries[key] = secret;
    return true;
  }
  bool Read(const std::string& key, std::string* secret) override {
    auto it = entries.find(key);
    if (!reachable || it == entries.end()) return false;
    *secret = it->second;
    return true;
  }
  bool Remove(const std::string& key) override {
    if (!reachable || refuseRemove) return false;
    entries.erase(key);
    return true;
  }
  bool reachable;
  bool refuseRemove = false;  // reads and writes work, removals fail
  std::map<std::string, std::string> entries;
};

}  // namespace tavrin::testing
