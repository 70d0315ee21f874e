// state_test.cc: library state exports and entry checks per state: not
// initialised, mounted, failed mount, formatting; cache window sizes.
#include <gtest/gtest.h>

#include "cat.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

TEST(StateTest, ExportsBeforeInitialise) {
  // Shuts down first so the library is uninitialised whatever earlier tests left.
  SorvShutdown(0);
  EXPECT_EQ(512u, SorvVersionGet());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvFSStatusGet());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvCacheSet(256, 4, 4));
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvFormatStop());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvFormatProgressGet());
  EXPECT_EQ(SORV_ERR_NOT_INIT, SorvEntryCheck());
  EXPECT_EQ(0u, SorvFullSize());
  EXPECT_EQ(0u, SorvFreeSize());
  EXPECT_EQ(0u, SorvBadSize());
  EXPECT_EQ(0u, SorvUsedSize());
  // Shutdown in any mode and setting the callbacks succeed even when uninitialised.
  EXPECT_EQ(0, SorvShutdown(0));
  EXPECT_EQ(0, SorvShutdown(1));
  EXPECT_EQ(0, SorvShutdown(2));
  EXPECT_EQ(0, SorvFSStatusFunSet(nullptr, 0));
  EXPECT_EQ(0, SorvFSOpStatusFunSet(nullptr, 0));
  EXPECT_EQ(0, SorvAppointDevNO(255));
}

TEST(StateTest, EntryChecksPerState) {
  MemCard card(4 * kMiB);
  // Mounting an unformatted card fails, and the entry check then reports the same failed state.
  EXPECT_EQ(SORV_ERR_INVALID, card.Mount());
  EXPECT_EQ(SORV_ERR_INVALID, SorvEntryCheck());
  ASSERT_EQ(0, SorvFormat(1, 512, 745, 0));
  // After a format the library is mounted, with no handle open.
  EXPECT_EQ(0, SorvEntryCheck());
  EXPECT_EQ(0, SorvBusyCheck());
  // Setting the format flag directly stands for a format in progress: entry checks report busy, a
  // second format is refused, and SorvFormatStop clears it.
  SorvWorkGet()->wkFormatFlag = 1;
  EXPECT_EQ(SORV_ERR_BUSY, SorvEntryCheck());
  EXPECT_EQ(SORV_ERR_FORMATTING, SorvFormat(1, 512, 745, 0));
  EXPECT_EQ(0, SorvFormatStop());
  EXPECT_EQ(0, SorvEntryCheck());
  int dummy;
  // Writer index 16 is refused, while operate index 31 is accepted and 32 returns null.
  EXPECT_EQ(SORV_ERR_PARAM, SorvHandleSet(kHandleWriter, 16, &dummy));
  EXPECT_EQ(nullptr, SorvHandleGet(kHandleOperate, 32));
  EXPECT_EQ(0, SorvHandleSet(kHandleOperate, 31, &dummy));
  // An open operate handle makes the busy check fail; it is cleared so later tests start without
  // it.
  EXPECT_EQ(SORV_ERR_OPERATE_OPEN, SorvBusyCheck());
  SorvHandleClear(kHandleOperate, 31);
}

TEST(StateTest, CacheSizes) {
  MemCard card(4 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  SorvWork_t* wk = SorvWorkGet();
  // The first size counts 8-byte entries, and 100 * 8 = 800 is not a multiple of 512.
  EXPECT_EQ(SORV_ERR_PARAM, SorvCacheSet(100, 4, 4));  // 800 bytes: not whole sectors
  SorvCAE_t e;
  ASSERT_TRUE(SorvCAERead(1, &e));
  ASSERT_EQ(0, wk->wkCATCacheIdx);
  // Passing the current sizes keeps the loaded window, so the cache index stays 0.
  EXPECT_EQ(0, SorvCacheSet(256, 4, 4));  // unchanged sizes: untouched
  EXPECT_EQ(0, wk->wkCATCacheIdx);
  // New sizes drop every window: CAT index and TIT cluster become -1; buffers are 128 * 8, 8 * 512
  // and 2 * 512 bytes.
  EXPECT_EQ(0, SorvCacheSet(128, 8, 2));
  EXPECT_EQ(-1, wk->wkCATCacheIdx);
  EXPECT_EQ(128u * 8, wk->wkCATCachePtr.size());
  EXPECT_EQ(8u * 512, wk->wkTITCachePtr.size());
  EXPECT_EQ(-1, wk->wkTITCacheTCluster);
  EXPECT_EQ(2u * 512, wk->wkSITCachePtr.size());
  // The next read loads the window again into the new buffer.
  ASSERT_TRUE(SorvCAERead(1, &e));
  EXPECT_EQ(0xFFFFFFDFu, +e.caePrev);
  // With a zero-size CAT window reads and allocations fail instead of crashing; restoring 256
  // makes reads work again.
  EXPECT_EQ(0, SorvCacheSet(0, 4, 4));  // no window: every access fails, nothing crashes
  EXPECT_FALSE(SorvCAERead(1, &e));
  EXPECT_EQ(-1, SorvCAEAlloc());
  EXPECT_EQ(0, SorvCacheSet(256, 4, 4));
  EXPECT_TRUE(SorvCAERead(1, &e));
}

}  // namespace
}  // namespace tavrin
