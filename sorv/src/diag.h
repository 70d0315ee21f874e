// diag.h: internals of the diagnostic exports that tests reach: the write
// record list the life statistics count.
#ifndef SORV_SRC_DIAG_H_
#define SORV_SRC_DIAG_H_

#include <cstdint>

namespace tavrin {

// Adds a write record (card location, length); the library itself records
// none.
void SorvLifeStatRecord(uint64_t location, uint32_t len);
void SorvLifeStatClear();

}  // namespace tavrin

#endif  // SORV_SRC_DIAG_H_
