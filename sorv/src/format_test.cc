// format_test.cc: format arguments and refusals, geometry of cards from
// 4 MiB to 2 TiB (sparse images), the three depths, progress and stop,
// write failures, and the size exports after a new mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "disk_format.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

struct Geometry {
  uint64_t clusterCount, n;
};
Geometry Expected(uint64_t size) {
  const uint64_t cc = size / kClusterBytes - 1;
  return {cc, (cc * 8 + kClusterBytes - 1) / kClusterBytes};
}

// Test-side reading of the header and table from the raw image bytes.
void ExpectLaidOut(const std::function<void(uint64_t, void*, size_t)>& read, uint64_t size, uint32_t type) {
  const Geometry g = Expected(size);
  uint8_t sec[512];
  read(0, sec, 512);
  auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  EXPECT_EQ(0x00084653u, le32(sec));
  EXPECT_EQ(2, sec[6]);
  EXPECT_EQ(512u, le32(sec + 8));
  EXPECT_EQ(745u, le32(sec + 12));
  EXPECT_EQ(type, sec[17]);
  EXPECT_EQ(4, sec[19]);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(1 + k * g.n, le32(sec + 20 + 4 * k));
  EXPECT_EQ(g.clusterCount, le32(sec + 36));
  EXPECT_EQ(4 * g.n + 2, le32(sec + 40));
  EXPECT_EQ(4 * g.n + 1, le32(sec + 44));
  EXPECT_TRUE(std::all_of(sec + 56, sec + 512, [](uint8_t b) { return b == 0; }));
  // Every copy: header entry, its own first cluster marker, the T head, the black box.
  for (uint32_t k = 0; k < 4; ++k) {
    const uint64_t base = (1 + k * g.n) * uint64_t{kClusterBytes};
    uint8_t e[8];
    read(base, e, 8);
    EXPECT_EQ(0xFFFFFFEFu, le32(e));
    EXPECT_EQ(0xFFFFFFFEu, le32(e + 4));
    read(base + 8 * (1 + k * g.n), e, 8);
    EXPECT_EQ(0xFFFFFFDFu, le32(e));
    EXPECT_EQ(g.n == 1 ? 0xFFFFFFFDu : 2 + k * g.n, le32(e + 4));
    read(base + 8 * (4 * g.n + 2), e, 8);
    EXPECT_EQ(0xFFFFFFAFu, le32(e));
    EXPECT_EQ(0xFFFFFFFAu, le32(e + 4));
    read(base + 8 * (4 * g.n + 1), e, 8);
    EXPECT_EQ(0xFFFFFFCFu, le32(e));
    read(base + 8 * (4 * g.n + 3), e, 8);
    EXPECT_EQ(0u, le32(e) | le32(e + 4));  // first data cluster is free
  }
}

void ExpectSizes(uint64_t size) {
  const Geometry g = Expected(size);
  const uint64_t full = (g.clusterCount - 4 * g.n - 3) * kClusterBytes;
  EXPECT_EQ(full, SorvFullSize());
  EXPECT_EQ(full, SorvFreeSize());
  EXPECT_EQ(0u, SorvUsedSize());
  EXPECT_EQ(0u, SorvBadSize());
  EXPECT_EQ(0, SorvFSStatusGet());
  EXPECT_EQ(4 * g.n + 3, SorvWorkGet()->wkAClusterFirst);
}

TEST(FormatTest, ArgumentsAreCheckedFirst) {
  MemCard card(4 * kMiB);
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvFormat(1, 512, 745, 0));
  ASSERT_EQ(SORV_ERR_INVALID, card.Mount());  // an unformatted card
  struct Case { uint32_t type, bps, spc; uint64_t vsize; };
  const Case cases[] = {
      {1, 512, 744, 0}, {1, 4096, 745, 0}, {0, 512, 745, 0}, {4, 512, 745, 0},
      {1, 512, 745, 10ull * kClusterBytes - 1},  // fewer than ten clusters
      {1, 512, 745, 8 * kMiB},                   // beyond the device
      {1, 512, 0x800000, 0},                     // cluster size beyond 32 bits
      {1, 512, 2000, 0},                         // reserved area larger than the card
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SORV_ERR_PARAM, SorvFormat(c.type, c.bps, c.spc, c.vsize)) << c.type << " " << c.bps << " " << c.spc;
    EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet());  // unchanged
  }
}

TEST(FormatTest, RefusedWhileBusyOrWithoutDrive) {
  MemCard card(4 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  int dummy = 0;
  struct Case { SorvHandleKind kind; int code; };
  for (const Case& c : {Case{kHandleWriter, SORV_ERR_BUSY}, Case{kHandleOperate, SORV_ERR_OPERATE_OPEN},
                        Case{kHandleList, SORV_ERR_LIST_OPEN}}) {
    SorvHandleSet(c.kind, 1, &dummy);
    EXPECT_EQ(c.code, SorvFormat(1, 512, 745, 0));
    SorvHandleClear(c.kind, 1);
  }
  int nested = 0;
  card.image()->onWrite = [&](uint64_t) { if (!nested) nested = SorvFormat(1, 512, 745, 0); };
  EXPECT_EQ(0, SorvFormat(1, 512, 745, 0));
  EXPECT_EQ(SORV_ERR_FORMATTING, nested);
  card.image()->onWrite = nullptr;
  SorvShutdown(2);  // drive closed, library still initialised
  EXPECT_EQ(SORV_ERR_NO_DEVICE, SorvFormat(1, 512, 745, 0));
}

TEST(FormatTest, SmallCardEachDepth) {
  for (uint32_t type : {1u, 2u, 3u}) {
    MemCard card(4 * kMiB);
    std::fill(card.bytes().begin(), card.bytes().end(), 0xFF);  // old contents
    card.Mount();
    ASSERT_EQ(0, SorvFormat(type, 512, 745, 0)) << type;
    ExpectLaidOut([&](uint64_t off, void* buf, size_t n) { memcpy(buf, card.bytes().data() + off, n); },
                  4 * kMiB, type);
    const uint8_t* data = card.bytes().data() + 7ull * kClusterBytes;
    const uint8_t* key = data + kClusterBytes - 512;  // descriptor sector of cluster 7
    const uint8_t* tcd = card.bytes().data() + 7ull * kClusterBytes - 512;
    EXPECT_TRUE(std::all_of(tcd, tcd + 512, [](uint8_t b) { return b == 0; }));  // T head has no TCD
    EXPECT_EQ(type >= 2, std::all_of(key, key + 512, [](uint8_t b) { return b == 0; })) << type;
    EXPECT_EQ(type == 3, data[0] == 0) << type;
    EXPECT_EQ(0, card.Mount());
    ExpectSizes(4 * kMiB);
  }
}

TEST(FormatTest, OneGiBCardHasTheKnownGeometry) {
  SparseCard card(kGiB);
  card.Mount();
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  SorvWork_t* wk = SorvWorkGet();
  EXPECT_EQ(381440u, wk->wkClusterSize);
  EXPECT_EQ(2813u, wk->wkClusterCount);
  EXPECT_EQ(1u, wk->wkCATClusterCount);
  EXPECT_EQ(6u, wk->wkTCTFCluster);
  EXPECT_EQ(5u, wk->wkBBoxCluster);
  EXPECT_EQ(7u, wk->wkAClusterFirst);
  EXPECT_EQ(2806u, wk->wkFClusterCount);
  EXPECT_EQ(2806ull * 381440, SorvFullSize());
  ASSERT_EQ(0, card.Mount());
  ExpectSizes(kGiB);
}

TEST(FormatTest, ErasingFormatsCountAStepPerCluster) {
  // The deeper formats are checked on memory: on an image file the sector per
  // cluster they write costs seconds at the barrier on a slow disk.
  for (uint32_t type : {2u, 3u}) {
    MemCard card(4 * kMiB);
    card.Mount();
    uint32_t range = 0;
    card.image()->onWrite = [&](uint64_t) { range = SorvWorkGet()->wkFormatRange.load(); };
    ASSERT_EQ(0, SorvFormat(type, 512, 745, 0));
    EXPECT_EQ(9u + 7, range) << type;  // cluster count + 7
  }
}

class LargeCardTest : public ::testing::TestWithParam<std::pair<uint64_t, uint32_t>> {};

TEST_P(LargeCardTest, SparseImageFormatsAndMounts) {
  const uint64_t size = GetParam().first;
  const uint32_t type = GetParam().second;
  SparseCard card(size);
  card.Mount();
  ASSERT_EQ(0, SorvFormat(type, 512, 745, 0));
  ASSERT_EQ(0, card.Mount());
  ExpectSizes(size);
  int fd = open(card.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ExpectLaidOut([&](uint64_t off, void* buf, size_t n) { ASSERT_EQ(ssize_t(n), pread(fd, buf, n, off)); }, size,
                type);
  close(fd);
}

// 32 GiB needs a CAT copy of two clusters; 2 TiB one of 121, more than the
// default table window covers during the build. Quick formats only: the
// deeper ones write a sector per cluster, which the 1 GiB case covers.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeCardTest,
                         ::testing::Values(std::make_pair(32 * kGiB, 1u), std::make_pair(2048 * kGiB, 1u)));

TEST(FormatTest, VirtualSizeFormatsTheLeadingPart) {
  MemCard card(8 * kMiB);
  card.Mount();
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 4 * kMiB));
  EXPECT_EQ(9u, SorvWorkGet()->wkClusterCount);
  ASSERT_EQ(0, card.Mount());
  ExpectSizes(4 * kMiB);
}

TEST(FormatTest, ProgressCountsUpAndStopFails) {
  MemCard card(4 * kMiB);
  card.Mount();
  std::vector<int> seen;
  card.image()->onWrite = [&](uint64_t) { seen.push_back(SorvFormatProgressGet()); };
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  EXPECT_EQ(SORV_ERR_FAIL, SorvFormatProgressGet());  // no format runs
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // The T head erase, the four table copies, the header after six of seven steps.
  const std::vector<int> want = {0, 2 * 100 / 7, 3 * 100 / 7, 4 * 100 / 7, 5 * 100 / 7, 6 * 100 / 7};
  EXPECT_EQ(want, seen);

  int writes = 0;
  card.image()->onWrite = [&](uint64_t) { if (++writes == 20) SorvFormatStop(); };
  EXPECT_EQ(SORV_ERR_FAIL, SorvFormat(3, 512, 745, 0));
  EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet());
  EXPECT_EQ(SORV_ERR_FAIL, SorvFormatProgressGet());
  EXPECT_EQ(0u, SorvFreeSize());
  card.image()->onWrite = nullptr;
  EXPECT_EQ(0, SorvFormat(1, 512, 745, 0));  // formats again
  EXPECT_EQ(0, SorvFSStatusGet());
}

TEST(FormatTest, RepeatedQuickFormatLeavesTheHeader) {
  auto log = std::make_shared<WriteLog>();
  MemCard card(4 * kMiB, log);
  ASSERT_EQ(0, card.MountAndFormat());
  log->records.clear();
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  for (const WriteRecord& r : log->records) EXPECT_TRUE(r.barrier || r.offset != 0) << "header rewritten";
  EXPECT_TRUE(std::any_of(log->records.begin(), log->records.end(), [](const WriteRecord& r) { return r.barrier; }));
}

TEST(FormatTest, WriteFailuresAreReported) {
  struct Case { uint64_t from, to; int code; const char* what; };
  const Case cases[] = {
      {0, 512, SORV_ERR_WRITE, "header"},
      {3ull * kClusterBytes, 3ull * kClusterBytes + 512, SORV_ERR_WRITE, "third table copy"},
      {7ull * kClusterBytes - 512, 7ull * kClusterBytes, SORV_ERR_WRITE, "first T descriptor"},
  };
  for (const Case& c : cases) {
    MemCard card(4 * kMiB);
    card.Mount();
    card.image()->onWrite = [&](uint64_t) {
      card.image()->failFrom = c.from;  // reads stay possible until the first write
      card.image()->failTo = c.to;
    };
    EXPECT_EQ(c.code, SorvFormat(1, 512, 745, 0)) << c.what;
    EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet()) << c.what;
    card.image()->onWrite = nullptr;
  }
}

TEST(FormatTest, HeaderIsWrittenWhenSectorZeroCannotBeRead) {
  MemCard card(4 * kMiB);
  card.Mount();
  card.image()->failFrom = 0;
  card.image()->failTo = 512;
  // Neither readable nor writable: the format must not report success.
  EXPECT_EQ(SORV_ERR_WRITE, SorvFormat(1, 512, 745, 0));
  // Readable no more, but writable: the header is written all the same.
  card.image()->failOnlyReads = true;
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  EXPECT_EQ(0x53, card.bytes()[0]);
  card.image()->failTo = 0;
  EXPECT_EQ(0, card.Mount());
}

TEST(FormatTest, TimingSwitchLogsSlowCalls) {
  MemCard card(16 * kMiB);
  card.Mount();
  const uint32_t timing[6] = {0, 0, 0, 0, 0x00010000, 0};
  SorvDbgSwitchSet(timing);
  card.image()->onWrite = [](uint64_t) { usleep(200); };  // a slow card
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("[SORV-1]: {SorvFormat}(")) << err;
  EXPECT_NE(std::string::npos, err.find("Took time")) << err;
  const uint32_t off[6] = {};
  SorvDbgSwitchSet(off);
}

}  // namespace
}  // namespace tavrin
