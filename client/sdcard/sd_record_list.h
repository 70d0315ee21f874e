// The export window's listing pass, without the window: every segment of
// the card in time order, leaving out those below kSdMinListedSize.
#pragma once

#include <atomic>
#include <vector>

#include "client/sdcard/read_sd_card.h"

namespace tavrin {

enum class SdListResult { kNoCard, kOpenFailed, kListed };

// Stops early when `closing` is set. The scratch read handle is closed.
SdListResult ListSdRecords(ReadSdCard& reader, const std::atomic<bool>& closing,
                           std::vector<SdRecordItem>* records);

}  // namespace tavrin
