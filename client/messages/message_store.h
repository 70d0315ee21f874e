// Message storage of the main window, free of window state: server message
// lists become MsgInfo rows, summaries raise the newest-time marks, and
// alarm pictures are fetched into picpath/<cid>/<time>/k.jpg. A cid that cannot be one path
// component is refused, so no server text names a place outside picpath.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "client/db/msg_info_record.h"
#include "client/messages/download_http_file.h"
#include "sdk/include/message_records.h"

namespace tavrin {

class DB;
class QztApi;

// The records of a message list, oldest first (equal times keep their
// received order). A push type of -1 is a system message: its text is the
// first picture name, stored as Content, and it names no account. The
// record's "first/second extra" texts and numbers are PushMessage's text1,
// text2, number1 and number2, in field order.
std::list<MsgInfoRecord> MessageRecords(std::vector<PushMessage> messages, const std::string& user);

// One doorbell caller as a MsgInfo row. `restricted` is the known device's
// flag; an unknown device stores an empty Text1.
MsgInfoRecord CallerRecord(const DoorBellCallerInfo& caller, const std::string& user, bool known,
                           bool restricted);

// The newest message times: system, cameras (categories 1-3), doorbells (4).
using LatestMsgTimes = std::array<int64_t, 3>;
// Raises `latest` with the summaries (category = MessageSummary::deviceType,
// source = cid) and returns which slots got newer messages. Once a slot
// still at 0 was seeded, the rest of the list only raises times.
std::array<bool, 3> ApplySummaries(LatestMsgTimes& latest, const std::vector<MessageSummary>& summaries);

struct AlarmPictureEntry {
  int64_t time = 0;
  std::array<std::string, 3> pictures;  // addresses; empty: none
};

struct AlarmPictureJob {
  std::string cid;
  std::string folder;  // picpath
  std::vector<AlarmPictureEntry> entries;
  bool refresh = false;  // tell the window when done
};

// Fetches every entry's pictures to folder/cid/time/{1,2,3}.jpg; an entry
// without addresses makes no folder, a picture already there is kept.
// Returns the number of failed downloads (a refused cid counts as none done).
int DownloadAlarmPictures(const AlarmPictureJob& job, const DownloadOptions& options = DownloadOptions());

}  // namespace tavrin
