// Fuzzes the file server's path resolution against a small folder tree with
// links leading out of the root: whatever opens must be a regular file whose
// canonical path lies below the root. Also runs the URL, redirect-location
// and upload-token parsers over the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/http_url.h"
#include "sdk/net/http_file_path.h"
#include "sdk/net/issue_report.h"

namespace {

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/tavrin-http-path-XXXXXX";
    if (!::mkdtemp(pattern)) abort();
    dir = pattern;
    root = dir + "/root";
    std::filesystem::create_directories(root + "/sub");
    std::ofstream(root + "/a.txt") << "a";
    std::ofstream(root + "/sub/b.txt") << "b";
    std::ofstream(dir + "/secret") << "s";
    std::filesystem::create_symlink(dir + "/secret", root + "/out");
    std::filesystem::create_symlink(dir, root + "/up");
    std::filesystem::create_symlink(root + "/sub", root + "/in");
    canonicalRoot = std::filesystem::canonical(root).string();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string root;
  std::string canonicalRoot;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string resolved;
  const int fd = tavrin::OpenServedFile(fixture.root, text, &resolved);
  if (fd >= 0) {
    if (!tavrin::IsAcceptableRequestPath(text)) abort();
    if (resolved.compare(0, fixture.canonicalRoot.size() + 1, fixture.canonicalRoot + "/") != 0) abort();
    if (!std::filesystem::is_regular_file(resolved)) abort();
    ::close(fd);
  }

  tavrin::rtc::HttpUrl url;
  if (tavrin::rtc::ParseHttpUrl(text, &url) && !tavrin::rtc::IsValidRequestTarget(url.target)) abort();
  tavrin::rtc::HttpUrl base;
  tavrin::rtc::ParseHttpUrl("https://host.test:8443/dir/page?q=1", &base);
  tavrin::rtc::HttpUrl next;
  if (tavrin::rtc::ResolveHttpLocation(base, text, &next) && !tavrin::rtc::IsValidRequestTarget(next.target))
    abort();

  if (auto token = tavrin::ParseUploadToken(text)) {
    if (token->empty() || token->size() > 256) abort();
  }
  return 0;
}
