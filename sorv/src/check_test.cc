// check_test.cc: SorvCheck on sound and damaged cards: what it reports,
// the codes it stops with, its recount, progress and stop, and that it
// never writes.
#include <gtest/gtest.h>

#include "card_builder.h"
#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "sorv_log.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {


// Each test starts from a freshly formatted 16 MiB card, and b_ writes segments onto it.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, card_.MountAndFormat()); }
  MemCard card_{16 * kMiB};
  CardBuilder b_;
};

TEST_F(CheckTest, SoundCardsCheckClean) {
  {
    LogCapture log;
    EXPECT_EQ(0, SorvCheck());
    EXPECT_EQ(std::vector<std::string>{}, log.CheckFaults());
    EXPECT_TRUE(log.Has("check: start..."));
  }
  // Three segments over two channels and two months give the walk several hours and a second
  // month.
  b_.Segment(0, kJan, 30, 20000);  // two data clusters
  b_.Segment(1, kJan + 3600'000'000ull, 3, 100);
  b_.Segment(0, UtcUs(2024, 2, 1, 0), 3, 100);
  // Compared with the card afterwards to show the check wrote nothing.
  const std::vector<uint8_t> before = card_.bytes();
  LogCapture log;
  EXPECT_EQ(0, SorvCheck());
  EXPECT_EQ(std::vector<std::string>{}, log.CheckFaults());
  EXPECT_TRUE(log.Has("SIE("));
  EXPECT_EQ(before, card_.bytes());
  // A finished check reads 99 here, and after a stop progress reads -1.
  EXPECT_EQ(99, SorvCheckProgressGet());
  EXPECT_EQ(0, SorvCheckStop());
  EXPECT_EQ(-1, SorvCheckProgressGet());
}

TEST_F(CheckTest, DamageIsReported) {
  struct Case {
    const char* name;
    void (*damage)(const BuiltSegment& s);
    const char* line;
  };
  // Each case damages one record of a four-frame segment and names the text the check must log.
  // These faults are logged, not fatal, so the return stays 0.
  const Case cases[] = {
      {"descriptor size",
       [](const BuiltSegment& s) {
         SorvDCD_t d = s.dcd;
         d.dcdDataSize += 1;
         ASSERT_TRUE(SorvDCDWrite(s.clusters.back(), d));
       },
       "allFIE.dataSize"},
      {"segment time", [](const BuiltSegment& s) {
         SorvSIE_t e = s.sie;
         e.sieTimeRange.end += 1;
         ASSERT_TRUE(SorvSIEWrite(s.i, s.j, e));
       },
       "!= sie.tr("},
      {"frame channel", [](const BuiltSegment& s) {
         SorvFIE_t f;
         ASSERT_TRUE(SorvFIERead(s.clusters[0], 1, &f));
         f.fieChanID = 9;
         ASSERT_TRUE(SorvFIEWrite(s.clusters[0], 1, f));
       },
       "!= dcd.chan("},
      {"leaked cluster", [](const BuiltSegment&) { ASSERT_GT(SorvDClusterAlloc(0, true), 0); },
       "cluster count is invalid"},
      {"chain tail", [](const BuiltSegment& s) {
         SorvDCD_t d = s.dcd;
         // The descriptor's copy of the next link no longer holds the tail marker, while the
         // table's still does.
         d.dcdCAE[1] = 5;
         ASSERT_TRUE(SorvDCDWrite(s.clusters.back(), d));
       },
       "chain.tail.next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reformatting per case keeps one case's damage out of the next.
    ASSERT_EQ(0, card_.MountAndFormat());
    const BuiltSegment s = b_.Segment(2, kJan, 4, 1000);
    c.damage(s);
    LogCapture log;
    EXPECT_EQ(0, SorvCheck());
    EXPECT_TRUE(log.Has(c.line));
  }
}

TEST_F(CheckTest, HeaderAndTableFaultsStopTheCheck) {
  SorvFSys_t h;
  // The header is read once so each fault can be written and then undone from this copy.
  ASSERT_EQ(0, SorvDbgReadData(-1, 0, 0, &h));
  SorvFSys_t old = h;
  old.fsVersion[2] = 1;
  ASSERT_EQ(0, SorvDbgWriteData(-1, 0, 0, &old));
  {
    LogCapture log;
    EXPECT_EQ(SORV_ERR_VERSION_OLD, SorvCheck());
    EXPECT_TRUE(log.Has("FSys: version(0.0.1) != current(0.0.2)"));
  }
  SorvFSys_t bad = h;
  bad.fsMagic = 1;
  ASSERT_EQ(0, SorvDbgWriteData(-1, 0, 0, &bad));
  EXPECT_EQ(SORV_ERR_INVALID, SorvCheck());
  // The header is restored so the check gets past it to the table.
  ASSERT_EQ(0, SorvDbgWriteData(-1, 0, 0, &h));
  // A broken month chain link.
  SorvCAE_t e{};
  ASSERT_EQ(1, SorvDbgReadData(0, h.fsTCTFCluster, 0, &e));
  // The first month cluster's entry no longer holds the head marker. Cat's chain check fails and
  // stops the check.
  e.caePrev = 3;
  ASSERT_EQ(1, SorvDbgWriteData(0, h.fsTCTFCluster, 0, &e));
  LogCapture log;
  EXPECT_EQ(SORV_ERR_FAIL, SorvCheck());
  EXPECT_TRUE(log.Has("CAT: chain.head.prev"));
}

TEST_F(CheckTest, RecountReplacesTheCounts) {
  SorvWork_t* wk = SorvWorkGet();
  const uint32_t freeCount = wk->wkFClusterCount;
  // Both counts are made wrong so the test shows that Recount replaces them rather than adding to
  // them.
  wk->wkFClusterCount = 1;
  wk->wkBClusterCount = 5;
  EXPECT_EQ(0, SorvCheck());
  EXPECT_EQ(freeCount, wk->wkFClusterCount);
  EXPECT_EQ(0u, wk->wkBClusterCount);
}

TEST_F(CheckTest, RefusedWhenNotMounted) {
  SorvShutdown(0);
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvCheck());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvCheckStop());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvCheckProgressGet());
}

// A stop (normally from another thread) ends the walks at their next test;
// the rest of the check still runs and finds the count short.
TEST_F(CheckTest, StopEndsTheWalk) {
  b_.Segment(0, kJan, 3, 100);
  b_.Segment(0, kJan + 1'000'000, 3, 100);
  static std::vector<std::string> lines;
  static int progressSeen;
  lines.clear();
  progressSeen = -1;
  SorvDebugLevel(5);
  // The sink stops the check from inside the first segment's line. The second segment never logs,
  // and the rest of the run still finds the count short.
  SorvLogSinkSet(
      [](uint32_t, const char* line, void*) {
        lines.emplace_back(line);
        if (lines.back().find("check...") != std::string::npos && progressSeen < 0) {
          progressSeen = SorvCheckProgressGet();
          SorvCheckStop();
        }
      },
      nullptr);
  EXPECT_EQ(0, SorvCheck());
  SorvLogSinkSet(nullptr, nullptr);
  SorvDebugLevel(2);
  EXPECT_GE(progressSeen, 1);
  EXPECT_LE(progressSeen, 99);
  int segments = 0;
  bool short_count = false;
  for (const std::string& l : lines) {
    segments += l.find("check...") != std::string::npos;
    short_count |= l.find("cluster count is invalid") != std::string::npos;
  }
  EXPECT_EQ(1, segments);
  EXPECT_TRUE(short_count);
  EXPECT_EQ(-1, SorvCheckProgressGet());
}

}  // namespace
}  // namespace tavrin
