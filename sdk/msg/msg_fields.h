// Field lists: one declaration per message layout drives both packing and
// strict unpacking, so the element order lives in exactly one place.
//
// A record lists its fields, in wire order, in a static Fields() function
// returning MsgFields(member pointers...). A record derived from MsgHeader
// gets [msgId, caller, callee] in front automatically, so it lists only its
// payload. A nested entry (no header) lists all of its fields.
//
//   struct DevEntry {                       // an entry: [cid, netType, ports]
//     std::string cid;
//     int32_t netType = 0;
//     std::vector<uint16_t> ports;
//     static constexpr auto Fields() {
//       return MsgFields(&DevEntry::cid, &DevEntry::netType, &DevEntry::ports);
//     }
//   };
//
//   struct MsgDevListRsp : MsgHeader {      // [msgId, caller, callee, ret, devs]
//     MsgDevListRsp() : MsgHeader(1029) {}
//     int32_t ret = 0;
//     std::vector<DevEntry> devs;
//     static constexpr auto Fields() {
//       return MsgFields(&MsgDevListRsp::ret, &MsgDevListRsp::devs);
//     }
//   };
//
//   std::string bytes = PackMsg(rsp);                           // dc/9x array
//   MsgDevListRsp rsp = UnpackMsg<MsgDevListRsp>(handle.get()); // or MsgBadCast
//
// Field types: int8/16/32/64, uint8/16/32/64, bool, float, double,
// std::string (raw bytes), std::vector<T> of any of these, and entries (any
// class with Fields()). A derived layout can extend its base's list with
// MsgFieldsCat(Base::Fields(), MsgFields(&Derived::extra)). Members left out
// of Fields() are neither packed nor read. A header-only record derived from
// MsgHeader declares an empty list: `return MsgFields();`.
//
// Unpacking follows the wire's rules: the object must be an array; elements
// past the end of a shorter array leave their fields at the record's defaults;
// extra elements are ignored; any element of the wrong type or out of range
// throws MsgBadCast (a msgpack::type_error) and UnpackMsg returns nothing.
// What one conversion may cost is bounded (msg_conversion_budget.h), and a
// list whose length the protocol fixes (kMsgListBound) converts at most that
// many elements, the extras ignored like extra record elements.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/msg_conversion_budget.h"
#include "sdk/msg/msg_convert.h"
#include "sdk/msg/msg_header.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_raw_list.h"

namespace tavrin {

// A record's field list: its member pointers in wire order. A plain
// recursive holder rather than a std::tuple: every record's list is made in
// every unit that reads the record's header, and std::tuple's constrained
// constructors cost several times more to compile than the list itself.
template <class... Members>
struct MsgFieldList;

template <>
struct MsgFieldList<> {
  static constexpr uint32_t kCount = 0;
  template <class Fn>
  constexpr void ForEach(Fn&&) const {}
  template <class Fn>
  constexpr auto Apply(Fn&& fn) const {
    return fn();
  }
};

template <class First, class... Rest>
struct MsgFieldList<First, Rest...> {
  static constexpr uint32_t kCount = 1 + sizeof...(Rest);
  constexpr explicit MsgFieldList(First first_member, Rest... rest_members)
      : first(first_member), rest(rest_members...) {}
  // Calls fn(member) for every member, in order.
  template <class Fn>
  constexpr void ForEach(Fn&& fn) const {
    fn(first);
    rest.ForEach(fn);
  }
  // Returns fn(members...).
  template <class Fn>
  constexpr auto Apply(Fn&& fn) const {
    return rest.Apply([&](Rest... others) { return fn(first, others...); });
  }
  First first;
  MsgFieldList<Rest...> rest;
};

template <class... Members>
constexpr MsgFieldList<Members...> MsgFields(Members... members) {
  return MsgFieldList<Members...>(members...);
}

// `head`'s members followed by `tail`'s: a derived layout's list.
template <class... Head, class... Tail>
constexpr MsgFieldList<Head..., Tail...> MsgFieldsCat(const MsgFieldList<Head...>& head,
                                                      const MsgFieldList<Tail...>& tail) {
  return head.Apply([&](Head... first) {
    return tail.Apply([&](Tail... last) { return MsgFieldList<Head..., Tail...>(first..., last...); });
  });
}

// The most elements the protocol allows in a list of T; 0 for none. Headers
// that declare such an entry specialise it beside the entry.
template <class T>
inline constexpr uint32_t kMsgListBound = 0;

// A class with a field list (a message record or an entry).
template <class T>
concept MsgRecord = requires { T::Fields(); };

template <class T>
inline constexpr bool kMsgHasHeader = std::is_base_of_v<MsgHeader, T>;

namespace msg_internal {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
constexpr uint32_t ElementCount() {
  if constexpr (std::is_same_v<T, MsgHeader>) {
    return 3;
  } else {
    static_assert(MsgRecord<T>, "a record needs a static Fields() list");
    constexpr uint32_t own = decltype(T::Fields())::kCount;
    return own + (kMsgHasHeader<T> ? 3 : 0);
  }
}

// Calls fn(field) for every element of the record's layout, in wire order.
template <class T, class Rec, class Fn>
void ForEachField(Rec& record, Fn&& fn) {
  if constexpr (kMsgHasHeader<T>) {
    fn(record.msgId);
    fn(record.caller);
    fn(record.callee);
  }
  if constexpr (!std::is_same_v<T, MsgHeader>) {
    T::Fields().ForEach([&](auto member) { fn(record.*member); });
  }
}

}  // namespace msg_internal

// Packs one field value by its type.
template <class T>
void MsgPackField(MsgPacker& packer, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    packer.PackBool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    packer.PackInt(value);
  } else if constexpr (std::is_integral_v<T>) {
    packer.PackUint(value);
  } else if constexpr (std::is_same_v<T, float>) {
    packer.PackFloat(value);
  } else if constexpr (std::is_same_v<T, double>) {
    packer.PackDouble(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    packer.PackString(value);
  } else if constexpr (msg_internal::IsVector<T>::value) {
    packer.PackArray(static_cast<uint32_t>(value.size()));
    for (const auto& element : value) MsgPackField(packer, element);
  } else {
    constexpr uint32_t count = msg_internal::ElementCount<T>();
    packer.PackArray(count);
    msg_internal::ForEachField<T>(value, [&](const auto& field) { MsgPackField(packer, field); });
  }
}

template <class T>
void MsgConvertField(const msgpack::object& obj, T& out);

// A raw list converts as the list it stands for, one element built at a time.
template <class T>
void MsgConvertRawList(const msgpack::object& obj, T& out) {
  using Element = typename T::value_type;
  MsgRawListReader list(obj);
  uint32_t count = list.size();
  if constexpr (kMsgListBound<Element> != 0) {
    if (count > kMsgListBound<Element>) count = kMsgListBound<Element>;
  }
  MsgConversionBudget::Charge(static_cast<size_t>(count) * sizeof(Element));
  out.clear();
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) MsgConvertField(*list.Next(), out.emplace_back());
}

// Converts one received element into a field of type T (throws MsgBadCast).
template <class T>
void MsgConvertField(const msgpack::object& obj, T& out) {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    MsgConvert(obj, out);
  } else if constexpr (msg_internal::IsVector<T>::value) {
    using Element = typename T::value_type;
    if (IsMsgRawList(obj)) return MsgConvertRawList(obj, out);
    if (obj.type != msgpack::type::ARRAY) ThrowBadCast();
    uint32_t count = obj.via.array.size;
    if constexpr (kMsgListBound<Element> != 0) {
      if (count > kMsgListBound<Element>) count = kMsgListBound<Element>;
    }
    // Charged before anything is made, so an over-budget list costs nothing.
    MsgConversionBudget::Charge(static_cast<size_t>(count) * sizeof(Element));
    // Each element is constructed and filled while still in cache, rather
    // than all constructed first and filled in a second pass.
    out.clear();
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      MsgConvertField(obj.via.array.ptr[i], out.emplace_back());
    }
  } else {
    static_assert(MsgRecord<T> || std::is_same_v<T, MsgHeader>, "unsupported field type");
    if (obj.type != msgpack::type::ARRAY) ThrowBadCast();
    const msgpack::object* element = obj.via.array.ptr;
    uint32_t left = obj.via.array.size;
    if (left >= msg_internal::ElementCount<T>()) {
      // Every field present, the usual case: no count to keep per field.
      msg_internal::ForEachField<T>(out, [&](auto& field) { MsgConvertField(*element++, field); });
      return;
    }
    msg_internal::ForEachField<T>(out, [&](auto& field) {
      if (left == 0) return;
      MsgConvertField(*element++, field);
      --left;
    });
  }
}

// Packs a whole record (header first when it has one) into a byte string.
template <class T>
std::string PackMsg(const T& record) {
  MsgPacker packer;
  MsgPackField(packer, record);
  return packer.Take();
}

// Converts a received object into `record`, which holds the defaults for
// missing elements. On MsgBadCast the record may be partly filled.
template <class T>
void ConvertMsg(const msgpack::object& obj, T& record) {
  MsgConversionBudget budget(obj);
  MsgConvertField(obj, record);
}

// Returns `record` (which holds the defaults, e.g. the message id) filled
// from obj, or throws MsgBadCast: a caller never sees a half-filled record.
template <class T>
T UnpackMsg(const msgpack::object& obj, T record = T()) {
  MsgConversionBudget budget(obj);
  MsgConvertField(obj, record);
  return record;
}

}  // namespace tavrin
