/*
 * Lists the card's segments through ReadSdCard. After finding a channel and opening a scratch read
 * handle, it reads records one at a time into a reused scratch item. Each record of at least
 * kSdMinListedSize is copied into records without the scratch handle. The handle is closed once
 * the listing ends or closing is set.
 */
#include "client/sdcard/sd_record_list.h"

namespace tavrin {

SdListResult ListSdRecords(ReadSdCard& reader, const std::atomic<bool>& closing,
                           std::vector<SdRecordItem>* records) {
  if (!reader.FindChannel()) return SdListResult::kNoCard;
  SdRecordItem scratch;
  scratch.found = 255;
  scratch.handle = -1;
  reader.ResetListing();
  if (!reader.OpenSDDev(&scratch.handle)) return SdListResult::kOpenFailed;
  while (!closing.load() && reader.GetRecordList(&scratch)) {
    if (scratch.size >= kSdMinListedSize) {
      SdRecordItem copy = scratch;
      copy.handle = -1;  // the scratch handle is not the record's
      records->push_back(copy);
    }
  }
  if (scratch.handle != -1) reader.Close(scratch.handle);
  return SdListResult::kListed;
}

}  // namespace tavrin
