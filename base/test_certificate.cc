// TestCertificate: one openssl run into a private temporary folder.
#include "base/test_certificate.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tavrin::testing {

TestCertificate::TestCertificate() {
  char pattern[] = "/tmp/tavrin-cert-XXXXXX";
  // mkdtemp replaces the XXXXXX in place and creates the folder; on failure dir_ stays empty and
  // ok_ stays false.
  if (!::mkdtemp(pattern)) return;
  dir_ = pattern;
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key() + "' -out '" + cert() + "' >/dev/null 2>&1";
  // ok_ is true only when openssl exits with status 0; its output is discarded.
  ok_ = std::system(command.c_str()) == 0;
}

TestCertificate::~TestCertificate() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing in a destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace tavrin::testing
