// Stream splitting: values split across feeds, the size cap enforced from
// headers, errors final, and the same result however the bytes are chunked.
#include "sdk/msg/msg_stream_unpacker.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_raw_list.h"

namespace tavrin {
namespace {

// Pages of [block, block + bytes) that are resident; -1 when some of the
// range is not mapped.
long ResidentPages(const char* block, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  if (mincore(const_cast<char*>(block), bytes, resident.data()) != 0) return -1;
  return std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
}

// The receive buffer's blocks: what grew for one long list is resident only
// as written, and back with the system the moment it is freed, not left in
// an arena for the life of the process.
TEST(OwnMappingAllocatorTest, ALargeBlockIsResidentAsWrittenAndGivenBackWhenFreed) {
  OwnMappingAllocator<char> allocator;
  const size_t bytes = 8 * kOwnMappingFromBytes;
  char* block = allocator.allocate(bytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ResidentPages(block, bytes), 0);
  std::fill(block, block + bytes / 2, 'x');
  const long written = ResidentPages(block, bytes);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<long>(bytes / sysconf(_SC_PAGESIZE)));
  allocator.deallocate(block, bytes);
  EXPECT_EQ(ResidentPages(block, bytes), -1) << "unmapped, not kept";

  // Small blocks stay with the ordinary allocator (and are usable as such).
  std::vector<char, OwnMappingAllocator<char>> small(1000, 'y');
  small.resize(3 * kOwnMappingFromBytes, 'z');  // grows through both kinds
  EXPECT_EQ(small[999], 'y');
  EXPECT_EQ(small.back(), 'z');
}

// Under AddressSanitizer the receive buffer's large blocks come from the
// ordinary allocator, so that a read just past one's end is caught.
TEST(OwnMappingAllocatorDeathTest, AReadPastALargeBufferIsCaughtUnderAddressSanitizer) {
  if (!kAddressSanitizerBuild) GTEST_SKIP() << "not built with AddressSanitizer";
  MsgStreamUnpacker::Buffer buffer(kOwnMappingFromBytes + 1, 'x');
  EXPECT_DEATH(
      {
        const volatile char past = buffer.data()[buffer.size()];
        (void)past;
      },
      "heap-buffer-overflow");
}

using testing::CodecFixture;
using testing::CodecFixtures;
using testing::FromHex;
using testing::ToHex;
using testing::DecodeObject;

// What a stream decodes to: each object re-encoded as hex, then the final
// status ("need-more", "parse@offset" or "depth@offset").
std::vector<std::string> DecodeChunks(const std::string& bytes, const std::vector<size_t>& cuts,
                                      size_t cap = MsgStreamUnpacker::kMaxValueBytes) {
  MsgStreamUnpacker unpacker(cap);
  std::vector<std::string> out;
  msgpack::object_handle handle;
  auto drain = [&] {
    MsgDecodeStatus status;
    while ((status = unpacker.Next(handle)) == MsgDecodeStatus::kObject) {
      out.push_back(ToHex(PackMsgObject(handle.get())));
    }
    return status;
  };
  size_t from = 0;
  for (size_t cut : cuts) {
    unpacker.Feed(bytes.data() + from, cut - from);
    drain();
    from = cut;
  }
  unpacker.Feed(bytes.data() + from, bytes.size() - from);
  const MsgDecodeStatus status = drain();
  if (status == MsgDecodeStatus::kParseError) {
    out.push_back("parse@" + std::to_string(unpacker.errorOffset()));
  } else if (status == MsgDecodeStatus::kDepthError) {
    out.push_back("depth@" + std::to_string(unpacker.errorOffset()));
  } else {
    out.push_back("need-more");
  }
  return out;
}

// Back-to-back values from the reference set (the short ones), optionally
// followed by a tail.
std::string Stream(const std::string& tail) {
  std::string bytes;
  for (const auto& [name, value] : CodecFixtures()) {
    if (value.size() < 200) bytes += value;
  }
  return bytes + tail;
}

TEST(MsgStreamUnpacker, SameResultWhereverTheStreamIsSplit) {
  std::string deep;  // 33 nested arrays
  for (int i = 0; i < 33; ++i) deep += "\x91";
  deep += "\x01";
  const std::string tails[] = {
      "",                                     // ends cleanly
      FromHex("93 01 a0"),                    // ends inside a value
      FromHex("92 01 d9 01 41 93 01 a0 a0"),  // str8 inside a value, then more
      deep,
      FromHex("db 7fffffff 41"),              // a huge declared length
  };
  for (const std::string& tail : tails) {
    const std::string bytes = Stream(tail);
    const auto whole = DecodeChunks(bytes, {});
    ASSERT_GT(whole.size(), 20u);
    // Two chunks, split at every byte.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      ASSERT_EQ(DecodeChunks(bytes, {cut}), whole) << "split at " << cut;
    }
    // One byte at a time.
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < bytes.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(DecodeChunks(bytes, everyByte), whole);
  }
  // The error cases end with the expected error after every good object.
  EXPECT_EQ(DecodeChunks(Stream(tails[1]), {}).back(), "need-more");
  EXPECT_EQ(DecodeChunks(Stream(tails[2]), {}).back(),
            "parse@" + std::to_string(Stream("").size() + 2));
  EXPECT_EQ(DecodeChunks(Stream(tails[3]), {}).back(),
            "depth@" + std::to_string(Stream("").size() + 32));
}

TEST(MsgStreamUnpacker, LargeValuesAcrossManyFeeds) {
  std::string bytes;
  for (const char* name : {"str_65536", "array_65536", "login_req_21", "str_65535"}) {
    bytes += CodecFixture(name);
  }
  std::vector<size_t> cuts;
  for (size_t cut = 1000; cut < bytes.size(); cut += 1000) cuts.push_back(cut);
  const auto decoded = DecodeChunks(bytes, cuts);
  ASSERT_EQ(decoded.size(), 5u);
  EXPECT_EQ(decoded[0], ToHex(CodecFixture("str_65536")));
  EXPECT_EQ(decoded[1], ToHex(CodecFixture("array_65536")));
  EXPECT_EQ(decoded[3], ToHex(CodecFixture("str_65535")));
  EXPECT_EQ(decoded[4], "need-more");
}

// The buffer grows to hold a value of several MiB; once that value is
// returned it shrinks back, whether the value was taken as it completed or
// after more bytes had been fed behind it.
TEST(MsgStreamUnpacker, BufferShrinksOnceALargeValueIsReturned) {
  const std::string large = FromHex("db 00900000") + std::string(9 << 20, 'x');
  const std::string small = FromHex("93 02 a1 41 a0");
  for (const bool fedBehind : {false, true}) {
    SCOPED_TRACE(fedBehind ? "the next value fed before Next" : "Next as the value completes");
    MsgStreamUnpacker unpacker;
    msgpack::object_handle handle;
    constexpr size_t kPiece = 64 << 10;
    for (size_t at = 0; at < large.size(); at += kPiece)
      unpacker.Feed(large.data() + at, std::min(kPiece, large.size() - at));
    if (fedBehind) unpacker.Feed(small.data(), small.size());
    ASSERT_GE(unpacker.bufferCapacity(), large.size());
    ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
    EXPECT_EQ(handle.get().via.str.size, 9u << 20);
    EXPECT_LE(unpacker.bufferCapacity(), MsgStreamUnpacker::kKeptBufferBytes);
    if (!fedBehind) unpacker.Feed(small.data(), small.size());
    ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
    EXPECT_EQ(ToHex(PackMsgObject(handle.get())), ToHex(small));
    EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kNeedMore);
  }
}

// [1035, "", "", 0, "", [entries]], each entry ["abcdefgh", <its index>]:
// 15 bytes an entry.
std::string ListValue(uint32_t entries) {
  std::string out = FromHex("96 cd040b a0 a0 00 a0 dd");
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(entries >> shift));
  for (uint32_t i = 0; i < entries; ++i) {
    out += FromHex("92 a8") + "abcdefgh" + FromHex("ce");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(i >> shift));
  }
  return out;
}

// Feeds `bytes` whole (piece 0) or in pieces, calling Next after each feed
// as the connection does; returns the status of the first Next that is not
// kNeedMore.
MsgDecodeStatus FeedUntilValue(MsgStreamUnpacker& unpacker, const std::string& bytes, size_t piece,
                               msgpack::object_handle& handle) {
  if (piece == 0) piece = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    unpacker.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    const MsgDecodeStatus status = unpacker.Next(handle);
    if (status != MsgDecodeStatus::kNeedMore) return status;
  }
  return MsgDecodeStatus::kNeedMore;
}

// A large value keeps its long list as raw bytes only when asked to, and
// then only when the value passes 1 MiB; the raw list reads as the list,
// and the value built whole is the one received. The buffer is given back
// once the next value is asked for.
TEST(MsgStreamUnpacker, LargeValuesReturnTheirLongListsRawWhenAsked) {
  const std::string large = ListValue(100000);  // 1.5 MB
  const std::string medium = ListValue(30000);  // 0.45 MB
  const std::string small = FromHex("93 02 a1 41 a0");
  struct Case {
    const char* name;
    LargeLists lists;
    const std::string* value;
    size_t piece;
    bool raw;
  };
  const Case cases[] = {
      {"large, whole", LargeLists::kRaw, &large, 0, true},
      {"large, in 64 KiB reads", LargeLists::kRaw, &large, 64 << 10, true},
      {"large, in 1000-byte reads", LargeLists::kRaw, &large, 1000, true},
      {"under 1 MiB", LargeLists::kRaw, &medium, 0, false},
      {"large, lists built", LargeLists::kBuilt, &large, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgStreamUnpacker unpacker(MsgStreamUnpacker::kMaxValueBytes, OverCap::kFail, c.lists);
    msgpack::object_handle handle;
    ASSERT_EQ(FeedUntilValue(unpacker, *c.value, c.piece, handle), MsgDecodeStatus::kObject);
    EXPECT_EQ(unpacker.returnedRawLists(), c.raw);
    const msgpack::object& list = handle.get().via.array.ptr[5];
    EXPECT_EQ(IsMsgRawList(list), c.raw);
    if (c.raw) {
      MsgRawListReader reader(list);
      EXPECT_EQ(reader.size(), 100000u);
      uint32_t read = 0;
      for (const msgpack::object* entry = reader.Next(); entry; entry = reader.Next(), ++read) {
        if (read % 9973 != 0) continue;
        ASSERT_EQ(entry->type, msgpack::type::ARRAY);
        EXPECT_EQ(entry->via.array.ptr[1].via.u64, read);
      }
      EXPECT_EQ(read, 100000u);
      EXPECT_EQ(MsgRawListWireBytesAtLeast(list), 1 + 100000u * 11);  // the list, 3 items and 8 bytes each
      unpacker.BuildWhole(handle);
      EXPECT_FALSE(unpacker.returnedRawLists());
    }
    EXPECT_TRUE(PackMsgObject(handle.get()) == PackMsgObject(DecodeObject(*c.value).get()));
    unpacker.Feed(small.data(), small.size());
    ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
    EXPECT_FALSE(unpacker.returnedRawLists());
    EXPECT_EQ(ToHex(PackMsgObject(handle.get())), ToHex(small));
    EXPECT_LE(unpacker.bufferCapacity(), MsgStreamUnpacker::kKeptBufferBytes);
  }
}

// A fault deep inside a long list ends the stream at the same byte whether
// the list would have been returned raw or built.
TEST(MsgStreamUnpacker, FaultsInsideALongListAreFoundAsWhenBuilt) {
  const std::string good = ListValue(100000);
  const size_t at = 13 + 15 * 70000 + 1;  // the lead byte of entry 70,000's string
  std::string forbidden = good;
  forbidden[at] = static_cast<char>(0xc1);
  std::string deep = good;
  // Entry 70,000 becomes 33 nested one-element arrays around a 0.
  deep.replace(at - 1, 15, std::string(33, static_cast<char>(0x91)) + std::string(1, '\0'));
  struct Case {
    const char* name;
    const std::string* bytes;
    MsgDecodeStatus error;
  };
  const Case cases[] = {{"forbidden lead byte", &forbidden, MsgDecodeStatus::kParseError},
                        {"nested too deep", &deep, MsgDecodeStatus::kDepthError}};
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{0}, size_t{64 << 10}}) {
      SCOPED_TRACE(std::string(c.name) + (piece ? ", in pieces" : ", whole"));
      const std::string stream = FromHex("93 02 a1 41 a0") + *c.bytes;
      uint64_t offsets[2] = {};
      for (const LargeLists lists : {LargeLists::kBuilt, LargeLists::kRaw}) {
        MsgStreamUnpacker unpacker(MsgStreamUnpacker::kMaxValueBytes, OverCap::kFail, lists);
        msgpack::object_handle handle;
        const size_t step = piece ? piece : stream.size();
        int values = 0;
        MsgDecodeStatus status = MsgDecodeStatus::kNeedMore;
        for (size_t from = 0; from < stream.size(); from += step) {
          unpacker.Feed(stream.data() + from, std::min(step, stream.size() - from));
          while ((status = unpacker.Next(handle)) == MsgDecodeStatus::kObject) ++values;
        }
        EXPECT_EQ(values, 1);
        EXPECT_EQ(status, c.error);
        offsets[lists == LargeLists::kRaw] = unpacker.errorOffset();
      }
      EXPECT_EQ(offsets[0], offsets[1]);
      EXPECT_GE(offsets[0], 5u + at - 1);
    }
  }
}

TEST(MsgStreamUnpacker, CapCountsTheWholeValue) {
  // cap 16: a 16-byte value passes, 17 bytes fail at the item that crosses.
  const std::string fits = FromHex("92 ac 414141414141414141414141 01");     // 1+13+1 = 15
  const std::string exact = FromHex("92 ac 414141414141414141414141 cc 80");  // 16
  const std::string over = FromHex("92 ac 414141414141414141414141 cd 0100");  // 17
  EXPECT_EQ(DecodeChunks(fits, {}, 16).size(), 2u);
  EXPECT_EQ(DecodeChunks(exact, {}, 16).size(), 2u);
  EXPECT_EQ(DecodeChunks(over, {}, 16).back(), "parse@14");
  // The cap applies per value, not to the stream.
  EXPECT_EQ(DecodeChunks(exact + exact + exact, {}, 16).size(), 4u);
  // A raw declared just within the 1 MiB cap waits for its body.
  MsgStreamUnpacker unpacker;
  const std::string header = FromHex("db 000ffffb");
  unpacker.Feed(header.data(), header.size());
  msgpack::object_handle handle;
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kNeedMore);
  EXPECT_FALSE(unpacker.failed());
}

// Made to skip, an unpacker throws away a value over the cap as it arrives
// (a long raw body, a container of many items, nested or not) and returns
// the values around it, however the stream is split.
TEST(MsgStreamUnpacker, SkipsValuesOverTheCap) {
  const std::string before = FromHex("93 01 a0 a0");
  const std::string after = FromHex("93 02 a1 41 a0");
  struct Case {
    const char* name;
    std::string over;
  };
  const Case cases[] = {
      {"long string", FromHex("db 00000040") + std::string(64, 'x')},
      {"string nested in a list", FromHex("93 01 a0 92 01 da 0030") + std::string(48, 'y')},
      {"list of many items", FromHex("dc 0030") + std::string(48, '\x01')},
      {"map of many pairs", FromHex("de 0018") + std::string(48, '\x02')},
  };
  for (const Case& c : cases) {
    const std::string bytes = before + c.over + after + before;
    for (size_t piece : {bytes.size(), size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MsgStreamUnpacker unpacker(32, OverCap::kSkip);
      std::vector<std::string> out;
      msgpack::object_handle handle;
      size_t mostBuffered = 0;
      for (size_t at = 0; at < bytes.size(); at += piece) {
        unpacker.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        mostBuffered = std::max(mostBuffered, unpacker.buffered());
        while (unpacker.Next(handle) == MsgDecodeStatus::kObject) out.push_back(ToHex(PackMsgObject(handle.get())));
      }
      EXPECT_EQ(out, (std::vector<std::string>{ToHex(before), ToHex(after), ToHex(before)}));
      EXPECT_FALSE(unpacker.failed());
      EXPECT_EQ(unpacker.skippedValues(), 1u);
      EXPECT_EQ(unpacker.lastSkippedOffset(), before.size());
      if (piece < 8) EXPECT_LE(mostBuffered, 40u) << "a skipped value is never held whole";
    }
  }
  // What is refused outright still ends the stream.
  MsgStreamUnpacker unpacker(32, OverCap::kSkip);
  const std::string bad = FromHex("db 00000040");
  unpacker.Feed(bad.data(), bad.size());
  msgpack::object_handle handle;
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kNeedMore);
  const std::string body = std::string(64, 'x') + FromHex("c1");
  unpacker.Feed(body.data(), body.size());
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kParseError);
  EXPECT_EQ(unpacker.errorOffset(), 69u);
}

// A value whose objects would cost more than the object bound (a wire byte
// can become a 24-byte element or a 48-byte map pair) is skipped without
// being built, however it arrives; the stream stays in step. A long list left
// raw is bounded when it is built whole.
TEST(MsgStreamUnpacker, SkipsValuesTooCostlyToBuild) {
  const std::string before = FromHex("93 01 a0 a0");
  const std::string after = FromHex("93 02 a1 41 a0");
  auto count32 = [](const char* lead, uint32_t n) {
    std::string out = FromHex(lead);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
    return out;
  };
  constexpr uint32_t kPairsOver = msg_wire::kMaxObjectBytes / 48 + 1;
  constexpr uint32_t kPairsUnder = msg_wire::kMaxObjectBytes / 48 - 1000;
  constexpr uint32_t kItemsOver = msg_wire::kMaxObjectBytes / 24 + 1;
  std::string rows = count32("dd", 3000);  // 3,000 lists of 1,000: only their sum is over
  for (int i = 0; i < 3000; ++i) rows += FromHex("dc 03e8") + std::string(1000, '\0');
  struct Case {
    const char* name;
    std::string value;
    bool built;
  };
  const Case cases[] = {
      {"map in a message", FromHex("94 cd03e8 a0 a0") + count32("df", kPairsOver) + std::string(2 * kPairsOver, '\0'),
       false},
      {"map just within the bound", FromHex("94 cd03e8 a0 a0") + count32("df", kPairsUnder) +
                                        std::string(2 * kPairsUnder, '\0'), true},
      {"top-level list", count32("dd", kItemsOver) + std::string(kItemsOver, '\0'), false},
      {"many lists", rows, false},
      {"long list below the top", FromHex("94 cd03e8 a0 a0") + count32("dd", kItemsOver) +
                                      std::string(kItemsOver, '\0'), false},
  };
  for (const Case& c : cases) {
    for (const LargeLists lists : {LargeLists::kBuilt, LargeLists::kRaw}) {
      for (const size_t piece : {size_t{0}, size_t{64} << 10}) {
        if (c.built && (lists == LargeLists::kRaw || piece != 0)) continue;  // one build of 64 MiB is enough
        SCOPED_TRACE(std::string(c.name) + (lists == LargeLists::kRaw ? ", raw lists" : "") + ", pieces of " +
                     std::to_string(piece));
        const std::string bytes = before + c.value + after;
        MsgStreamUnpacker unpacker(MsgStreamUnpacker::kMaxValueBytes, OverCap::kFail, lists);
        std::vector<size_t> sizes;  // elements of each value returned
        msgpack::object_handle handle;
        const size_t step = piece == 0 ? bytes.size() : piece;
        for (size_t at = 0; at < bytes.size(); at += step) {
          unpacker.Feed(bytes.data() + at, std::min(step, bytes.size() - at));
          while (unpacker.Next(handle) == MsgDecodeStatus::kObject) {
            if (unpacker.returnedRawLists() && !unpacker.BuildWhole(handle)) continue;
            sizes.push_back(handle.get().via.array.size);
            unpacker.Recycle(handle);
          }
        }
        EXPECT_FALSE(unpacker.failed());
        if (c.built) {
          EXPECT_EQ(sizes, (std::vector<size_t>{3, 4, 3}));
          EXPECT_EQ(unpacker.skippedValues(), 0u);
          continue;
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{3, 3}));
        EXPECT_EQ(unpacker.skippedValues(), 1u);
        EXPECT_EQ(unpacker.lastSkippedOffset(), before.size());
        EXPECT_LE(unpacker.bufferCapacity(), MsgStreamUnpacker::kKeptBufferBytes);
      }
    }
  }
}

TEST(MsgStreamUnpacker, HugeDeclaredLengthFailsBeforeItsBodyIsBuffered) {
  MsgStreamUnpacker unpacker;
  const std::string header = FromHex("93 01 a0 db 40000000");
  unpacker.Feed(header.data(), header.size());
  // The body would follow in later reads; none of it is kept.
  const std::string body(1 << 16, 'x');
  unpacker.Feed(body.data(), body.size());
  msgpack::object_handle handle;
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kParseError);
  EXPECT_EQ(unpacker.errorOffset(), 3u);
  EXPECT_EQ(unpacker.buffered(), 0u);
}

TEST(MsgStreamUnpacker, ErrorsAreFinalButEarlierObjectsAreDelivered) {
  MsgStreamUnpacker unpacker;
  const std::string bytes = FromHex("93 01 a0 a0  c1  93 02 a0 a0");
  unpacker.Feed(bytes.data(), bytes.size());
  msgpack::object_handle handle;
  ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
  EXPECT_EQ(ToHex(PackMsgObject(handle.get())), "9301a0a0");
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kParseError);
  EXPECT_EQ(unpacker.errorOffset(), 4u);
  unpacker.Feed(bytes.data(), bytes.size());
  EXPECT_EQ(unpacker.Next(handle), MsgDecodeStatus::kParseError);
  EXPECT_EQ(unpacker.buffered(), 0u);
}

TEST(MsgStreamUnpacker, ObjectsOutliveLaterFeeds) {
  MsgStreamUnpacker unpacker;
  const std::string first = CodecFixture("header_2_caller_callee");
  unpacker.Feed(first.data(), first.size());
  msgpack::object_handle kept;
  ASSERT_EQ(unpacker.Next(kept), MsgDecodeStatus::kObject);
  // Enough further traffic to make the buffer compact and reallocate.
  const std::string more = CodecFixture("str_65536");
  for (int i = 0; i < 8; ++i) {
    unpacker.Feed(more.data(), more.size());
    msgpack::object_handle handle;
    ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
  }
  EXPECT_EQ(ToHex(PackMsgObject(kept.get())), ToHex(first));
  EXPECT_EQ(unpacker.buffered(), 0u);
}

// Memory handed back with Recycle is built over again: every value must come
// out whole whatever the sizes before it, and an object not handed back must
// stay untouched.
TEST(MsgStreamUnpacker, RecycledMemoryNeverLeaksIntoLaterObjects) {
  MsgStreamUnpacker unpacker;
  const std::string keptBytes = CodecFixture("header_2_caller_callee");
  unpacker.Feed(keptBytes.data(), keptBytes.size());
  msgpack::object_handle kept;
  ASSERT_EQ(unpacker.Next(kept), MsgDecodeStatus::kObject);
  // Small and large values in turn, so the kept zone grows, then serves
  // smaller values, then must grow again.
  std::vector<std::string> values;
  for (const auto& [name, value] : CodecFixtures()) values.push_back(value);
  std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::vector<std::string> order;
  for (size_t i = 0, j = values.size(); i < j; ++i) {
    order.push_back(values[--j]);
    order.push_back(values[i]);
  }
  msgpack::object_handle handle;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& value : order) {
      unpacker.Feed(value.data(), value.size());
      ASSERT_EQ(unpacker.Next(handle), MsgDecodeStatus::kObject);
      EXPECT_EQ(ToHex(PackMsgObject(handle.get())), ToHex(value));
      unpacker.Recycle(handle);
    }
  }
  EXPECT_EQ(ToHex(PackMsgObject(kept.get())), ToHex(keptBytes));
}

TEST(MsgStreamUnpacker, DeepestAllowedNestingDecodes) {
  EXPECT_EQ(DecodeChunks(CodecFixture("nested_32"), {}),
            (std::vector<std::string>{ToHex(CodecFixture("nested_32")), "need-more"}));
}

}  // namespace
}  // namespace tavrin
