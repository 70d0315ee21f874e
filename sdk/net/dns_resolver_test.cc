// Tests of DnsResolver and the "dnsCache.dat" file: the exact bytes written,
// loading damaged files safely, and the fallback to the cache.
#include "sdk/net/dns_resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/log_test_support.h"
#include "base/thread.h"
#include "sdk/net/fake_host_lookup.h"

namespace tavrin {
namespace {

using testing::FakeLookupFactory;

// Holds one OnResolved call by value, so a test can inspect it after the callback has returned.
struct Answer {
  bool unresolved;
  std::string key;
  rtc::SocketAddress address;
};

// Appends calls in the order they are delivered, so answers[i] is the i-th result delivered, not
// the i-th Resolve.
class RecordingObserver : public DnsResolverObserver {
 public:
  void OnResolved(bool unresolved, const std::string& key, const rtc::SocketAddress& address) override {
    answers.push_back({unresolved, key, address});
  }
  std::vector<Answer> answers;
};

std::string Record(const std::string& key, const std::string& ip, const std::string& keyTail = {},
                   const std::string& ipTail = {}) {
  std::string r(kDnsCacheRecordBytes, '\0');
  r.replace(0, key.size(), key);
  r.replace(key.size() + 1, keyTail.size(), keyTail);
  r.replace(kDnsCacheKeyBytes, ip.size(), ip);
  r.replace(kDnsCacheKeyBytes + ip.size() + 1, ipTail.size(), ipTail);
  return r;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The file is truncated first, so each case starts from exactly these bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A substring match, because a captured line holds more than the message, such as the function
// name logged before it.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each test gets a resolver whose lookups come from a fake factory that the test drives by start
// index through lookups_. The resolver's cache file lives in a fresh temporary directory. lookups_
// stays valid because the resolver owns the factory.
class DnsResolverTest : public testing::LogTest {
 protected:
  DnsResolverTest() {
    auto factory = std::make_unique<FakeLookupFactory>();
    lookups_ = factory.get();
    resolver_ = std::make_unique<DnsResolver>(std::move(factory));
    resolver_->SetCacheDir(dir_.path());
    resolver_->SetObserver(&observer_);
  }
  // This must match the file name that SetCacheDir appends.
  std::string CachePath() const { return dir_.File("dnsCache.dat"); }

  testing::TempDir dir_;
  FakeLookupFactory* lookups_ = nullptr;
  std::unique_ptr<DnsResolver> resolver_;
  RecordingObserver observer_;
};

TEST_F(DnsResolverTest, FirstSuccessWritesOneRecord) {
  resolver_->Resolve(rtc::SocketAddress("cloud.example.com", 7000));
  ASSERT_EQ(lookups_->started(), 1u);
  ASSERT_TRUE(lookups_->Answer(0, "10.1.2.3"));
  // A single success leaves exactly one record in the file. The observer gets the answer with the
  // key built from the host name.
  EXPECT_EQ(testing::ReadFile(CachePath()), Record("cloud.example.com:7000", "10.1.2.3"));
  ASSERT_EQ(observer_.answers.size(), 1u);
  EXPECT_FALSE(observer_.answers[0].unresolved);
  EXPECT_EQ(observer_.answers[0].key, "cloud.example.com:7000");
  EXPECT_EQ(observer_.answers[0].address.ToString(), "10.1.2.3:7000");
}

// Two ports of one host are two records, in key order; the record buffer is
// cleared once per write, so the second record keeps bytes of the first
// after its own NULs.
TEST_F(DnsResolverTest, GoldenBytesOfTwoRecords) {
  // Answers come back in reverse start order; the indexes passed to Answer follow start order. The
  // file still lists records by key because the map is sorted.
  resolver_->Resolve(rtc::SocketAddress("host.example", 80));
  resolver_->Resolve(rtc::SocketAddress("host.example", 8080));
  ASSERT_TRUE(lookups_->Answer(1, "192.168.100.200"));
  ASSERT_TRUE(lookups_->Answer(0, "10.0.0.1"));
  // "host.example:80" < "host.example:8080"
  const std::string expected = Record("host.example:80", "10.0.0.1") +
                               Record("host.example:8080", "192.168.100.200");
  EXPECT_EQ(testing::ReadFile(CachePath()), expected);

  // A shorter key written after a longer one shows the longer one's tail.
  resolver_->Resolve(rtc::SocketAddress("a", 1));
  ASSERT_TRUE(lookups_->Answer(2, "1.2.3.4"));
  const std::string bytes = testing::ReadFile(CachePath());
  ASSERT_EQ(bytes.size(), 3 * kDnsCacheRecordBytes);
  EXPECT_EQ(bytes.substr(0, kDnsCacheRecordBytes), Record("a:1", "1.2.3.4"));
  EXPECT_EQ(bytes.substr(kDnsCacheRecordBytes, kDnsCacheRecordBytes),
            Record("host.example:80", "10.0.0.1"));
  EXPECT_EQ(bytes.substr(2 * kDnsCacheRecordBytes),
            Record("host.example:8080", "192.168.100.200"));
  // A successful rename leaves nothing at the temporary name.
  EXPECT_FALSE(std::ifstream(CachePath() + ".tmp").good()) << "temporary file left behind";
}

TEST_F(DnsResolverTest, FailureFallsBackToTheCacheFile) {
  // The file is loaded on the first Resolve, so writing it beforehand is enough for the fallback
  // to find the entry.
  WriteBytes(CachePath(), Record("cloud.example.com:7000", "10.9.8.7"));
  auto lines = Capture();
  resolver_->Resolve(rtc::SocketAddress("cloud.example.com", 7000));
  resolver_->Resolve(rtc::SocketAddress("other.example.com", 7000));
  // Both lookups fail. The first key is in the cache and resolves from it, keeping its host name.
  // The second has no entry and arrives unresolved.
  ASSERT_TRUE(lookups_->Fail(0, EHOSTUNREACH));
  ASSERT_TRUE(lookups_->Fail(1, EHOSTUNREACH));
  ASSERT_EQ(observer_.answers.size(), 2u);
  EXPECT_FALSE(observer_.answers[0].unresolved);
  EXPECT_EQ(observer_.answers[0].address.ToString(), "10.9.8.7:7000");
  EXPECT_EQ(observer_.answers[0].address.hostname(), "cloud.example.com");
  EXPECT_TRUE(observer_.answers[1].unresolved);
  EXPECT_EQ(observer_.answers[1].key, "other.example.com:7000");
  EXPECT_TRUE(observer_.answers[1].address.IsUnresolvedIP());
  EXPECT_TRUE(HasLine(lines->Lines(), "found it in cache:10.9.8.7"));
  EXPECT_TRUE(HasLine(lines->Lines(), "resolve:other.example.com:7000 failed"));
  // A failure writes nothing.
  EXPECT_EQ(testing::ReadFile(CachePath()), Record("cloud.example.com:7000", "10.9.8.7"));
}

// Damaged files: every bad record is skipped, good ones around it load, and
// a partial record at the end is ignored.
TEST_F(DnsResolverTest, DamagedCacheFileLoadsSafely) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Fills the whole key field, leaving no room for a NUL.
  const std::string longKey(kDnsCacheKeyBytes, 'k');
  std::string noAddressNul = Record("bad:1", "");
  // The address field becomes 64 '7' characters with no NUL, while the key "bad:1" stays valid.
  noAddressNul.replace(kDnsCacheKeyBytes, kDnsCacheAddressBytes, std::string(kDnsCacheAddressBytes, '7'));
  // A valid address follows a key with no NUL, so only the key check can reject this record.
  std::string noKeyNul(kDnsCacheRecordBytes, '\0');
  noKeyNul.replace(0, kDnsCacheKeyBytes, longKey);
  noKeyNul.replace(kDnsCacheKeyBytes, 7, "1.1.1.1");
  const std::vector<Case> cases = {
      {"key without NUL", noKeyNul},
      {"address without NUL", noAddressNul},
      {"empty key", Record("", "1.1.1.1")},
      {"address out of range", Record("bad:1", "256.1.1.1")},
      {"address not a number", Record("bad:1", "cloud.example.com")},
      {"address with a blank", Record("bad:1", " 1.1.1.1")},
      {"this-network address", Record("bad:1", "0.0.0.0")},
      {"multicast address", Record("bad:1", "224.0.0.1")},
      {"broadcast address", Record("bad:1", "255.255.255.255")},
      {"reserved address", Record("bad:1", "240.1.2.3")},
  };
  const std::string good = Record("good.example:1", "10.0.0.5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file holds a bad record, a good one, then the first 100 bytes of another. Exactly one
    // loaded entry proves both that the skip does not stop the loop and that the fragment is
    // dropped.
    WriteBytes(CachePath(), c.bytes + good + good.substr(0, 100));
    // A new resolver per case, so no entries carry over; Resolve is called only to trigger the
    // load.
    DnsResolver resolver(std::make_unique<FakeLookupFactory>());
    resolver.SetCacheDir(dir_.path());
    resolver.Resolve(rtc::SocketAddress("x", 1));  // loads the file
    ASSERT_EQ(resolver.cache().size(), 1u);
    EXPECT_EQ(resolver.cache().at("good.example:1"), "10.0.0.5");
  }
}

TEST_F(DnsResolverTest, TruncatedAndEmptyFilesGiveNoEntries) {
  // Sizes 0, 1 and 319 are all shorter than one record, so no whole record can be read.
  for (size_t size : {size_t{0}, size_t{1}, kDnsCacheRecordBytes - 1}) {
    SCOPED_TRACE(size);
    WriteBytes(CachePath(), Record("good.example:1", "10.0.0.5").substr(0, size));
    DnsResolver resolver(std::make_unique<FakeLookupFactory>());
    resolver.SetCacheDir(dir_.path());
    resolver.Resolve(rtc::SocketAddress("x", 1));
    EXPECT_TRUE(resolver.cache().empty());
  }
}

TEST_F(DnsResolverTest, DuplicateKeyKeepsItsFirstAddress) {
  // Both records share key "h:1". The failed lookup must fall back to the first address, 10.0.0.1.
  WriteBytes(CachePath(), Record("h:1", "10.0.0.1") + Record("h:1", "10.0.0.2"));
  resolver_->Resolve(rtc::SocketAddress("h", 1));
  ASSERT_TRUE(lookups_->Fail(0, EHOSTUNREACH));
  ASSERT_EQ(observer_.answers.size(), 1u);
  EXPECT_EQ(observer_.answers[0].address.ToString(), "10.0.0.1:1");
}

TEST_F(DnsResolverTest, CancelledLookupStillRefreshesTheCache) {
  resolver_->Resolve(rtc::SocketAddress("cloud.example.com", 7000));
  // Cancelling between start and answer: the cache file is still written, but the observer hears
  // nothing.
  resolver_->CancelAll();
  ASSERT_TRUE(lookups_->Answer(0, "10.1.2.3"));
  EXPECT_TRUE(observer_.answers.empty());
  EXPECT_EQ(testing::ReadFile(CachePath()), Record("cloud.example.com:7000", "10.1.2.3"));
  // Later lookups are not cancelled.
  resolver_->Resolve(rtc::SocketAddress("cloud.example.com", 7000));
  // A lookup started after CancelAll is not flagged, so it reaches the observer.
  ASSERT_TRUE(lookups_->Answer(1, "10.1.2.4"));
  EXPECT_EQ(observer_.answers.size(), 1u);
}

// The file is replaced through a temporary file: when that cannot be
// written, the old cache stays whole.
TEST_F(DnsResolverTest, FailedWriteKeepsTheOldFile) {
  const std::string old = Record("h:1", "10.0.0.1");
  WriteBytes(CachePath(), old);
  // A directory at the temporary name survives unlink and makes the exclusive open fail.
  ASSERT_EQ(mkdir((CachePath() + ".tmp").c_str(), 0700), 0);
  auto lines = Capture();
  resolver_->Resolve(rtc::SocketAddress("h", 2));
  ASSERT_TRUE(lookups_->Answer(0, "10.0.0.2"));
  // The old file is byte-for-byte unchanged.
  EXPECT_EQ(testing::ReadFile(CachePath()), old);
  EXPECT_TRUE(HasLine(lines->Lines(), "failed to open cache file:"));
  rmdir((CachePath() + ".tmp").c_str());
  // The in-memory cache still has both, and the next success writes both.
  resolver_->Resolve(rtc::SocketAddress("h", 3));
  // Now the write succeeds with h:1 from the file, h:2 kept in memory and h:3, giving three
  // records.
  ASSERT_TRUE(lookups_->Answer(1, "10.0.0.3"));
  EXPECT_EQ(testing::ReadFile(CachePath()).size(), 3 * kDnsCacheRecordBytes);
}

// A symbolic link left at the temporary name is replaced, not written
// through: the file it leads to keeps its content and the cache is a file.
TEST_F(DnsResolverTest, LinkAtTheTemporaryNameIsNotFollowed) {
  const std::string target = dir_.File("elsewhere");
  WriteBytes(target, "keep me");
  // A link at the temporary name points at a file that must not be overwritten.
  ASSERT_EQ(symlink(target.c_str(), (CachePath() + ".tmp").c_str()), 0);
  resolver_->Resolve(rtc::SocketAddress("h", 1));
  ASSERT_TRUE(lookups_->Answer(0, "10.0.0.1"));
  EXPECT_EQ(testing::ReadFile(target), "keep me");
  // The rename puts a regular file at the cache path, not the link.
  EXPECT_FALSE(std::filesystem::is_symlink(CachePath()));
  EXPECT_EQ(testing::ReadFile(CachePath()), Record("h:1", "10.0.0.1"));
}

TEST_F(DnsResolverTest, KeysThatDoNotFitAreNotWritten) {
  // A 256-character host gives a key that cannot fit its field. It is left out of the file, yet
  // both answers still reach the observer.
  const std::string host(kDnsCacheKeyBytes, 'h');
  resolver_->Resolve(rtc::SocketAddress(host, 1));
  resolver_->Resolve(rtc::SocketAddress("ok", 1));
  ASSERT_TRUE(lookups_->Answer(0, "10.0.0.1"));
  ASSERT_TRUE(lookups_->Answer(1, "10.0.0.2"));
  EXPECT_EQ(testing::ReadFile(CachePath()), Record("ok:1", "10.0.0.2"));
  EXPECT_EQ(observer_.answers.size(), 2u);
}

TEST(DnsCacheFileTest, UsableAddresses) {
  // Values on both sides of the first-octet limits, plus text forms expected to fail parsing:
  // missing or extra parts, a leading zero, blanks, IPv6 and empty text.
  for (const char* ok : {"1.0.0.0", "10.0.0.1", "127.0.0.1", "223.255.255.255"}) {
    EXPECT_TRUE(IsUsableCacheAddress(ok)) << ok;
  }
  for (const char* bad : {"0.0.0.0", "0.1.2.3", "224.0.0.1", "239.1.1.1", "240.0.0.1", "255.255.255.255",
                          "::1", "1.2.3", "1.2.3.4.5", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", ""}) {
    EXPECT_FALSE(IsUsableCacheAddress(bad)) << bad;
  }
}

TEST(DnsCacheFileTest, CacheKeys) {
  EXPECT_EQ(DnsResolver::CacheKey(rtc::SocketAddress("cloud.example.com", 7000)), "cloud.example.com:7000");
  EXPECT_EQ(DnsResolver::CacheKey(rtc::SocketAddress("10.0.0.1", 80)), "10.0.0.1:80");
  // IPv6 text is put in brackets.
  EXPECT_EQ(DnsResolver::CacheKey(rtc::SocketAddress("::1", 80)), "[::1]:80");
  rtc::SocketAddress resolved("cloud.example.com", 7000);
  resolved.SetResolvedIP(rtc::IPAddress(0x0a000001u));
  // The host name is still used after an IP has been set.
  EXPECT_EQ(DnsResolver::CacheKey(resolved), "cloud.example.com:7000");
}

// The real lookup, on a worker thread: "localhost" gives the IPv4 loopback
// address that the signalling socket needs.
TEST(SystemResolverTest, LocalhostResolvesToIPv4Loopback) {
  rtc::Thread worker("WorkerThread");
  ASSERT_TRUE(worker.Start());
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int error = -1;
  rtc::SocketAddress result;
  std::unique_ptr<HostLookup> lookup;
  // Creating and starting the lookup inside Invoke makes the worker the starting thread; this
  // thread then waits up to 20 seconds for the answer.
  worker.Invoke([&] {
    lookup = CreateSystemLookupFactory(&worker)->Create();
    lookup->Start(rtc::SocketAddress("localhost", 7000), [&](int e, const rtc::SocketAddress& a) {
      std::lock_guard<std::mutex> lock(mu);
      error = e;
      result = a;
      done = true;
      cv.notify_all();
    });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
  }
  // The lookup is destroyed on the worker, the thread it was started on, before that thread stops.
  worker.Invoke([&] { lookup.reset(); });
  worker.Stop();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(result.ToString(), "127.0.0.1:7000");
  EXPECT_EQ(result.hostname(), "localhost");
}

}  // namespace
}  // namespace tavrin
