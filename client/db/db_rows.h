// Converting result rows, selected with the column lists of db_schema.h, into
// record images. Every 64-bit column is read as 64 bits; texts are cut to the
// record's field size on a UTF-8 boundary.
#pragma once

#include "client/db/down_v_info_record.h"
#include "client/db/msg_info_record.h"

namespace tavrin {

class SqliteStatement;

// Which MsgInfo columns a query hands back; the other fields stay zero.
enum class MsgInfoFields {
  kThroughSynced,    // Id .. Synced
  kThroughUserName,  // Id .. UserName
  kLookup,           // Id .. Synced, Title, Content
  kAll,
};

void ReadMsgInfoRow(const SqliteStatement& st, MsgInfoFields fields, MsgInfoRecord& out);
void ReadDownVInfoRow(const SqliteStatement& st, DownVInfoRecord& out);

}  // namespace tavrin
