// MsgInfoRecord: the image of one row of the MsgInfo table, fields in column
// order. Texts are zero-terminated UTF-8 cut to the array size less one on a
// character boundary (CopyRecordText); a zero-filled record is an empty row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

// Where a message came from (the MsgSrc column).
enum MsgSource : int32_t {
  kMsgSrcSystem = 0,
  kMsgSrcCamera = 1,
  kMsgSrcDoorbell = 2,
};

// Message types of a doorbell caller row: the same call is first stored as
// missed and turns answered once the caller list says so.
inline constexpr int32_t kMsgTypeCallAnswered = 15;
inline constexpr int32_t kMsgTypeCallMissed = 16;

// Doorbell call records (types 15 and 16) come from the caller list and are
// deleted by their own request; every other row is a message.
inline bool IsCallRecordType(int32_t type) { return type == kMsgTypeCallAnswered || type == kMsgTypeCallMissed; }
enum class MsgRowKinds { kAll, kMessages, kCallRecords };

inline constexpr size_t kRecordIdSize = 64;     // DevCid, UserName: 63 bytes
inline constexpr size_t kRecordTextSize = 260;  // every other text: 259 bytes

struct MsgInfoRecord {
  int64_t Id;  // AUTOINCREMENT: may pass 2^31 on a long-used store
  int32_t MsgSrc;
  int32_t MsgType;
  char DevCid[kRecordIdSize];
  int32_t PushType;
  int64_t TimeStamp;
  int32_t Deleted;
  int32_t Answered;
  int32_t Read;
  int32_t Synced;
  char UserName[kRecordIdSize];
  char Text1[kRecordTextSize];
  char Text2[kRecordTextSize];
  int64_t Value1;
  int32_t Value2;
  char Picture1[kRecordTextSize];
  char Picture2[kRecordTextSize];
  char Picture3[kRecordTextSize];
  char Title[kRecordTextSize];
  char Content[kRecordTextSize];
};

// Rows of a multi-row query, owned by the caller.
using MsgInfoRows = std::vector<std::unique_ptr<MsgInfoRecord>>;

}  // namespace tavrin
