// The envelope's cipher, padding and wire form against vectors made by an
// independent Blowfish (testdata/gen_envelope_vectors.py).
#include "sdk/signal/signal_envelope.h"

#include <gtest/gtest.h>

#include "sdk/signal/envelope_vectors.h"

namespace tavrin {
namespace {

using testing::EnvelopeVector;
using testing::FromHex;
using testing::LoadEnvelopeVectors;
using testing::ToHex;

msgpack::object_handle Decode(const std::string& bytes) { return testing::DecodeObject(bytes); }

TEST(SignalEnvelopeTest, VectorsLoad) {
  const std::vector<EnvelopeVector> vectors = LoadEnvelopeVectors();
  ASSERT_GE(vectors.size(), 10u);
  // The anchor vector, in the envelope's word order.
  EXPECT_EQ(ToHex(vectors[0].key), "fedcba9876543210");
  EXPECT_EQ(ToHex(vectors[0].plain), "67452301efcdab89");
  EXPECT_EQ(ToHex(vectors[0].wire), "0fabce0a8da2a0c6");
}

TEST(SignalEnvelopeTest, BlocksMatchTheIndependentCipherBothWays) {
  for (const EnvelopeVector& v : LoadEnvelopeVectors()) {
    if (v.kind != "block") continue;
    SCOPED_TRACE(ToHex(v.key) + " " + ToHex(v.plain));
    const auto cipher = EnvelopeCipher::Create(v.key);
    ASSERT_NE(cipher, nullptr);
    std::string data = v.plain;
    cipher->Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    EXPECT_EQ(ToHex(data), ToHex(v.wire));
    cipher->Decrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    EXPECT_EQ(ToHex(data), ToHex(v.plain));
  }
}

// Built envelopes are byte for byte the independent ones (padding of 1 to 7
// bytes and a full block), and open to the messages inside.
TEST(SignalEnvelopeTest, EnvelopesRoundTripAgainstTheVectors) {
  int checked = 0;
  for (const EnvelopeVector& v : LoadEnvelopeVectors()) {
    if (v.kind != "envelope") continue;
    SCOPED_TRACE(v.name);
    const auto cipher = EnvelopeCipher::Create(v.key);
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(ToHex(BuildSignalEnvelope(v.plain, *cipher)), ToHex(v.wire));
    EXPECT_EQ(ToHex(OpenSignalEnvelope(Decode(v.wire).get(), *cipher)), ToHex(v.plain));
    ++checked;
  }
  EXPECT_EQ(checked, 4);
}

// Trailing bytes that are not padding (a count over 8, or not all equal to
// the count) stay with the plain text; so does everything under a wrong key.
TEST(SignalEnvelopeTest, WhatIsNotPaddingIsKept) {
  for (const EnvelopeVector& v : LoadEnvelopeVectors()) {
    if (v.kind != "rawenvelope") continue;
    SCOPED_TRACE(v.name);
    const auto cipher = EnvelopeCipher::Create(v.key);
    EXPECT_EQ(ToHex(OpenSignalEnvelope(Decode(v.wire).get(), *cipher)), ToHex(v.plain));
  }
  const EnvelopeVector one = testing::FindEnvelopeVector("one");
  const auto wrongKey = EnvelopeCipher::Create(std::string(16, 'k'));
  EXPECT_NE(OpenSignalEnvelope(Decode(one.wire).get(), *wrongKey), one.plain);
}

TEST(SignalEnvelopeTest, MalformedEnvelopesAndKeysAreRefused) {
  const auto cipher = EnvelopeCipher::Create(std::string(8, 'k'));
  ASSERT_NE(cipher, nullptr);
  struct Case {
    const char* name;
    std::string wire;
  } const cases[] = {
      {"payload not whole blocks", FromHex("9500a0a0c2a5") + "12345"},
      {"payload not a string", FromHex("9500a0a0c201")},
      {"not an array", FromHex("a3") + "abc"},
      {"another message id", FromHex("9513a0a0c2a8") + "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(OpenSignalEnvelope(Decode(c.wire).get(), *cipher), msgpack::type_error);
  }
  EXPECT_EQ(EnvelopeCipher::Create(std::string(7, 'k')), nullptr);
  EXPECT_EQ(EnvelopeCipher::Create(std::string(57, 'k')), nullptr);
  EXPECT_NE(EnvelopeCipher::Create(std::string(56, 'k')), nullptr);
}

}  // namespace
}  // namespace tavrin
