// MsgTypeToText: message type to string-table id to text. The English texts
// here serve until the string table is installed through
// SetMsgTypeStringLookup.
#include "client/msg_type_text.h"

#include <atomic>

namespace tavrin {
namespace {

// One row per message type with a text of its own: its string-table id and the English text used
// while no string table is installed.
struct TypeText {
  int type;
  int id;
  const char* english;
};

// Returned for every type missing from kTable, such as 13, 14 or any negative type.
constexpr int kUnknownId = 323;

constexpr TypeText kTable[] = {
    {0, 323, "Unknown message."},
    {1, 311, "Find a new version."},
    {2, 345, "You have opened the motion detection. Device will informs you immediately when anything moves."},
    {3, 308, "New discovery"},
    {4, 346, "You have closed the motion detection."},
    {5, 313, "Battery capacity is low, please charge."},
    {6, 318, "A memory card has beed detected. A camera will record video only when it detects movements."},
    {7, 317, "No Micro SD"},
    {8, 347, "Device has been deleted."},
    {9, 312, "Device is added successfully."},
    {10, 348, "This device has been added."},
    {11, 314, "Shared to "},
    {12, 315, "Unshared."},
    {15, 321, "Answered."},
    {16, 322, "Not Answered."},
};

// Linear search by id; an id outside kTable gives an empty string.
std::string EnglishText(int id) {
  for (const auto& row : kTable)
    if (row.id == id) return row.english;
  return {};
}

// Atomic, so installing a lookup while another thread formats a text is no data race on the
// pointer.
std::atomic<StringLookup> g_lookup{&EnglishText};

}  // namespace

int MsgTypeStringId(int type) {
  for (const auto& row : kTable)
    if (row.type == type) return row.id;
  return kUnknownId;
}

StringLookup SetMsgTypeStringLookup(StringLookup lookup) {
  // nullptr falls back to EnglishText, so the stored pointer is never null when MsgTypeToText
  // calls it.
  return g_lookup.exchange(lookup ? lookup : &EnglishText);
}

void MsgTypeToText(int type, std::string& text) { text = g_lookup.load()(MsgTypeStringId(type)); }

}  // namespace tavrin
