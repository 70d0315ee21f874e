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

class Builder {
 public:
  // `limit` is the smaller of the bytes at hand and the value size cap: no
  // item may reach past it.
  Builder(const unsigned char* data, size_t limit, msgpack::zone& zone)
      : begin_(data), pos_(data), end_(data + limit), zone_(zone) {}

  size_t pos() const { return static_cast<size_t>(pos_ - begin_); }

  // Builds the item at pos_ into obj; `depth` containers are already open.
  // Inlined into the container loop: only containers recurse.
  [[gnu::always_inline]] bool Build(msgpack::object& obj, size_t depth) {
    if (pos_ == end_) return false;
    const unsigned b = *pos_;
    if (b <= 0x7f) {  // positive fixint, the commonest item
      Positive(obj, b);
      ++pos_;
      return true;
    }
    if (b >= 0xa0 && b <= 0xbf) return BuildRaw(obj, 1, b & 0x1f);  // fixstr
    const msg_wire::Lead lead = kLeads[b];
    if (lead.kind == msg_wire::kForbidden) return false;
    if (Left() < lead.headerBytes) return false;
    const uint64_t length = msg_wire::DeclaredLength(lead, pos_);
    switch (lead.kind) {
      case msg_wire::kScalar:
        BuildScalar(obj, pos_);
        pos_ += lead.headerBytes;
        return true;
      case msg_wire::kRaw:
        return BuildRaw(obj, lead.headerBytes, length);
      case msg_wire::kArray:
        return BuildArray(obj, lead.headerBytes, length, depth);
      case msg_wire::kMap:
        return BuildMap(obj, lead.headerBytes, length, depth);
      case msg_wire::kForbidden:
        break;
    }
    return false;
  }

 private:
  size_t Left() const { return static_cast<size_t>(end_ - pos_); }

  bool BuildRaw(msgpack::object& obj, size_t header, uint64_t length) {
    if (length > Left() - header) return false;
    obj.type = msgpack::type::STR;
    obj.via.str.size = static_cast<uint32_t>(length);
    obj.via.str.ptr = Copy(pos_ + header, length);
    pos_ += header + length;
    return true;
  }

  // Each element takes a byte at least: a count beyond the bytes left is
  // refused before anything is allocated for it.
  bool OpenContainer(size_t header, uint64_t elements, size_t depth) {
    if (depth == msg_wire::kMaxDepth || elements > Left() - header) return false;
    pos_ += header;
    return true;
  }

  [[gnu::noinline]] bool BuildArray(msgpack::object& obj, size_t header, uint64_t length,
                                    size_t depth) {
    if (!OpenContainer(header, length, depth)) return false;
    const auto count = static_cast<uint32_t>(length);
    obj.type = msgpack::type::ARRAY;
    obj.via.array.size = count;
    obj.via.array.ptr = count ? Allocate<msgpack::object>(count) : nullptr;
    msgpack::object* element = obj.via.array.ptr;
    for (uint32_t i = 0; i < count; ++i) {
      if (!Build(element[i], depth + 1)) return false;
    }
    return true;
  }

  [[gnu::noinline]] bool BuildMap(msgpack::object& obj, size_t header, uint64_t length,
                                  size_t depth) {
    if (!OpenContainer(header, 2 * length, depth)) return false;
    const auto count = static_cast<uint32_t>(length);
    obj.type = msgpack::type::MAP;
    obj.via.map.size = count;
    obj.via.map.ptr = count ? Allocate<msgpack::object_kv>(count) : nullptr;
    msgpack::object_kv* pair = obj.via.map.ptr;
    for (uint32_t i = 0; i < count; ++i) {
      if (!Build(pair[i].key, depth + 1) || !Build(pair[i].val, depth + 1)) return false;
    }
    return true;
  }

  template <class T>
  T* Allocate(uint32_t count) {
    return static_cast<T*>(zone_.allocate_align(sizeof(T) * count, alignof(T)));
  }

  const char* Copy(const unsigned char* bytes, uint64_t length) {
    if (length == 0) return "";
    char* copy = static_cast<char*>(zone_.allocate_no_align(length));
    std::memcpy(copy, bytes, length);
    return copy;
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

  const unsigned char* const begin_;
  const unsigned char* pos_;
  const unsigned char* const end_;
  msgpack::zone& zone_;
};

}  // namespace

size_t MsgBuildObject(const char* data, size_t size, size_t maxValueBytes,
                      msgpack::object_handle& out) {
  auto zone = std::make_unique<msgpack::zone>();
  Builder builder(reinterpret_cast<const unsigned char*>(data), std::min(size, maxValueBytes),
                  *zone);
  msgpack::object obj;
  if (!builder.Build(obj, 0)) return 0;
  out = msgpack::object_handle(obj, std::move(zone));
  return builder.pos();
}

}  // namespace tavrin
