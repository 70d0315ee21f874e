// Reference encodings made by python3-msgpack (testdata/gen_codec_fixtures.py),
// loaded for the codec tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <msgpack/object.hpp>

namespace tavrin::testing {

// All fixtures in file order as (name, bytes).
const std::vector<std::pair<std::string, std::string>>& CodecFixtures();

// The bytes of one fixture; fails the test when the name is unknown.
std::string CodecFixture(const std::string& name);

// "93 cd 04" style hex (spaces ignored) to bytes, and bytes to plain hex.
std::string FromHex(const std::string& hex);
std::string ToHex(const std::string& bytes);

// The first object of `bytes`, through the stream unpacker; fails the test
// when there is none.
msgpack::object_handle DecodeObject(const std::string& bytes);

}  // namespace tavrin::testing
