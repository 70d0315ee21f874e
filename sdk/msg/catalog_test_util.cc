// Fixture loading and decoding for the catalogue tests.
#include "sdk/msg/catalog_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin::testing {

std::vector<std::vector<std::string>> LoadCatalogFixture(const std::string& file) {
  const char* root = std::getenv("TAVRIN_SOURCE_DIR");
  // The environment variable takes precedence over the compiled-in directory.
  std::string dir = root != nullptr ? std::string(root) + "/sdk/msg/testdata" : TAVRIN_MSG_TESTDATA;
  std::ifstream in(dir + "/" + file);
  // A missing file throws instead of yielding no rows, so a test cannot pass over an empty
  // fixture.
  if (!in) throw std::runtime_error("cannot open fixture " + dir + "/" + file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    // Extraction splits at runs of whitespace, so repeated spaces produce no empty words.
    for (std::string word; words >> word;) row.push_back(word);
    rows.push_back(row);
  }
  return rows;
}

msgpack::object_handle DecodeOne(const std::string& bytes) {
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  msgpack::object_handle handle;
  // These checks do not abort the test: the handle is returned even when decoding failed, and the
  // trailing-bytes check catches bytes that decode as a shorter value.
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject) << ToHex(bytes);
  EXPECT_EQ(unpacker.buffered(), 0u) << "trailing bytes after " << ToHex(bytes);
  return handle;
}

}  // namespace tavrin::testing
