// Loads testdata/codec_fixtures.txt: lines "name hex[+count*byte]".
#include "sdk/msg/msg_codec_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin::testing {
namespace {

std::string FixturePath() {
  if (const char* root = std::getenv("TAVRIN_SOURCE_DIR")) {
    return std::string(root) + "/sdk/msg/testdata/codec_fixtures.txt";
  }
  return std::string(TAVRIN_MSG_TESTDATA) + "/codec_fixtures.txt";
}

// Expands the repeat form: "aa+3*00" gives the bytes aa 00 00 00.
std::string Decode(const std::string& text) {
  const size_t plus = text.find('+');
  std::string bytes = FromHex(text.substr(0, plus));
  if (plus != std::string::npos) {
    const size_t star = text.find('*', plus);
    const size_t count = std::stoul(text.substr(plus + 1, star - plus - 1));
    // Only the first byte of the repeat hex is repeated.
    bytes.append(count, FromHex(text.substr(star + 1))[0]);
  }
  return bytes;
}

}  // namespace

std::string FromHex(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  // The parity check runs after spaces are removed, so "93 cd 04" counts as six digits.
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex: " + hex);
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Hex digits of either case are accepted, and a pair that starts with a non-hex character
    // throws.
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Writes the high nibble first, in lowercase.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

msgpack::object_handle DecodeObject(const std::string& bytes) {
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  msgpack::object_handle handle;
  // Unlike DecodeOne, trailing bytes are not checked.
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
  return handle;
}

const std::vector<std::pair<std::string, std::string>>& CodecFixtures() {
  // The list is built on the first call and never freed, so the returned reference stays valid. A
  // missing file silently gives an empty list, and lines with fewer than two fields are skipped.
  static const auto* fixtures = [] {
    auto* list = new std::vector<std::pair<std::string, std::string>>;
    std::ifstream in(FixturePath());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name, text;
      if (fields >> name >> text) list->emplace_back(name, Decode(text));
    }
    return list;
  }();
  return *fixtures;
}

std::string CodecFixture(const std::string& name) {
  // A linear search; when names repeat, the first in file order wins.
  for (const auto& [n, bytes] : CodecFixtures()) {
    if (n == name) return bytes;
  }
  ADD_FAILURE() << "no fixture " << name << " in " << FixturePath();
  // After the non-fatal failure, the caller gets empty bytes.
  return {};
}

}  // namespace tavrin::testing
