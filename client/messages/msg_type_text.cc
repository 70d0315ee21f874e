// MsgTypeToText: message type to string-table id to text.
#include "client/messages/msg_type_text.h"

#include "ui/string_table.h"

namespace tavrin {
namespace {

// One row per type that has a text of its own.
struct TypeId {
  int type;
  int id;
};

// The fallback id for any type absent from kTable.
constexpr int kUnknownId = 323;

constexpr TypeId kTable[] = {
    {0, 323}, {1, 311}, {2, 345},  {3, 308},  {4, 346},  {5, 313},  {6, 318},  {7, 317},
    {8, 347}, {9, 312}, {10, 348}, {11, 314}, {12, 315}, {15, 321}, {16, 322},
};

}  // namespace

// A linear scan of the small table; the first row whose type matches gives the id.
int MsgTypeStringId(int type) {
  for (const auto& row : kTable)
    if (row.type == type) return row.id;
  return kUnknownId;
}

// No language id is passed, so the text follows the current UI language.
void MsgTypeToText(int type, std::string& text) { text = ui::LoadString(MsgTypeStringId(type)); }

}  // namespace tavrin
