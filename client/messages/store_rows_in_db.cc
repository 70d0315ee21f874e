/*
 * Maps a batch insert's result to the storage worker's store codes: 0 when stored, a busy, full or
 * unwritable refusal read from the database's last failure, otherwise -1.
 */
#include "client/messages/store_rows_in_db.h"

#include "client/db/db.h"
#include "client/messages/message_storage_worker.h"

namespace tavrin {

int StoreRowsInDb(DB& db, const std::list<MsgInfoRecord>& rows) {
  if (db.InsertMsgInfoList(rows) == 0) return 0;
  switch (DB::LastFailure()) {
    case DB::Failure::kBusy:
      return MessageStorageWorker::kStoreBusy;
    case DB::Failure::kFull:
      return MessageStorageWorker::kStoreFull;
    case DB::Failure::kUnwritable:
      return MessageStorageWorker::kStoreUnwritable;
    default:
      return -1;
  }
}

}  // namespace tavrin
