// device_test.cc: sector I/O at any alignment, read failure and the I/O
// error event, drive numbers, the drive list and the file back end.
#include "device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "drives.h"
#include "test_card.h"
#include "work.h"

namespace tavrin {
namespace {

// Each test gets an 8-sector image of 512-byte sectors. Every drive opened through the opener is a
// RecordingBackend over a MemoryBackend on that one shared image, so a test can check both the
// resulting bytes and the raw writes that produced them.
class DeviceIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = std::make_shared<MemImage>();
    image_->bytes.resize(8 * 512);
    // Adjacent bytes differ by 7 (modulo 256), so a byte the device wrongly rewrites or shifts
    // shows up against the copy taken before the write.
    for (size_t i = 0; i < image_->bytes.size(); ++i) image_->bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    log_ = std::make_shared<WriteLog>();
    // These copies of the shared pointers are captured by value, so every backend the opener makes
    // shares the fixture's image and log.
    auto image = image_;
    auto log = log_;
    // The drive number argument is ignored: whatever drive is opened while this opener is set, it
    // lands on the same image.
    SorvDevSetOpener([image, log](int) -> std::unique_ptr<DevBackend> {
      return std::make_unique<RecordingBackend>(std::make_unique<MemoryBackend>(image), log);
    });
    SorvMutexInit(&mutex_, "dev0");
    handle_ = SorvDevOpen(0);
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override {
    SorvDevClose(handle_);
    // Removes the opener installed in SetUp once the handle is closed.
    SorvDevSetOpener(nullptr);
  }
  std::shared_ptr<MemImage> image_;
  std::shared_ptr<WriteLog> log_;
  SorvMutex_t mutex_;
  int handle_ = -1;
};

// The 52 bytes start 40 bytes before the end of sector 0, so 40 land in sector 0 and 12 in sector
// 1. Both sectors are rewritten whole: two raw writes of 512 bytes at offsets 0 and 512. Every
// byte outside [472, 524) must keep its old value.
TEST_F(DeviceIoTest, WriteAcrossSectorEndRewritesBothSectors) {
  uint8_t data[52];
  for (int i = 0; i < 52; ++i) data[i] = static_cast<uint8_t>(0xC0 + i);
  const uint64_t addr = 512 - 40;
  auto before = image_->bytes;
  EXPECT_EQ(52, SorvDevWrite(&mutex_, handle_, addr, data, 52));
  ASSERT_EQ(2u, log_->records.size());
  EXPECT_EQ(0u, log_->records[0].offset);
  EXPECT_EQ(512u, log_->records[0].data.size());
  EXPECT_EQ(512u, log_->records[1].offset);
  EXPECT_EQ(512u, log_->records[1].data.size());
  for (size_t i = 0; i < before.size(); ++i) {
    const bool inside = i >= addr && i < addr + 52;
    EXPECT_EQ(inside ? data[i - addr] : before[i], image_->bytes[i]) << "byte " << i;
  }
}

// rawWrites is the number of backend writes expected. For example, {100, 1500} splits into a
// 412-byte head in sector 0, sectors 1 and 2 (1024 bytes) in one write, and a 64-byte tail in
// sector 3, which is 3 writes. {1000, 24} ends exactly on a boundary, so there is no tail.
TEST_F(DeviceIoTest, ReadsAndWritesAtAnyAlignment) {
  struct Case { uint64_t addr; size_t len; size_t rawWrites; };
  const Case cases[] = {
      {0, 512, 1},        // one whole sector
      {512, 1536, 1},     // whole sectors in one call
      {100, 10, 1},       // inside one sector
      {100, 1500, 3},     // head, middle, tail
      {1024, 700, 2},     // middle and tail
      {1000, 24, 1},      // head that ends on the boundary
      {2048, 0, 0},       // nothing
  };
  for (const Case& c : cases) {
    log_->records.clear();
    std::vector<uint8_t> data(c.len);
    // XOR with the address makes the bytes written differ from one case to the next.
    for (size_t i = 0; i < c.len; ++i) data[i] = static_cast<uint8_t>(i ^ c.addr);
    auto before = image_->bytes;
    EXPECT_EQ(static_cast<int64_t>(c.len), SorvDevWrite(&mutex_, handle_, c.addr, data.data(), c.len));
    EXPECT_EQ(c.rawWrites, log_->records.size()) << "addr " << c.addr;
    // ASSERT stops at the first wrong byte instead of reporting thousands of failures.
    for (size_t i = 0; i < before.size(); ++i) {
      const bool inside = i >= c.addr && i < c.addr + c.len;
      ASSERT_EQ(inside ? data[i - c.addr] : before[i], image_->bytes[i]) << c.addr << "+" << c.len << " @" << i;
    }
    // The 0xEE fill shows any byte the read leaves untouched.
    std::vector<uint8_t> back(c.len, 0xEE);
    EXPECT_EQ(static_cast<int64_t>(c.len), SorvDevRead(&mutex_, handle_, c.addr, back.data(), c.len));
    EXPECT_EQ(data, back);
  }
}

// The read starts at 3396 and would end at 4896, past the 4096-byte device. The whole 1500-byte
// buffer is zeroed, not just the part that could not be read.
TEST_F(DeviceIoTest, FailedReadZeroesTheWholeBuffer) {
  std::vector<uint8_t> buf(1500, 0xEE);
  // Beyond the device end: the tail sector cannot be read.
  EXPECT_EQ(-1, SorvDevRead(&mutex_, handle_, 8 * 512 - 700, buf.data(), buf.size()));
  EXPECT_EQ(std::vector<uint8_t>(1500, 0), buf);
  image_->failWrites = true;
  uint8_t one = 1;
  EXPECT_EQ(-1, SorvDevWrite(&mutex_, handle_, 3, &one, 1));
}

// With cutAfter at 1, the recorder lets one raw write through and refuses the rest. The second
// write and the sync both fail. Byte 2048 keeps its pattern value (2048 × 7 + 1, modulo 256, is
// 1), not the 9 from the buffer.
TEST_F(DeviceIoTest, RecorderCutsWritesAfterTheLimit) {
  log_->cutAfter = 1;
  uint8_t sector[512] = {9};
  EXPECT_EQ(512, SorvDevWrite(&mutex_, handle_, 1024, sector, 512));
  EXPECT_EQ(-1, SorvDevWrite(&mutex_, handle_, 2048, sector, 512));  // the power is gone
  EXPECT_FALSE(SorvDevSync(handle_));
  ASSERT_EQ(1u, log_->records.size());
  EXPECT_EQ(1024u, log_->records[0].offset);
  EXPECT_EQ(9, image_->bytes[1024]);
  EXPECT_NE(9, image_->bytes[2048]);
}

// Drive numbers 26 and -1 give -2. Opening the drive already held by handle_ gives -1. A handle
// that is not open has size 0.
TEST_F(DeviceIoTest, DriveNumbersAndExclusiveOpen) {
  EXPECT_EQ(-2, SorvDevOpen(26));
  EXPECT_EQ(-2, SorvDevOpen(-1));
  EXPECT_EQ(-1, SorvDevOpen(handle_));  // already open
  EXPECT_EQ(512u * 8, SorvDevSize(handle_));
  EXPECT_EQ(0u, SorvDevSize(25));  // not open
}

// Collects (event, value) pairs from the status callback; the third argument is ignored.
std::vector<std::pair<int, int>> g_events;
int RecordEvent(int event, int value, int) {
  g_events.emplace_back(event, value);
  return 0;
}

// Two failed reads followed by two good ones must yield exactly two events: SORV_FS_IO_ERROR with
// value 1 at the first failure and with value 0 at the first success after it. Repeats within a
// streak add nothing.
TEST(DeviceEventTest, IoErrorEventOncePerStreak) {
  MemCard card(4 * kMiB);
  ASSERT_EQ(0, card.MountAndFormat());
  g_events.clear();
  SorvFSStatusFunSet(RecordEvent, 7);
  SorvWork_t* wk = SorvWorkGet();
  uint8_t buf[16];
  card.image()->failReads = true;
  EXPECT_EQ(-1, SorvDevRead(&wk->wkDevMutex, wk->wkDevFD, 0, buf, sizeof buf));
  EXPECT_EQ(-1, SorvDevRead(&wk->wkDevMutex, wk->wkDevFD, 0, buf, sizeof buf));
  card.image()->failReads = false;
  EXPECT_EQ(16, SorvDevRead(&wk->wkDevMutex, wk->wkDevFD, 0, buf, sizeof buf));
  EXPECT_EQ(16, SorvDevRead(&wk->wkDevMutex, wk->wkDevFD, 0, buf, sizeof buf));
  // The callback is unregistered before the check, so later tests do not append to g_events.
  SorvFSStatusFunSet(nullptr, 0);
  const std::vector<std::pair<int, int>> want = {{SORV_FS_IO_ERROR, 1}, {SORV_FS_IO_ERROR, 0}};
  EXPECT_EQ(want, g_events);
}

// The empty field between the two colons stays in the list as an empty string, so each path keeps
// its position as its drive number.
TEST(DriveListTest, EnvironmentListKeepsPositions) {
  setenv("SORV_DRIVES", "/a.img::/dev/sdz", 1);
  const std::vector<std::string> want = {"/a.img", "", "/dev/sdz"};
  EXPECT_EQ(want, SorvDriveList());
  unsetenv("SORV_DRIVES");
}

// Builds a fake block-device directory. sdb is taken for removable=1 and mmcblk1 for type SD. sda
// is fixed, and loop0 is neither removable nor an SD card. mmcblk0 and mmcblk2 are both MMC and
// are rejected even when they report removable.
TEST(DriveListTest, ScanTakesRemovableDisksAndSdCardsOnly) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "sorv_sys_XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why the writable buffer of tmpl is passed.
  ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
  const fs::path root = tmpl;
  auto put = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text << "\n";
  };
  put("sdb/removable", "1");
  put("sda/removable", "0");      // fixed disk
  put("mmcblk1/removable", "0");
  put("mmcblk1/device/type", "SD");
  put("mmcblk0/removable", "0");
  put("mmcblk0/device/type", "MMC");  // internal eMMC
  put("mmcblk2/removable", "1");
  put("mmcblk2/device/type", "MMC");  // never, whatever it claims
  put("loop0/removable", "0");
  const std::vector<std::string> want = {"/dev/mmcblk1", "/dev/sdb"};
  EXPECT_EQ(want, SorvScanBlockDir(root.string(), "/dev"));
  fs::remove_all(root);
}

// While one FileBackend holds the image, a second Open of the same path returns null. A read that
// crosses the end fails outright instead of returning short. Once the first backend is reset,
// opening works again.
TEST(FileBackendTest, ImageIsExclusiveAndShortTransfersFail) {
  SparseCard card(1 * kMiB);
  auto first = FileBackend::Open(card.path());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, FileBackend::Open(card.path()));  // locked by the first
  EXPECT_FALSE(first->IsBlockDevice());
  EXPECT_EQ(1 * kMiB, first->Size());
  uint8_t buf[1024] = {1, 2, 3};
  EXPECT_TRUE(first->WriteAt(4096, buf, sizeof buf));
  uint8_t back[1024];
  EXPECT_TRUE(first->ReadAt(4096, back, sizeof back));
  EXPECT_EQ(0, memcmp(buf, back, sizeof buf));
  EXPECT_FALSE(first->ReadAt(kMiB - 512, back, sizeof back));  // crosses the end
  EXPECT_TRUE(first->Sync());
  EXPECT_EQ(nullptr, FileBackend::Open(card.path() + ".missing"));
  first.reset();
  EXPECT_NE(nullptr, FileBackend::Open(card.path()));
}

}  // namespace
}  // namespace tavrin
