/*
 * Turns server message lists and doorbell callers into zero-filled MsgInfoRecord rows, folds
 * message summaries into the newest-time marks, and downloads alarm pictures into per-device,
 * per-time folders. The record builders only fill fields and leave storage to the caller.
 * ApplySummaries updates the caller's LatestMsgTimes in place. DownloadAlarmPictures writes files
 * and logs, and returns only a failure count.
 */
#include "client/messages/message_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/db/record_text.h"
#include "client/common/server_text_path.h"
#include "sdk/include/qzt_api.h"

namespace tavrin {
namespace {

// Maps an empty text to "0", the form stored for an empty column; the result refers either to the
// argument or to a static, so it lives as long as the argument does.
const std::string& OrZero(const std::string& text) {
  static const std::string kZero = "0";
  return text.empty() ? kZero : text;
}

MsgInfoRecord ZeroRecord() {
  MsgInfoRecord record;
  // Every text starts empty and every number 0, so a field that no branch sets reads as empty
  // rather than "0".
  std::memset(&record, 0, sizeof record);
  return record;
}

}  // namespace

std::list<MsgInfoRecord> MessageRecords(std::vector<PushMessage> messages, const std::string& user) {
  // Sorts the by-value copy, so the caller's list is untouched; stable_sort keeps messages of one
  // time in their received order.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const PushMessage& a, const PushMessage& b) { return a.time < b.time; });
  std::list<MsgInfoRecord> records;
  for (const PushMessage& message : messages) {
    MsgInfoRecord record = ZeroRecord();
    const bool system = message.pushType == -1;
    record.MsgSrc = message.pushType == 4 ? kMsgSrcDoorbell : system ? kMsgSrcSystem : kMsgSrcCamera;
    record.MsgType = message.msgType;
    CopyRecordText(record.DevCid, message.cid);
    record.PushType = message.pushType;
    record.TimeStamp = message.time;
    const std::string first = message.pictures.empty() ? std::string() : message.pictures[0];
    // System records keep UserName, Text1, Text2 and Picture1 empty; only Content gets the first
    // picture.
    if (!system) {
      CopyRecordText(record.UserName, user);
      CopyRecordText(record.Text1, OrZero(message.text1));
      CopyRecordText(record.Text2, OrZero(message.text2));
      CopyRecordText(record.Picture1, first);
    } else {
      CopyRecordText(record.Content, first);
    }
    record.Value1 = message.number1;
    record.Value2 = message.number2;
    if (message.pictures.size() > 1) CopyRecordText(record.Picture2, message.pictures[1]);
    if (message.pictures.size() > 2) CopyRecordText(record.Picture3, message.pictures[2]);
    CopyRecordText(record.Title, OrZero(message.title));
    records.push_back(record);
  }
  return records;
}

MsgInfoRecord CallerRecord(const DoorBellCallerInfo& caller, const std::string& user, bool known,
                           bool restricted) {
  MsgInfoRecord record = ZeroRecord();
  record.MsgSrc = kMsgSrcDoorbell;
  record.MsgType = caller.answered ? kMsgTypeCallAnswered : kMsgTypeCallMissed;
  CopyRecordText(record.DevCid, OrZero(caller.cid));
  record.PushType = 4;
  record.TimeStamp = caller.time;
  record.Answered = caller.answered ? 1 : 0;
  record.Synced = 1;
  CopyRecordText(record.UserName, user);
  // An unknown device leaves Text1 empty instead of "0".
  if (known) CopyRecordText(record.Text1, restricted ? "1" : "0");
  CopyRecordText(record.Text2, "0");
  CopyRecordText(record.Picture1, OrZero(caller.picture));
  for (char* text : {record.Picture2, record.Picture3, record.Title, record.Content})
    CopyRecordText(text, kRecordTextSize, "0");
  return record;
}

std::array<bool, 3> ApplySummaries(LatestMsgTimes& latest, const std::vector<MessageSummary>& summaries) {
  std::array<bool, 3> marked{false, false, false};
  // One flag for all slots: once any slot is seeded from 0, later summaries only raise times and
  // mark nothing. E.g. {0,100,100} with system 50 then camera 200 gives {50,200,100} and no marks.
  bool seeded = false;
  for (const MessageSummary& summary : summaries) {
    int slot = -1;
    if (summary.cid == "system") slot = 0;
    else if (summary.deviceType >= 1 && summary.deviceType <= 3) slot = 1;
    else if (summary.deviceType == 4) slot = 2;
    if (slot < 0) continue;
    int64_t& newest = latest[static_cast<size_t>(slot)];
    if (newest == 0) {
      newest = summary.time;
      seeded = true;
    } else if (seeded) {
      newest = std::max(newest, summary.time);
    } else if (summary.time > newest) {
      newest = summary.time;
      marked[static_cast<size_t>(slot)] = true;
    }
  }
  return marked;
}

int DownloadAlarmPictures(const AlarmPictureJob& job, const DownloadOptions& options) {
  const std::string base = CidPath(job.folder, job.cid);
  // An empty base means CidPath refused the cid: nothing is fetched and 0 is returned.
  if (base.empty()) {
    LogError("alarm pictures: refused device id " + job.cid);
    return 0;
  }
  int failed = 0;
  for (const AlarmPictureEntry& entry : job.entries) {
    if (std::all_of(entry.pictures.begin(), entry.pictures.end(), [](const std::string& p) { return p.empty(); }))
      continue;
    const std::string folder = base + "/" + std::to_string(entry.time) + "/";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that cannot be made skips its entry without adding to the failure count.
    if (error) {
      LogError("alarm pictures: cannot create " + folder);
      continue;
    }
    for (size_t k = 0; k < entry.pictures.size(); ++k) {
      if (entry.pictures[k].empty()) continue;
      // Names follow the address index: an empty second address leaves no 2.jpg beside 1.jpg and
      // 3.jpg.
      const std::string name = std::to_string(k + 1);
      if (DownloadHttpFile(entry.pictures[k], folder + name + ".jpg", options) != 0) {
        LogError("Download " + name + " jpg error");
        ++failed;
      }
    }
  }
  LogInfo("alarm pictures of " + job.cid + " done");
  return failed;
}

}  // namespace tavrin
