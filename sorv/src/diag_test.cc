// diag_test.cc: the diagnostic exports (record dumps, raw record reads and
// writes, write-wear statistic) and the raw image export and import.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "card_builder.h"
#include "cat.h"
#include "diag.h"
#include "disk_format.h"
#include "sorv_log.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {


// Each test gets a freshly mounted and formatted 8 MiB memory card, plus a temporary directory for
// image files. TearDown removes the directory with an error_code so a failed removal does not
// throw.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    char tmpl[] = "/tmp/sorv_diag_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }

  MemCard card_{8 * kMiB};
  CardBuilder b_;
  std::string dir_;
};

// The FIE line for entry 1 must show offset 100 and channel 3, the values the segment was built
// with.
TEST_F(DiagTest, DumpsShowRecords) {
  const BuiltSegment s = b_.Segment(3, kJan, 2, 100);
  LogCapture log;
  EXPECT_EQ(0, SorvDbgPrintData(7, 0, 0));
  EXPECT_TRUE(log.Has("typedef struct \n{\n    SorvU4 caePrev = -17;\n    SorvU4 caeNext = -2;\n} SorvCAE_t;\n"));
  EXPECT_EQ(0, SorvDbgPrintData(15, s.clusters[0], 0));
  EXPECT_TRUE(log.Has("FIE[001]: Offset=100, CID=3, FH(PTS="));
  EXPECT_EQ(0, SorvDbgPrintData(12, s.i, s.j));
  EXPECT_TRUE(log.Has("    SorvU1 sieChanID = 3;\n"));
  EXPECT_EQ(0, SorvDbgPrintData(1, 0, 0));
  EXPECT_TRUE(log.Has("} SorvWork_t;\n"));
  // Kind 15 on a cluster that holds no data descriptor prints only the call.
  log.Clear();
  // The first time-table cluster holds no data descriptor, so the magic check in kind 15 fails and
  // only the call line is logged.
  EXPECT_EQ(0, SorvDbgPrintData(15, SorvWorkGet()->wkTCTFCluster, 0));
  EXPECT_EQ(1u, log.lines().size());
  EXPECT_TRUE(log.Has("SorvDbgPrint(15, "));
}

// After one frame head has been read, the handle dump must show the handle in use and positioned
// on a data cluster. Once the handle is closed, its slot prints only the call line.
TEST_F(DiagTest, ReadHandleDumpShowsItsPosition) {
  b_.Segment(2, kJan, 3, 100);
  SorvSearchCond_t cond{};
  cond.scChanMask = 1u << 2;
  cond.scTimeRange = SorvTRange_t{kJan - 3600000000ull, kJan + 3600000000ull};
  cond.scDataAttr = 0x1F;
  int h = -1;
  ASSERT_EQ(0, SorvOperateOpen(&h, &cond, 0, 16));
  SorvFrameHead_t head;
  ASSERT_EQ(0, SorvOperateReadHeadNext(h, 0, &head));
  LogCapture log;
  EXPECT_EQ(0, SorvDbgPrintData(3, static_cast<uint32_t>(h), 0));
  EXPECT_TRUE(log.Has("    SorvU1 opUsedFlag = 1;\n"));
  EXPECT_TRUE(log.Has("} SorvOperate_t;\n"));
  EXPECT_FALSE(log.Has("opDCluster = -1;"));  // positioned on a data cluster
  EXPECT_EQ(0, SorvOperateClose(h));
  // A slot without a handle prints only the call.
  log.Clear();
  EXPECT_EQ(0, SorvDbgPrintData(3, static_cast<uint32_t>(h), 0));
  EXPECT_EQ(1u, log.lines().size());
}

// Reads an SIE, changes its attribute, writes it back and reads it again to confirm the change
// reached the card. SorvShutdown makes the mount check fail, so a later read returns
// SORV_ERR_NOT_INIT.
TEST_F(DiagTest, RawRecordReadsAndWrites) {
  const BuiltSegment s = b_.Segment(1, kJan, 2, 100);
  SorvSIE_t sie{};
  EXPECT_EQ(1, SorvDbgReadData(3, s.i, s.j, &sie));
  EXPECT_EQ(kSieMagic, sie.sieMagic);
  EXPECT_EQ(1, sie.sieChanID);
  sie.sieDataAttr = 0x3;
  EXPECT_EQ(1, SorvDbgWriteData(3, s.i, s.j, &sie));
  SorvSIE_t back{};
  EXPECT_EQ(1, SorvDbgReadData(3, s.i, s.j, &back));
  EXPECT_EQ(0x3u, back.sieDataAttr);
  SorvFIE_t fie{};
  EXPECT_EQ(1, SorvDbgReadData(5, s.clusters[0], 1, &fie));
  EXPECT_EQ(100u, fie.fieOffset);
  // Out of range records fail with 0; unknown kinds with -1.
  EXPECT_EQ(0, SorvDbgReadData(6, 0xFFFFFF, 0, &fie));
  EXPECT_EQ(SORV_ERR_FAIL, SorvDbgReadData(7, 0, 0, &fie));
  EXPECT_EQ(SORV_ERR_FAIL, SorvDbgWriteData(-2, 0, 0, &fie));
  EXPECT_EQ(SORV_ERR_PARAM, SorvDbgReadData(3, s.i, s.j, nullptr));
  EXPECT_EQ(0, SorvTest());
  SorvShutdown(0);
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvDbgReadData(3, 0, 0, &sie));
}

TEST_F(DiagTest, LifeStatisticsCountSectorsWrittenMoreThanOnce) {
  uint32_t sw[6] = {};
  // The switches are saved and restored afterwards; on[4] turns on the life statistic that
  // SorvLifeStatistics requires.
  ASSERT_EQ(0, SorvDbgSwitchGet(sw));
  uint32_t on[6] = {};
  on[4] = 0xFF000000u;
  ASSERT_EQ(0, SorvDbgSwitchSet(on));
  const uint64_t cs = kClusterBytes;
  // Sector 0 of cluster 6 is hit by the first two records, giving count 2. Sector 1 is hit once
  // and is not listed. The third record crosses into cluster 7 and is logged as out.
  SorvLifeStatRecord(cs * 6 + 10, 20);       // sector 0 of cluster 6
  SorvLifeStatRecord(cs * 6 + 500, 30);      // sectors 0 and 1
  SorvLifeStatRecord(cs * 7 - 10, 20);       // runs into the next cluster
  LogCapture log;
  EXPECT_EQ(0, SorvLifeStatistics());
  SorvDbgSwitchSet(sw);
  EXPECT_TRUE(log.Has("STAT: type="));
  EXPECT_TRUE(log.Has(", cIdx=6, sIdx=0, count=2\n"));
  EXPECT_FALSE(log.Has("sIdx=1,"));
  EXPECT_TRUE(log.Has("] out\n"));
  EXPECT_TRUE(log.Has("STAT: ------------end--------------\n"));
}

TEST_F(DiagTest, ShutdownReportsAndEmptiesTheWriteRecords) {
  uint32_t sw[6] = {};
  ASSERT_EQ(0, SorvDbgSwitchGet(sw));
  uint32_t on[6] = {};
  on[4] = 0xFF000000u;
  ASSERT_EQ(0, SorvDbgSwitchSet(on));
  const uint64_t cs = kClusterBytes;
  SorvLifeStatRecord(cs * 5 + 10, 20);
  SorvLifeStatRecord(cs * 5 + 30, 20);
  LogCapture log;
  // Shutdown prints the statistic for cluster 5 sector 0, hit twice. After remounting, the drained
  // list no longer holds those records.
  SorvShutdown(0);
  EXPECT_TRUE(log.Has(", cIdx=5, sIdx=0, count=2\n"));
  // The list was emptied: a new mount's statistic starts from nothing.
  ASSERT_EQ(0, card_.Mount());
  log.Clear();
  EXPECT_EQ(0, SorvLifeStatistics());
  EXPECT_FALSE(log.Has("cIdx=5"));
  SorvDbgSwitchSet(sw);
}

// After a full export, progress reads 100, and stopping the export resets it to -1. Reformatting
// changes the card; importing the image restores it byte for byte. The mount state is dropped, so
// calls return SORV_ERR_NOT_INIT until the card is mounted again, and mounting leaves the bytes
// unchanged.
TEST_F(DiagTest, ExportAndImportRoundTripByteForByte) {
  b_.Segment(0, kJan, 10, 3000);
  const std::vector<uint8_t> card = card_.bytes();
  const std::string img = Path("card.img");
  ASSERT_EQ(0, SorvExportData(img.c_str(), card.size()));
  EXPECT_EQ(100, SorvExportDataProgressGet());
  // The image is whole MiB; past the card's end it holds zeros.
  const uint64_t size = std::filesystem::file_size(img);
  EXPECT_EQ(0u, size % kMiB);
  EXPECT_GE(size, card.size());
  EXPECT_EQ(0, SorvExportDataStop());
  EXPECT_EQ(-1, SorvExportDataProgressGet());

  ASSERT_EQ(0, card_.MountAndFormat());
  ASSERT_NE(card, card_.bytes());
  ASSERT_EQ(0, SorvImportData(img.c_str()));
  EXPECT_EQ(100, SorvImportDataProgressGet());
  EXPECT_EQ(card, card_.bytes());
  // What the library held of the card before is gone: initialise again.
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvTimeChange(kJan));
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvCheck());
  ASSERT_EQ(0, card_.Mount());
  EXPECT_EQ(card, card_.bytes());
}

TEST_F(DiagTest, ExportSizeZeroCoversTheHighestUsedCluster) {
  b_.Segment(0, kJan, 3, 100);
  uint32_t highest = 0;
  for (uint32_t c = 0; c < SorvWorkGet()->wkClusterCount; ++c)
    if (SorvClusterState(c) == kStateUsed) highest = c;
  const std::string img = Path("used.img");
  ASSERT_EQ(0, SorvExportData(img.c_str(), 0));
  // Size 0 exports clusters 0 through the highest used one, rounded up to whole MiB. For example,
  // if cluster 9 is the highest used, the image is 10 clusters' bytes rounded up to the next MiB.
  const uint64_t want = (uint64_t{highest} + 1) * kClusterBytes;
  EXPECT_EQ((want + kMiB - 1) / kMiB * kMiB, std::filesystem::file_size(img));
}

TEST_F(DiagTest, CopyFailuresAreReported) {
  EXPECT_EQ(SORV_ERR_PARAM, SorvExportData(nullptr, 0));
  EXPECT_EQ(SORV_ERR_PARAM, SorvImportData(""));
  EXPECT_EQ(SORV_ERR_FAIL, SorvImportData(Path("missing.img").c_str()));
  EXPECT_EQ(SORV_ERR_FAIL, SorvExportData(Path("no/such/dir.img").c_str(), 0));
  // A device error part way through the export.
  card_.image()->failFrom = 2 * kMiB;
  card_.image()->failTo = 3 * kMiB;
  card_.image()->failOnlyReads = true;
  EXPECT_EQ(SORV_ERR_READ, SorvExportData(Path("bad.img").c_str(), 4 * kMiB));
  card_.image()->failTo = 0;
  // A device error while importing.
  {
    std::ofstream f(Path("small.img"), std::ios::binary);
    std::vector<char> z(3 * kMiB, 0);
    f.write(z.data(), static_cast<std::streamsize>(z.size()));
  }
  card_.image()->failWrites = true;
  EXPECT_EQ(SORV_ERR_WRITE, SorvImportData(Path("small.img").c_str()));
  card_.image()->failWrites = false;
  // An image longer than the card with data past its end.
  ASSERT_EQ(0, card_.Mount());
  {
    std::ofstream f(Path("big.img"), std::ios::binary);
    std::vector<char> z(9 * kMiB, 1);
    f.write(z.data(), static_cast<std::streamsize>(z.size()));
  }
  // The 9 MiB image is filled with ones and does not fit the 8 MiB card, so the import fails with
  // SORV_ERR_NO_SPACE.
  EXPECT_EQ(SORV_ERR_NO_SPACE, SorvImportData(Path("big.img").c_str()));
}

}  // namespace
}  // namespace tavrin
