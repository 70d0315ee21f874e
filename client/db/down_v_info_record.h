// DownVInfoRecord: the image of one row of the DownVInfo table (one history
// video download), fields in column order. Texts as in MsgInfoRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/db/msg_info_record.h"

namespace tavrin {

struct DownVInfoRecord {
  int64_t Id;  // AUTOINCREMENT: may pass 2^31 on a long-used store
  char DevCid[kRecordIdSize];
  int64_t StartTime;
  int64_t EndTime;
  int32_t State;  // a DownloadState value; stored as given
  char FilePath[kRecordTextSize];
  int64_t CreateTime;
  int64_t FinishTime;
};

using DownVInfoRows = std::vector<std::unique_ptr<DownVInfoRecord>>;

}  // namespace tavrin
