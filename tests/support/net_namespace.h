// Network namespaces a test makes for itself. They have no name in the file
// system: a file descriptor of this process holds each, so a namespace
// vanishes with its object (and the last process inside it), even when the
// test dies half-way. Nothing inside reaches a real network unless a test
// links it there, which these helpers never do: links join only namespaces
// made here.
#pragma once

#include <memory>
#include <string>

namespace tavrin::testing {

class NetNamespace {
 public:
  // A new namespace with lo up; null, with the reason in *why, when
  // namespaces or the ip tool are not available here. Its inode joins the
  // list in TAVRIN_TEST_NETNS, which lets stand-in peers started inside
  // listen on addresses off loopback.
  static std::unique_ptr<NetNamespace> Create(std::string* why);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // Names it for "ip ... netns PATH" and "nsenter --net=PATH".
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Runs a shell command inside it; false with the command and its output in
  // *why when it fails.
  bool Run(const std::string& command, std::string* why) const;

  // A veth pair: `ifHere` with `cidrHere` (e.g. "10.66.0.1/24") here,
  // `ifThere` with `cidrThere` in `other`; both up.
  bool Link(const std::string& ifHere, const std::string& cidrHere, const NetNamespace& other,
            const std::string& ifThere, const std::string& cidrThere, std::string* why) const;

 private:
  explicit NetNamespace(int fd);
  int fd_;
  std::string path_;
};

// Moves the calling thread into a namespace until destruction. Threads and
// processes it starts meanwhile stay there for good.
class ScopedNetNamespace {
 public:
  explicit ScopedNetNamespace(const NetNamespace& ns);
  ~ScopedNetNamespace();
  ScopedNetNamespace(const ScopedNetNamespace&) = delete;
  ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

}  // namespace tavrin::testing
