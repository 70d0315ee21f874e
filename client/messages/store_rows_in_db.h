// The storage worker's StoreRows over the client database: the rows in one
// transaction, a refusal told apart as busy, full or unwritable.
#pragma once

#include <list>

#include "client/db/msg_info_record.h"

namespace tavrin {

class DB;

// 0 when stored; MessageStorageWorker::kStoreBusy, kStoreFull or
// kStoreUnwritable when the store refused so (DB::LastFailureText() then
// says why); -1 for any other failure.
int StoreRowsInDb(DB& db, const std::list<MsgInfoRecord>& rows);

}  // namespace tavrin
