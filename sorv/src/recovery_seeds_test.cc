// recovery_seeds_test.cc: the seed cards of the sorv_recovery fuzz target
// (made by the writer) come back as intended, and every seed and every
// crash the target found (kept beside them in regress/) runs through the
// target's routine in the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "card_builder.h"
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
