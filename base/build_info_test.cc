/*
 * Checks that ClientVersion returns exactly the expected four-part version string.
 */
#include "base/build_info.h"

#include <gtest/gtest.h>

#include <string>

TEST(BuildInfo, ClientVersionIsDottedQuad) {
  EXPECT_EQ(std::string(tavrin::ClientVersion()), "1.4.0.7");
}
