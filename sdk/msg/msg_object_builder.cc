// Single-pass object builder; see msg_object_builder.h.
#include "sdk/msg/msg_object_builder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include <msgpack.hpp>

#include "sdk/msg/msg_wire_format.h"

namespace tavrin {
namespace {

using msg_wire::kLeads;

// Each step takes the position of an item and returns the position past it,
// or null when the bytes are refused. The position travels by value, so the
// element loops keep it in a register.
using Pos = const unsigned char*;

class Builder {
 public:
  // `end` is the smaller of the bytes at hand and the value size cap: no
  // item may reach past it.
  Builder(Pos end, msgpack::zone& zone, uint32_t rawListsOver)
      : end_(end), zone_(zone), rawListsOver_(rawListsOver) {}

  // Builds the item at p into obj; `depth` containers are already open.
  // Inlined into the element loops: only containers recurse.
  [[gnu::always_inline]] Pos Build(msgpack::object& obj, Pos p, size_t depth) {
    if (p == end_) return nullptr;
    const unsigned b = *p;
    if (b <= 0x7f) {  // positive fixint, the commonest item
      Positive(obj, b);
      return p + 1;
    }
    if (b >= 0xa0 && b <= 0xbf) return BuildRaw(obj, p, 1, b & 0x1f);  // fixstr
    const msg_wire::Lead lead = kLeads[b];
    if (lead.kind == msg_wire::kForbidden) return nullptr;
    if (Left(p) < lead.headerBytes) return nullptr;
    const uint64_t length = msg_wire::DeclaredLength(lead, p);
    switch (lead.kind) {
      case msg_wire::kScalar:
        BuildScalar(obj, p);
        return p + lead.headerBytes;
      case msg_wire::kRaw:
        return BuildRaw(obj, p, lead.headerBytes, length);
      case msg_wire::kArray:
        return BuildArray(obj, p, lead.headerBytes, length, depth);
      case msg_wire::kMap:
        return BuildMap(obj, p, lead.headerBytes, length, depth);
      case msg_wire::kForbidden:
        break;
    }
    return nullptr;
  }

 private:
  size_t Left(Pos p) const { return static_cast<size_t>(end_ - p); }

  Pos BuildRaw(msgpack::object& obj, Pos p, size_t header, uint64_t length) {
    if (length > Left(p) - header) return nullptr;
    obj.type = msgpack::type::STR;
    obj.via.str.size = static_cast<uint32_t>(length);
    obj.via.str.ptr = Copy(p + header, length);
    return p + header + length;
  }

  // Each element takes a byte at least: a count beyond the bytes left is
  // refused before anything is allocated for it.
  bool CanOpen(Pos p, size_t header, uint64_t elements, size_t depth) const {
    return depth < msg_wire::kMaxDepth && elements <= Left(p) - header;
  }

  [[gnu::noinline]] Pos BuildArray(msgpack::object& obj, Pos p, size_t header, uint64_t length,
                                   size_t depth) {
    if (!CanOpen(p, header, length, depth)) return nullptr;
    if (depth > 0 && length > rawListsOver_) return LeaveRaw(obj, p, header, length, depth);
    p += header;
    const auto count = static_cast<uint32_t>(length);
    if (!Affords<msgpack::object>(count)) return nullptr;
    obj.type = msgpack::type::ARRAY;
    obj.via.array.size = count;
    obj.via.array.ptr = count ? Allocate<msgpack::object>(count) : nullptr;
    msgpack::object* element = obj.via.array.ptr;
    for (uint32_t i = 0; i < count; ++i) {
      p = Build(element[i], p, depth + 1);
      if (!p) return nullptr;
    }
    return p;
  }

  [[gnu::noinline]] Pos BuildMap(msgpack::object& obj, Pos p, size_t header, uint64_t length,
                                 size_t depth) {
    if (!CanOpen(p, header, 2 * length, depth)) return nullptr;
    p += header;
    const auto count = static_cast<uint32_t>(length);
    if (!Affords<msgpack::object_kv>(count)) return nullptr;
    obj.type = msgpack::type::MAP;
    obj.via.map.size = count;
    obj.via.map.ptr = count ? Allocate<msgpack::object_kv>(count) : nullptr;
    msgpack::object_kv* pair = obj.via.map.ptr;
    for (uint32_t i = 0; i < count; ++i) {
      p = Build(pair[i].key, p, depth + 1);
      if (p) p = Build(pair[i].val, p, depth + 1);
      if (!p) return nullptr;
    }
    return p;
  }

  // A long list stays as its bytes, checked as Build would check them.
  Pos LeaveRaw(msgpack::object& obj, Pos p, size_t header, uint64_t length, size_t depth) {
    const Pos item = p;
    p += header;
    for (uint64_t i = 0; i < length && p; ++i) p = Check(p, depth + 1);
    if (!p) return nullptr;
    obj.type = msgpack::type::BIN;
    obj.via.bin.size = static_cast<uint32_t>(p - item);
    obj.via.bin.ptr = reinterpret_cast<const char*>(item);
    ++rawLists_;
    return p;
  }

  // Returns the position past the item at p, or null when Build would
  // refuse it; builds nothing.
  Pos Check(Pos p, size_t depth) const {
    if (p == end_) return nullptr;
    const msg_wire::Lead lead = kLeads[*p];
    if (lead.kind == msg_wire::kForbidden || Left(p) < lead.headerBytes) return nullptr;
    const uint64_t length = msg_wire::DeclaredLength(lead, p);
    switch (lead.kind) {
      case msg_wire::kScalar:
        return p + lead.headerBytes;
      case msg_wire::kRaw:
        return length > Left(p) - lead.headerBytes ? nullptr : p + lead.headerBytes + length;
      case msg_wire::kArray:
      case msg_wire::kMap: {
        const uint64_t elements = lead.kind == msg_wire::kMap ? 2 * length : length;
        if (!CanOpen(p, lead.headerBytes, elements, depth)) return nullptr;
        p += lead.headerBytes;
        for (uint64_t i = 0; i < elements && p; ++i) p = Check(p, depth + 1);
        return p;
      }
      case msg_wire::kForbidden:
        break;
    }
    return nullptr;
  }

  // Whether `count` more objects stay within the cost bound; counts them.
  // Strings are not charged: they cost what they take on the wire.
  template <class T>
  bool Affords(uint32_t count) {
    objectBytes_ += sizeof(T) * count;
    if (objectBytes_ <= msg_wire::kMaxObjectBytes) return true;
    overCost_ = true;
    return false;
  }

  template <class T>
  T* Allocate(uint32_t count) {
    used_ += sizeof(T) * count + alignof(T);
    return static_cast<T*>(zone_.allocate_align(sizeof(T) * count, alignof(T)));
  }

  const char* Copy(const unsigned char* bytes, uint64_t length) {
    if (length == 0) return "";
    used_ += length;
    char* copy = static_cast<char*>(zone_.allocate_no_align(length));
    if (length <= 16) {
      CopyShort(copy, bytes, length);
    } else {
      std::memcpy(copy, bytes, length);
    }
    return copy;
  }

  // Most strings on the wire are short: two overlapping fixed-size moves
  // cost less than a call to memcpy. n is 1 to 16.
  static void CopyShort(char* to, const unsigned char* from, size_t n) {
    if (n >= 8) return CopyTwo<uint64_t>(to, from, n);
    if (n >= 4) return CopyTwo<uint32_t>(to, from, n);
    if (n >= 2) return CopyTwo<uint16_t>(to, from, n);
    *to = static_cast<char>(*from);
  }

  // Copies n bytes, sizeof(U) <= n <= 2 * sizeof(U), as the first and the
  // last sizeof(U) bytes.
  template <class U>
  static void CopyTwo(char* to, const unsigned char* from, size_t n) {
    U head, tail;
    std::memcpy(&head, from, sizeof(U));
    std::memcpy(&tail, from + n - sizeof(U), sizeof(U));
    std::memcpy(to, &head, sizeof(U));
    std::memcpy(to + n - sizeof(U), &tail, sizeof(U));
  }

  // Same object types as msgpack-c gives: a signed form holding a
  // non-negative value is a positive integer; float 32 keeps its type.
  [[gnu::always_inline]] static void BuildScalar(msgpack::object& obj, const unsigned char* item) {
    const unsigned b = *item;
    if (b <= 0x7f) return Positive(obj, b);
    if (b >= 0xe0) return Signed(obj, static_cast<int8_t>(b));
    switch (b) {
      case 0xc0: obj.type = msgpack::type::NIL; return;
      case 0xc2: obj.type = msgpack::type::BOOLEAN; obj.via.boolean = false; return;
      case 0xc3: obj.type = msgpack::type::BOOLEAN; obj.via.boolean = true; return;
      case 0xca:
        obj.type = msgpack::type::FLOAT32;
        obj.via.f64 = std::bit_cast<float>(static_cast<uint32_t>(msg_wire::ReadBig(item + 1, 4)));
        return;
      case 0xcb:
        obj.type = msgpack::type::FLOAT64;
        obj.via.f64 = std::bit_cast<double>(msg_wire::ReadBig(item + 1, 8));
        return;
      case 0xcc: return Positive(obj, item[1]);
      case 0xcd: return Positive(obj, msg_wire::ReadBig(item + 1, 2));
      case 0xce: return Positive(obj, msg_wire::ReadBig(item + 1, 4));
      case 0xcf: return Positive(obj, msg_wire::ReadBig(item + 1, 8));
      case 0xd0: return Signed(obj, static_cast<int8_t>(item[1]));
      case 0xd1: return Signed(obj, static_cast<int16_t>(msg_wire::ReadBig(item + 1, 2)));
      case 0xd2: return Signed(obj, static_cast<int32_t>(msg_wire::ReadBig(item + 1, 4)));
      default: return Signed(obj, static_cast<int64_t>(msg_wire::ReadBig(item + 1, 8)));  // 0xd3
    }
  }

  static void Positive(msgpack::object& obj, uint64_t v) {
    obj.type = msgpack::type::POSITIVE_INTEGER;
    obj.via.u64 = v;
  }

  static void Signed(msgpack::object& obj, int64_t v) {
    if (v >= 0) return Positive(obj, static_cast<uint64_t>(v));
    obj.type = msgpack::type::NEGATIVE_INTEGER;
    obj.via.i64 = v;
  }

  const Pos end_;
  msgpack::zone& zone_;
  const uint32_t rawListsOver_;

 public:
  size_t used_ = 0;  // bytes asked of the zone, alignment slack included
  size_t rawLists_ = 0;
  size_t objectBytes_ = 0;  // of the arrays and maps built so far
  bool overCost_ = false;
};

}  // namespace

std::unique_ptr<msgpack::zone> MsgObjectArena::Take() {
  if (!spare_) {
    spareChunk_ = MSGPACK_ZONE_CHUNK_SIZE;
    return std::make_unique<msgpack::zone>();
  }
  return std::move(spare_);
}

void MsgObjectArena::Give(std::unique_ptr<msgpack::zone> zone) {
  if (!zone) return;
  if (used_ > spareChunk_ && used_ <= kMaxKeptBytes) {
    // Clearing keeps only the first chunk: start over with one that holds
    // the whole of a value this size.
    spareChunk_ = std::bit_ceil(used_);
    spare_ = std::make_unique<msgpack::zone>(spareChunk_);
    return;
  }
  zone->clear();
  spare_ = std::move(zone);
}

size_t MsgBuildObject(const char* data, size_t size, size_t maxValueBytes, MsgObjectArena& arena,
                      msgpack::object_handle& out, uint32_t rawListsOver, MsgBuildReport* report) {
  std::unique_ptr<msgpack::zone> zone = arena.Take();
  const auto* begin = reinterpret_cast<const unsigned char*>(data);
  Builder builder(begin + std::min(size, maxValueBytes), *zone, rawListsOver);
  msgpack::object obj;
  const Pos end = builder.Build(obj, begin, 0);
  arena.NoteUsed(builder.used_);
  if (report) *report = MsgBuildReport{end ? builder.rawLists_ : 0, builder.overCost_};
  if (!end) {
    arena.Give(std::move(zone));
    return 0;
  }
  out = msgpack::object_handle(obj, std::move(zone));
  return static_cast<size_t>(end - begin);
}

size_t MsgBuildObject(const char* data, size_t size, size_t maxValueBytes,
                      msgpack::object_handle& out) {
  MsgObjectArena arena;
  return MsgBuildObject(data, size, maxValueBytes, arena, out);
}

}  // namespace tavrin
