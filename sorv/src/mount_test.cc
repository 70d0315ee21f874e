// mount_test.cc: mount results from handcrafted images (version, header,
// geometry, table markers, read failures, improper shutdown), the drive
// choice, and unmount.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "card_patches.h"

#include "cat.h"
#include "device.h"
#include "disk_format.h"
#include "icluster.h"
#include "tcluster.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {


// A formatted 4 MiB card whose image the test then damages.
class MountTest : public ::testing::Test {
 public:
  // Formats and then unmounts, so each test starts from a good formatted image that is not
  // mounted.
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    SorvShutdown(0);
  }
  uint8_t* At(uint64_t off) { return card_.bytes().data() + off; }
  // Writes entry c of the table that starts one cluster into the image: 8 bytes per entry, prev
  // and then next.
  void PutEntry(uint32_t c, uint32_t prev, uint32_t next) {
    PutU32(At(kClusterBytes + 8 * c), prev);
    PutU32(At(kClusterBytes + 8 * c + 4), next);
  }
  MemCard card_{4 * kMiB};
};

// Each case damages a fresh copy of the good image. Mount and the status query must both give the
// case's code, and a refused card must report zero free and full sizes. One table copy is
// accepted, while zero or five copies are not.
TEST_F(MountTest, HeaderAndTableDamage) {
  struct Case { const char* what; std::function<void(MountTest*)> damage; int code; };
  const Case cases[] = {
      {"intact", [](MountTest*) {}, 0},
      {"version 0.0.1.255", [](MountTest* t) { t->At(6)[0] = 1; t->At(7)[0] = 255; }, SORV_ERR_VERSION_OLD},
      {"version 0.0.2.1", [](MountTest* t) { t->At(7)[0] = 1; }, SORV_ERR_VERSION_NEW},
      {"version 1.0.0.0", [](MountTest* t) { t->At(4)[0] = 1; }, SORV_ERR_VERSION_NEW},
      {"magic", [](MountTest* t) { t->At(0)[0] = 0x54; }, SORV_ERR_INVALID},
      {"stray byte at 300", [](MountTest* t) { t->At(300)[0] = 1; }, SORV_ERR_INVALID},
      {"no CAT copy", [](MountTest* t) { t->At(19)[0] = 0; }, SORV_ERR_INVALID},
      {"five CAT copies", [](MountTest* t) { t->At(19)[0] = 5; }, SORV_ERR_INVALID},
      {"zero bytes per sector", [](MountTest* t) { PutU32(t->At(8), 0); }, SORV_ERR_INVALID},
      {"4096 bytes per sector", [](MountTest* t) { PutU32(t->At(8), 4096); }, SORV_ERR_INVALID},
      {"zero sectors per cluster", [](MountTest* t) { PutU32(t->At(12), 0); }, SORV_ERR_INVALID},
      {"744 sectors per cluster", [](MountTest* t) { PutU32(t->At(12), 744); }, SORV_ERR_INVALID},
      {"huge clusters", [](MountTest* t) { PutU32(t->At(12), 0xFFFFFFFF); }, SORV_ERR_INVALID},
      {"clusters beyond the device", [](MountTest* t) { PutU32(t->At(36), 11); }, SORV_ERR_INVALID},
      {"cluster count 2^32-1", [](MountTest* t) { PutU32(t->At(36), 0xFFFFFFFF); }, SORV_ERR_INVALID},
      {"CAT copy at 0", [](MountTest* t) { PutU32(t->At(24), 0); }, SORV_ERR_INVALID},
      {"CAT copy at the end", [](MountTest* t) { PutU32(t->At(32), 9); }, SORV_ERR_INVALID},
      {"T head out of range", [](MountTest* t) { PutU32(t->At(40), 9); }, SORV_ERR_INVALID},
      {"black box 0", [](MountTest* t) { PutU32(t->At(44), 0); }, SORV_ERR_INVALID},
      {"table entry 0", [](MountTest* t) { t->PutEntry(0, 0, 0); }, SORV_ERR_INVALID},
      {"copy head marker", [](MountTest* t) { t->PutEntry(3, 0xFFFFFFAF, 0xFFFFFFFD); }, SORV_ERR_INVALID},
      {"T head marker", [](MountTest* t) { t->PutEntry(6, 0, 0); }, SORV_ERR_INVALID},
      {"black box marker", [](MountTest* t) { t->PutEntry(5, 0xFFFFFFCF, 0); }, SORV_ERR_INVALID},
      {"one CAT copy only", [](MountTest* t) { t->At(19)[0] = 1; }, 0},
  };
  // Taken once after SetUp; every case restores this image before damaging it.
  const std::vector<uint8_t> good = card_.bytes();
  for (const Case& c : cases) {
    card_.bytes() = good;
    c.damage(this);
    EXPECT_EQ(c.code, card_.Mount()) << c.what;
    EXPECT_EQ(c.code, SorvFSStatusGet()) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(0u, SorvFreeSize()) << c.what;
      EXPECT_EQ(0u, SorvFullSize()) << c.what;
    }
    SorvShutdown(0);
  }
}

// An all-zero card is refused, yet the refused mount leaves a record that SorvFormat can use
// directly. Afterwards status is 0, two clusters are free and the first allocation returns cluster
// 7.
TEST_F(MountTest, UnformattedCardFormatsWithoutNewMount) {
  std::fill(card_.bytes().begin(), card_.bytes().end(), 0);
  EXPECT_EQ(SORV_ERR_INVALID, card_.Mount());
  EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet());
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  EXPECT_EQ(0, SorvFSStatusGet());
  EXPECT_EQ(2u * kClusterBytes, SorvFreeSize());
  EXPECT_EQ(7, SorvDClusterAlloc(0, true));
}

TEST_F(MountTest, ReadFailures) {
  // Failing reads over the first 512 bytes hit the header sector, so the mount gives a read error.
  // Clearing failTo lifts the failure.
  card_.image()->failFrom = 0;
  card_.image()->failTo = 512;
  EXPECT_EQ(SORV_ERR_READ_FSYS, card_.Mount());
  card_.image()->failTo = 0;
  EXPECT_EQ(0, card_.Mount());
}

TEST(MountCountTest, UnreadableTableDuringCountGivesReadError) {
  MemCard card(128 * kMiB);  // 350 clusters: two table windows
  ASSERT_EQ(0, card.MountAndFormat());
  SorvShutdown(0);
  // The failed range lies past the start of the first copy, and the mount and its status both
  // report the read error.
  card.image()->failFrom = kClusterBytes + 2048;  // window 1 of the first copy
  card.image()->failTo = kClusterBytes + 4096;
  EXPECT_EQ(SORV_ERR_READ_FSYS, card.Mount());
  EXPECT_EQ(SORV_ERR_READ_FSYS, SorvFSStatusGet());
}

TEST(MountCountTest, CountsFreeAndBadClusters) {
  MemCard card(128 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  const uint32_t freeAll = SorvWorkGet()->wkFClusterCount;
  // Cluster 300 becomes bad, and cluster 7 is marked as a held data chain that no segment reaches.
  ASSERT_TRUE(SorvCAESet(300, SorvCAE_t{kCaeBadPrev, kCaeBadNext}));
  ASSERT_TRUE(SorvCAESet(7, SorvCAE_t{kCaeDctHead, kCaeDctTail}));
  // Cluster 7 is held as used but no segment reaches it: lost to a cut,
  // which recovery gives back.
  ASSERT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, card.Mount());  // the unmount flushed the table
  // Recovery gives cluster 7 back, so the next mount counts one fewer free cluster than a fresh
  // card, because of the bad one, and 7 is again the lowest free.
  ASSERT_EQ(0, SorvRetrieval(0));
  ASSERT_EQ(0, card.Mount());
  EXPECT_EQ(freeAll - 1, SorvWorkGet()->wkFClusterCount);
  EXPECT_EQ(1u, SorvWorkGet()->wkBClusterCount);
  EXPECT_EQ(7u, SorvWorkGet()->wkAClusterFirst);  // the lowest free
  EXPECT_EQ(uint64_t{kClusterBytes}, SorvBadSize());
  EXPECT_EQ(0u, SorvUsedSize());
}

// A 16 MiB card with one month, one hour and one segment in the TCT head.
class ShutdownTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(0, card_.MountAndFormat());
    wk_ = SorvWorkGet();
    t_ = wk_->wkTCTFCluster;
    const SorvTime_t start = 1459465200ull * kUs;  // 2016-03-31 23:00 UTC, slot 743
    ASSERT_TRUE(SorvTCDInit(t_, start, 743, &tcd_));
    i_ = static_cast<uint32_t>(SorvIClusterAlloc(0, true));
    ASSERT_TRUE(SorvICDInit(i_, &icd_));
    ASSERT_TRUE(SorvTIEWrite(t_, 743, SorvTIE_t{kTieMagic, tcd_.tcdFlag, i_, {}}));
  }
  // SorvSIEAlloc may move i to a further cluster of the chain; the record goes wherever it lands,
  // with only magic, flag and the over flag set.
  void AddSegment(uint8_t over) {
    uint32_t i = i_;
    const int64_t slot = SorvSIEAlloc(&i, &icd_);
    ASSERT_GE(slot, 0);
    SorvSIE_t sie{};
    sie.sieMagic = kSieMagic;
    sie.sieFlag = icd_.icdFlag;
    sie.sieOverFlag = over;
    ASSERT_TRUE(SorvSIEWrite(i, static_cast<uint32_t>(slot), sie));
  }
  MemCard card_{16 * kMiB};
  SorvWork_t* wk_ = nullptr;
  uint32_t t_ = 0, i_ = 0;
  SorvTCD_t tcd_{};
  SorvICD_t icd_{};
};

TEST_F(ShutdownTest, ClosedSegmentsMount) {
  AddSegment(1);
  AddSegment(1);
  EXPECT_EQ(0, card_.Mount());
}

// An open last segment refuses the mount, and no clusters are counted, so free size is 0.
TEST_F(ShutdownTest, OpenLastSegmentGivesImproperShutdown) {
  AddSegment(1);
  AddSegment(0);
  EXPECT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, card_.Mount());
  EXPECT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, SorvFSStatusGet());
  EXPECT_EQ(0u, SorvFreeSize());
  EXPECT_EQ(0u, SorvWorkGet()->wkFClusterCount);
}

// An open segment followed by 32 closed ones mounts cleanly, so it is not among the segments the
// shutdown check inspects.
TEST_F(ShutdownTest, OpenSegmentOlderThanTheLast32IsNotSeen) {
  AddSegment(0);
  for (int k = 0; k < 32; ++k) AddSegment(1);
  EXPECT_EQ(0, card_.Mount());
}

TEST_F(ShutdownTest, DamagedLastHourOrMonthGivesImproperShutdown) {
  struct Case { const char* what; std::function<void(ShutdownTest*)> damage; };
  // Each case breaks one record the shutdown check reads. The last case allocates a T cluster
  // after the head, so the newest month has no valid TCD.
  const Case cases[] = {
      {"TIE flag", [](ShutdownTest* s) { SorvTIEWrite(s->t_, 743, SorvTIE_t{kTieMagic, 1, s->i_, {}}); }},
      {"TIE chain", [](ShutdownTest* s) { SorvTIEWrite(s->t_, 743, SorvTIE_t{kTieMagic, s->tcd_.tcdFlag, 0, {}}); }},
      {"ICD magic", [](ShutdownTest* s) { SorvICDWrite(s->i_, SorvICD_t{}); }},
      {"ICD count", [](ShutdownTest* s) { SorvICD_t bad = s->icd_; bad.icdSIECount = 900; SorvICDWrite(s->i_, bad); }},
      {"range", [](ShutdownTest* s) { SorvTCD_t bad = s->tcd_; bad.tcdTIERange[1] = 744; SorvTCDWrite(s->t_, bad); }},
      {"later month without TCD",
       [](ShutdownTest* s) { ASSERT_GT(SorvTClusterAlloc(s->t_, true), 0); }},
  };
  AddSegment(1);
  const std::vector<uint8_t> good = card_.bytes();
  for (const Case& c : cases) {
    card_.bytes() = good;
    // Mounted first so the damage lambdas can write through the library.
    ASSERT_EQ(0, card_.Mount());
    c.damage(this);
    EXPECT_EQ(SORV_ERR_IMPROPER_SHUTDOWN, card_.Mount()) << c.what;
  }
}

TEST_F(ShutdownTest, HeadWithoutDescriptorIsAnEmptyCard) {
  ASSERT_TRUE(SorvTCDWrite(t_, SorvTCD_t{}));
  ASSERT_TRUE(SorvCATRecycle(i_));  // nothing else held: a used cluster no record reaches is lost
  EXPECT_EQ(0, card_.Mount());
}

TEST(DriveChoiceTest, FirstDriveThatOpensOrTheAppointedOne) {
  auto image = std::make_shared<MemImage>();
  image->bytes.assign(4 * kMiB, 0);
  std::vector<int> tried;
  // Only drive 2 opens, so the scan tries 0, 1 and 2. The blank image on drive 2 is refused as
  // invalid but stays mounted on "dev2".
  SorvDevSetOpener([&](int drive) -> std::unique_ptr<DevBackend> {
    tried.push_back(drive);
    if (drive != 2) return nullptr;
    return std::make_unique<MemoryBackend>(image);
  });
  SorvConfig_t cfg{};
  SorvAppointDevNO(255);
  EXPECT_EQ(SORV_ERR_INVALID, SorvInitialize(&cfg));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), tried);
  EXPECT_EQ(2, SorvWorkGet()->wkDevNO);
  EXPECT_STREQ("dev2", SorvWorkGet()->wkDevMutex.name);
  SorvAppointDevNO(1);
  // A drive that will not open frees the record, so status becomes not initialised.
  EXPECT_EQ(SORV_ERR_NO_DEVICE, SorvInitialize(&cfg));
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvFSStatusGet());
  SorvAppointDevNO(26);
  EXPECT_EQ(SORV_ERR_NO_DEVICE, SorvInitialize(&cfg));
  SorvAppointDevNO(2);
  EXPECT_EQ(SORV_ERR_INVALID, SorvInitialize(&cfg));
  // A null config leaves the earlier mount of drive 2 in place.
  EXPECT_EQ(SORV_ERR_PARAM, SorvInitialize(nullptr));
  EXPECT_EQ(SORV_ERR_INVALID, SorvFSStatusGet());  // still mounted as it was
  SorvShutdown(0);
  // Restores the default drive choice and opener for the tests that follow.
  SorvAppointDevNO(255);
  SorvDevSetOpener(nullptr);
}

std::vector<int> g_closed;
void CloseList(int slot) { g_closed.push_back(slot); }
int g_ioEvents = 0;
// Counts I/O error events whose value is 1.
int CountIo(int event, int value, int) {
  if (event == SORV_FS_IO_ERROR && value == 1) ++g_ioEvents;
  return 0;
}

TEST(UnmountTest, ClosesOpenHandlesAndFlushesTheTable) {
  MemCard card(4 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  // Replaces the registered list close operation with a recorder, so shutdown's close of all
  // handles can be observed.
  SorvHandleRegister(kHandleList, SorvHandleOps{CloseList});
  int a = 0, b = 0;
  SorvHandleSet(kHandleList, 3, &a);
  SorvHandleSet(kHandleList, 9, &b);
  ASSERT_TRUE(SorvCAESet(8, SorvCAE_t{kCaeBadPrev, kCaeBadNext}));
  g_closed.clear();
  EXPECT_EQ(0, SorvShutdown(0));
  EXPECT_EQ((std::vector<int>{3, 9}), g_closed);
  EXPECT_FALSE(SorvHandleAnyUsed(kHandleList));
  // Entry 8 lies 64 bytes into the table, so the bad marker reaching the image shows the window
  // was flushed at unmount.
  EXPECT_EQ(kCaeBadPrev, GetU32(card.bytes().data() + kClusterBytes + 64));
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvFSStatusGet());
  // Clears the close operation again after the recorder.
  SorvHandleRegister(kHandleList, SorvHandleOps{});
}

TEST(UnmountTest, ModeTwoClosesOnlyTheDrive) {
  MemCard card(4 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvFSStatusFunSet(CountIo, 0);
  g_ioEvents = 0;
  // Only the drive closes: status stays 0. Both table reads fail, and the error callback fires
  // once for the two failures in a row.
  EXPECT_EQ(0, SorvShutdown(2));
  EXPECT_EQ(0, SorvFSStatusGet());  // still initialised
  EXPECT_EQ(-1, SorvCAEPrevGet(1));  // the window is loaded from a closed drive
  EXPECT_EQ(-1, SorvCAEPrevGet(1));
  EXPECT_EQ(1, g_ioEvents);  // once per failure streak
  SorvFSStatusFunSet(nullptr, 0);
  EXPECT_EQ(0, SorvShutdown(0));
}

// The fuzz seeds are cards in patch form; each must still mount as meant.
TEST(SeedCorpusTest, SeedsMountAsIntended) {
  struct Case { const char* name; int code; };
  // Each seed is a patch list applied to a blank card of kFuzzCardBytes; the card with an open
  // segment must be refused as an improper shutdown.
  for (const Case& c : {Case{"fresh_card", 0}, Case{"recorded_card", 0},
                        Case{"open_segment_card", SORV_ERR_IMPROPER_SHUTDOWN}}) {
    std::ifstream in(std::string(SORV_SEED_DIR) + "/" + c.name, std::ios::binary);
    ASSERT_TRUE(in) << c.name;
    const std::vector<uint8_t> patches((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemCard card(kFuzzCardBytes);
    ApplyCardPatches(patches.data(), patches.size(), &card.bytes());
    EXPECT_EQ(c.code, card.Mount()) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
