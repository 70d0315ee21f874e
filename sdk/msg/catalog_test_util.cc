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
  std::string dir = root != nullptr ? std::string(root) + "/sdk/msg/testdata" : TAVRIN_MSG_TESTDATA;
  std::ifstream in(dir + "/" + file);
  if (!in) throw std::runtime_error("cannot open fixture " + dir + "/" + file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    rows.push_back(row);
  }
  return rows;
}

std::string HexToBytes(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string BytesToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

msgpack::object_handle DecodeOne(const std::string& bytes) {
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  msgpack::object_handle handle;
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject) << BytesToHex(bytes);
  EXPECT_EQ(unpacker.buffered(), 0u) << "trailing bytes after " << BytesToHex(bytes);
  return handle;
}

}  // namespace tavrin::testing
