// Test vectors of the encrypted envelope made by
// testdata/gen_envelope_vectors.py (Python's Blowfish, independent of ours):
// lines "kind name-or-key fields..." in hex, read into one list.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/msg/msg_codec_fixtures.h"

namespace tavrin::testing {

struct EnvelopeVector {
  std::string kind;  // "block", "envelope" or "rawenvelope"
  std::string name;  // empty for blocks
  std::string key, plain, wire;
};

inline std::vector<EnvelopeVector> LoadEnvelopeVectors() {
  std::ifstream file(std::string(TAVRIN_SIGNAL_TESTDATA) + "/envelope_vectors.txt");
  std::vector<EnvelopeVector> out;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    EnvelopeVector v;
    std::string key, plain, wire;
    fields >> v.kind;
    if (v.kind != "block") fields >> v.name;
    fields >> key >> plain >> wire;
    v.key = FromHex(key);
    v.plain = FromHex(plain);
    v.wire = FromHex(wire);
    out.push_back(std::move(v));
  }
  return out;
}

inline EnvelopeVector FindEnvelopeVector(const std::string& name) {
  for (EnvelopeVector& v : LoadEnvelopeVectors())
    if (v.name == name) return v;
  return {};
}

}  // namespace tavrin::testing
