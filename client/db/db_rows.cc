// Row-to-record conversion for the two tables.
#include "client/db/db_rows.h"

#include "client/db/db_schema.h"
#include "client/db/record_text.h"
#include "client/db/sqlite_statement.h"

namespace tavrin {

using namespace db_schema;

namespace {

// Passed in place of a column's text for the fields a query does not select, so every text field
// goes through CopyRecordText whether it is read or not.
constexpr std::string_view kEmpty = "";

// Reads the column as 64 bits and narrows it with static_cast, so a stored value outside the
// int32_t range does not keep its value.
int32_t Int32(const SqliteStatement& st, int column) { return static_cast<int32_t>(st.ColumnInt64(column)); }

}  // namespace

// Columns are read at their positions in kMsgInfoColumns whatever `fields` is, so the statement
// must have each column it reads at that position. For example, kLookup reads Id through Synced,
// Title and Content and clears UserName and the Text, Value and Picture fields; kThroughUserName
// reads UserName and clears Title and Content.
void ReadMsgInfoRow(const SqliteStatement& st, MsgInfoFields fields, MsgInfoRecord& out) {
  out.Id = st.ColumnInt64(kMsgId);
  out.MsgSrc = Int32(st, kMsgSrc);
  out.MsgType = Int32(st, kMsgType);
  CopyRecordText(out.DevCid, st.ColumnText(kMsgDevCid));
  out.PushType = Int32(st, kMsgPushType);
  out.TimeStamp = st.ColumnInt64(kMsgTimeStamp);
  out.Deleted = Int32(st, kMsgDeleted);
  out.Answered = Int32(st, kMsgAnswered);
  out.Read = Int32(st, kMsgRead);
  out.Synced = Int32(st, kMsgSynced);
  // Only kLookup and kAll read Title and Content.
  const bool titled = fields == MsgInfoFields::kLookup || fields == MsgInfoFields::kAll;
  CopyRecordText(out.Title, titled ? st.ColumnText(kMsgTitle) : kEmpty);
  CopyRecordText(out.Content, titled ? st.ColumnText(kMsgContent) : kEmpty);
  // UserName is read only for kThroughUserName and kAll.
  if (fields == MsgInfoFields::kThroughSynced || fields == MsgInfoFields::kLookup) {
    CopyRecordText(out.UserName, kEmpty);
  } else {
    CopyRecordText(out.UserName, st.ColumnText(kMsgUserName));
  }
  if (fields != MsgInfoFields::kAll) {
    // The record comes uncleared: the fields this query does not select are
    // zeroed here, the texts with CopyRecordText as the read ones are.
    CopyRecordText(out.Text1, kEmpty);
    CopyRecordText(out.Text2, kEmpty);
    out.Value1 = 0;
    out.Value2 = 0;
    CopyRecordText(out.Picture1, kEmpty);
    CopyRecordText(out.Picture2, kEmpty);
    CopyRecordText(out.Picture3, kEmpty);
    return;
  }
  CopyRecordText(out.Text1, st.ColumnText(kMsgText1));
  CopyRecordText(out.Text2, st.ColumnText(kMsgText2));
  // Value1 keeps all 64 bits; Value2 is narrowed through Int32.
  out.Value1 = st.ColumnInt64(kMsgValue1);
  out.Value2 = Int32(st, kMsgValue2);
  CopyRecordText(out.Picture1, st.ColumnText(kMsgPicture1));
  CopyRecordText(out.Picture2, st.ColumnText(kMsgPicture2));
  CopyRecordText(out.Picture3, st.ColumnText(kMsgPicture3));
}

// Reads every DownVInfo column at its DownVInfoColumn position; only State is narrowed to 32 bits.
void ReadDownVInfoRow(const SqliteStatement& st, DownVInfoRecord& out) {
  out.Id = st.ColumnInt64(kDownId);
  CopyRecordText(out.DevCid, st.ColumnText(kDownDevCid));
  out.StartTime = st.ColumnInt64(kDownStartTime);
  out.EndTime = st.ColumnInt64(kDownEndTime);
  out.State = Int32(st, kDownState);
  CopyRecordText(out.FilePath, st.ColumnText(kDownFilePath));
  out.CreateTime = st.ColumnInt64(kDownCreateTime);
  out.FinishTime = st.ColumnInt64(kDownFinishTime);
}

}  // namespace tavrin
