// desc_links.h: keeps the copy of the table links each month, index and
// data cluster descriptor carries (tcdCAE, icdCAE, dcdCAE) in step with the
// table after a chain was cut or shortened.
#ifndef SORV_SRC_DESC_LINKS_H_
#define SORV_SRC_DESC_LINKS_H_

#include <cstdint>

namespace tavrin {

// Each copies the cluster's table entry into its descriptor when the
// descriptor is valid and differs; false on an I/O failure.
bool SorvTCDLinkSync(uint32_t t);
bool SorvICDLinkSync(uint32_t i);
bool SorvDCDLinkSync(uint32_t d);

}  // namespace tavrin

#endif  // SORV_SRC_DESC_LINKS_H_
