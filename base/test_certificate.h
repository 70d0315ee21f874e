// TestCertificate: a throw-away self-signed certificate and key for
// 127.0.0.1, made with the openssl tool, for tests of https paths.
#pragma once

#include <string>

namespace tavrin::testing {

class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  // False when the tool is missing; tests then skip.
  bool ok() const { return ok_; }
  std::string cert() const { return dir_ + "/cert.pem"; }
  std::string key() const { return dir_ + "/key.pem"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace tavrin::testing
