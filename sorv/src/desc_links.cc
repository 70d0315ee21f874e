// desc_links.cc: descriptor links kept in step with the table.
#include "desc_links.h"

#include "cat.h"
#include "dcluster.h"
#include "disk_format.h"
#include "icluster.h"
#include "tcluster.h"

namespace tavrin {

namespace {

// Copies the entry into the links; true when they changed.
bool Take(const SorvCAE_t& e, uint32_t& prev, uint32_t& next) {
  // Returning false for equal links lets callers skip the descriptor write.
  if (prev == e.caePrev && next == e.caeNext) return false;
  prev = e.caePrev;
  next = e.caeNext;
  return true;
}

}  // namespace

bool SorvTCDLinkSync(uint32_t t) {
  SorvTCD_t r;
  SorvCAE_t e;
  if (!SorvTCDRead(t, &r) || !SorvCAERead(t, &e)) return false;
  uint32_t prev = r.tcdCAE[0], next = r.tcdCAE[1];
  // A descriptor lacking its magic, or whose links already match the table, counts as success with
  // nothing written. Only failed reads or a failed write give false.
  if (r.tcdMagic != kTcdMagic || !Take(e, prev, next)) return true;
  r.tcdCAE[0] = prev;
  r.tcdCAE[1] = next;
  return SorvTCDWrite(t, r);
}

bool SorvICDLinkSync(uint32_t i) {
  SorvICD_t r;
  SorvCAE_t e;
  if (!SorvICDRead(i, &r) || !SorvCAERead(i, &e)) return false;
  uint32_t prev = r.icdCAE[0], next = r.icdCAE[1];
  if (r.icdMagic != kIcdMagic || !Take(e, prev, next)) return true;
  r.icdCAE[0] = prev;
  r.icdCAE[1] = next;
  return SorvICDWrite(i, r);
}

bool SorvDCDLinkSync(uint32_t d) {
  SorvDCD_t r;
  SorvCAE_t e;
  if (!SorvDCDRead(d, &r) || !SorvCAERead(d, &e)) return false;
  uint32_t prev = r.dcdCAE[0], next = r.dcdCAE[1];
  if (r.dcdMagic != kDcdMagic || !Take(e, prev, next)) return true;
  r.dcdCAE[0] = prev;
  r.dcdCAE[1] = next;
  return SorvDCDWrite(d, r);
}

}  // namespace tavrin
