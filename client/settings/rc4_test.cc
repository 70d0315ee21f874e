// Tests of RC4 against published test vectors.
#include "client/settings/rc4.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

// Reads two hex digits at a time; a trailing odd digit is dropped.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  return out;
}

// A fresh state on each call restarts the keystream, as PasswordStore's Rc4 does.
std::string Crypt(const std::string& key, std::string data) {
  Rc4State state;
  EXPECT_EQ(Rc4Init(state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())), 0);
  Rc4Crypt(state, data.data(), static_cast<int>(data.size()));
  return data;
}

TEST(Rc4Test, MatchesPublishedVectors) {
  const struct {
    std::string key;
    std::string plain;
    std::string cipherHex;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
      // Keystream (zero plaintext) for the 40-bit and 128-bit keys of RFC 6229.
      {FromHex("0102030405"), std::string(32, '\0'),
       "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {FromHex("0102030405060708090a0b0c0d0e0f10"), std::string(16, '\0'), "9ac7cc9a609d1ef7b2932899cde41b97"},
  };
  // Each case runs both ways. RC4 only XORs, so enciphering the cipher text must give the plain
  // text back. With an all-zero plain text the expected output is the keystream itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipherHex);
    EXPECT_EQ(Crypt(c.key, c.plain), FromHex(c.cipherHex));
    EXPECT_EQ(Crypt(c.key, FromHex(c.cipherHex)), c.plain);
  }
}

TEST(Rc4Test, SplitCallsContinueTheKeystream) {
  const std::string key = "0123456789abcdefghij";  // 20 bytes, as the password key
  // The same 300 bytes split 7 and 293 across two calls must match one call. That holds only if i,
  // j and the permutation carry over in the state.
  const std::string whole = Crypt(key, std::string(300, 'p'));
  Rc4State state;
  Rc4Init(state, reinterpret_cast<const unsigned char*>(key.data()), 20);
  std::string parts(300, 'p');
  Rc4Crypt(state, parts.data(), 7);
  Rc4Crypt(state, parts.data() + 7, 293);
  EXPECT_EQ(parts, whole);
}

}  // namespace
}  // namespace tavrin
