// SummaryDigest: a summary list boiled down for the window's thread.
#include "client/messages/summary_digest.h"

#include <algorithm>

namespace tavrin {

SummaryDigest DigestSummaries(const LatestMsgTimes& latest, const std::vector<MessageSummary>& summaries) {
  SummaryDigest digest;
  digest.latest = latest;
  digest.marked = ApplySummaries(digest.latest, summaries);
  for (const MessageSummary& summary : summaries) {
    int64_t& time = digest.newestByCid[summary.cid];
    time = std::max(time, summary.time);
  }
  return digest;
}

}  // namespace tavrin
