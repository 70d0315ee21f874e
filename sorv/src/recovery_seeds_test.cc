// recovery_seeds_test.cc: the seed cards of the sorv_recovery fuzz target
// (made by the writer) come back as intended, and every seed and every
// crash the target found (kept beside them in regress/) runs through the
// target's routine in the sanitizer build.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "card_builder.h"
#include "card_walker.h"
#include "recovery_fuzz_body.h"
#include "test_card.h"

namespace tavrin {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(RecoverySeedsTest, WriterCardsComeBack) {
  struct Case {
    const char* file;
    int firstMount;
  };
  for (const Case& c : {Case{"writer_closed_card", 0}, Case{"writer_cut_recording", SORV_ERR_IMPROPER_SHUTDOWN},
                        Case{"writer_cut_recycling", SORV_ERR_IMPROPER_SHUTDOWN}}) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> seed = ReadFile(std::filesystem::path(SORV_RECOVERY_SEEDS) / c.file);
    ASSERT_FALSE(seed.empty());
    MemCard card(kRecoveryCardBytes);
    ApplyCardPatches(seed.data(), seed.size(), &card.bytes(), kRecoveryCardBytes);
    ASSERT_EQ(c.firstMount, card.Mount());
    if (c.firstMount != 0) {
      ASSERT_EQ(0, SorvRetrieval(0));
      ASSERT_EQ(0, card.Mount());
    }
    LogCapture log;
    ASSERT_EQ(0, SorvCheck());
    EXPECT_EQ(std::vector<std::string>{}, log.CheckFaults());
    EXPECT_GT(SorvUsedSize(), 0u);
  }
}

// The target's judgement of recording rests on the walker telling crossed
// chains apart: a chain through a freed cluster, a cluster reached twice.
TEST(RecoverySeedsTest, WalkerFlagsCrossedChains) {
  const std::vector<uint8_t> seed =
      ReadFile(std::filesystem::path(SORV_RECOVERY_SEEDS) / "writer_closed_card");
  std::vector<uint8_t> clean;
  ApplyCardPatches(seed.data(), seed.size(), &clean, kRecoveryCardBytes);
  const WalkResult sound = WalkCard(clean);
  ASSERT_TRUE(sound.ok) << sound.fault;
  EXPECT_FALSE(sound.crossed);
  auto u32 = [](std::vector<uint8_t>* img, uint64_t at) {
    uint32_t v;
    std::memcpy(&v, img->data() + at, 4);
    return v;
  };
  const uint64_t clusterBytes = uint64_t{u32(&clean, 12)} * 512;
  const uint32_t month = u32(&clean, 40);
  const uint64_t entry = clusterBytes + uint64_t{month} * 8;  // first table copy
  struct Case {
    const char* name;
    uint32_t prev, next;
  };
  for (const Case& c : {Case{"month cluster freed", 0, 0}, Case{"month chain back onto itself", u32(&clean, entry), month}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = clean;
    std::memcpy(img.data() + entry, &c.prev, 4);
    std::memcpy(img.data() + entry + 4, &c.next, 4);
    const WalkResult walk = WalkCard(img);
    EXPECT_FALSE(walk.ok);
    EXPECT_TRUE(walk.crossed) << walk.fault;
  }
}

TEST(RecoverySeedsTest, SeedsAndFoundCrashesRunClean) {
  int files = 0;
  for (const char* dir : {SORV_RECOVERY_SEEDS, SORV_RECOVERY_REGRESS}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::vector<uint8_t> input = ReadFile(e.path());
      EXPECT_TRUE(RecoveryFuzzOne(input.data(), input.size())) << e.path();
      ++files;
    }
  }
  EXPECT_GE(files, 3);
  SorvAppointDevNO(255);
}

}  // namespace
}  // namespace tavrin
