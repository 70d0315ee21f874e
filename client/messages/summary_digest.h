// SummaryDigest: what the window needs of a message summary list, made off
// the window's thread. The list is the whole account's (100,000 entries on a
// large one); the digest holds the newest times by kind, the kinds that got
// newer messages, and each device's newest message time: a few thousand
// entries at most.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/messages/message_store.h"
#include "sdk/include/qzt_api.h"

namespace tavrin {

struct SummaryDigest {
  LatestMsgTimes latest{0, 0, 0};
  std::array<bool, 3> marked{false, false, false};
  std::map<std::string, int64_t> newestByCid;
};

// `latest`: the newest times known before the list.
SummaryDigest DigestSummaries(const LatestMsgTimes& latest, const std::vector<MessageSummary>& summaries);

}  // namespace tavrin
