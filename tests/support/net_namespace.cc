/*
 * Makes network namespaces that exist only as an open file descriptor of this process, runs shell
 * commands inside them, joins two of them with a veth pair, and moves the calling thread into one
 * for a scope. Create makes the namespace on a short-lived thread, opens that thread's namespace
 * file, adds the inode to TAVRIN_TEST_NETNS and brings lo up through Run. Run and Link name the
 * namespace by the path /proc/<pid>/fd/<fd>, so that path works only while the object still holds
 * its descriptor open.
 */
#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavrin::testing {
namespace {

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// Wraps the text in single quotes for sh, and turns each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

NetNamespace::NetNamespace(int fd)
    : fd_(fd), path_("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd)) {}

NetNamespace::~NetNamespace() { close(fd_); }

std::unique_ptr<NetNamespace> NetNamespace::Create(std::string* why) {
  if (!Executable("/usr/bin/nsenter") || !(Executable("/usr/sbin/ip") || Executable("/sbin/ip"))) {
    *why = "no nsenter or ip tool";
    return nullptr;
  }
  // The namespace of a thread of its own, which ends at once: the caller's
  // threads keep theirs.
  int fd = -1;
  // unshare moves only this throwaway thread, and the open file keeps the namespace alive after
  // the thread ends.
  std::thread([&fd] {
    if (unshare(CLONE_NEWNET) == 0) fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  if (fd < 0) {
    *why = "cannot create a network namespace";
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    *why = "cannot read the namespace's inode";
    return nullptr;
  }
  const char* made = std::getenv("TAVRIN_TEST_NETNS");
  // Appends with a comma, so a list of 111 becomes 111,222 when a namespace with inode 222 is
  // added.
  const std::string list = (made && *made ? std::string(made) + "," : std::string()) + std::to_string(st.st_ino);
  setenv("TAVRIN_TEST_NETNS", list.c_str(), 1);
  std::unique_ptr<NetNamespace> ns(new NetNamespace(fd));
  // On failure the unique_ptr's destructor closes the descriptor, so the new namespace goes away.
  if (!ns->Run("ip link set lo up", why)) return nullptr;
  return ns;
}

bool NetNamespace::Run(const std::string& command, std::string* why) const {
  // A fixed PATH finds ip in /usr/sbin or /sbin. 2>&1 captures errors so they can go into *why.
  const std::string line = "PATH=/usr/sbin:/usr/bin:/sbin:/bin nsenter --net=" + path_ + " sh -c " +
                           Quoted(command) + " 2>&1";
  FILE* p = popen(line.c_str(), "r");
  if (!p) {
    *why = "cannot run: " + command;
    return false;
  }
  std::string output;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  // pclose returns the shell's wait status, which is nonzero when the command exits with an error.
  if (pclose(p) != 0) {
    *why = command + ": " + output;
    return false;
  }
  return true;
}

bool NetNamespace::Link(const std::string& ifHere, const std::string& cidrHere, const NetNamespace& other,
                        const std::string& ifThere, const std::string& cidrThere, std::string* why) const {
  // The veth is created here with its peer moved into `other`. `other` is configured only if every
  // step here succeeded, because && stops at the first failure.
  return Run("ip link add " + ifHere + " type veth peer name " + ifThere + " netns " + other.path() +
                 " && ip addr add " + cidrHere + " dev " + ifHere + " && ip link set " + ifHere + " up",
             why) &&
         other.Run("ip addr add " + cidrThere + " dev " + ifThere + " && ip link set " + ifThere + " up", why);
}

ScopedNetNamespace::ScopedNetNamespace(const NetNamespace& ns) {
  // Saves the thread's current namespace so the destructor can return to it.
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && setns(ns.fd(), CLONE_NEWNET) == 0;
}

ScopedNetNamespace::~ScopedNetNamespace() {
  if (home_ < 0) return;
  // Switches back only when the move succeeded.
  if (ok_) setns(home_, CLONE_NEWNET);
  close(home_);
}

}  // namespace tavrin::testing
