// dcluster.h: the data level of the card: each segment's DCT chain of
// D-clusters (payload from the start, FIEs from the descriptor sector
// down), and the placement of a writer's frames into its D-cluster.
#ifndef SORV_SRC_DCLUSTER_H_
#define SORV_SRC_DCLUSTER_H_

#include <cstdint>

#include "sorv.h"
#include "writer_record.h"

namespace tavrin {

// The page of the system's cache (and of most cards' writes): a write that
// covers a page only in part makes the system read the page first.
inline constexpr uint32_t kPageSize = 4096;
// How far below a new cluster's descriptor its first entries are prepared
// for (zeros written with the descriptor): the entries of 128 frames.
inline constexpr uint32_t kFieRoomBytes = 4096;

bool SorvDCDRead(uint32_t d, SorvDCD_t* out);
bool SorvDCDWrite(uint32_t d, const SorvDCD_t& dcd);
// A writer's first descriptor of a cluster just taken: its whole sector
// (the bytes after the record zero), with zeros in the sectors below it
// down to a page boundary at least kFieRoomBytes below. That gap holds
// nothing of the cluster's yet; with its pages written whole, neither this
// write nor the first entries' writes there need a read of the medium.
bool SorvDCDInitWrite(uint32_t d, const SorvDCD_t& dcd);
// A later descriptor of a cluster the writer began with SorvDCDInitWrite:
// the whole sector again, the record and zeros, so no read is needed to
// keep the rest of it.
bool SorvDCDSectorWrite(uint32_t d, const SorvDCD_t& dcd);
// FIE slots a D-cluster can hold below its descriptor.
uint32_t SorvFIESlots();
bool SorvFIERead(uint32_t d, uint32_t k, SorvFIE_t* out);
bool SorvFIEWrite(uint32_t d, uint32_t k, const SorvFIE_t& fie);
// Payload bytes at offset; the range must stay below the descriptor sector.
bool SorvDataWrite(uint32_t d, uint32_t offset, const void* buf, uint32_t len);
bool SorvDataRead(uint32_t d, uint32_t offset, void* buf, uint32_t len);
int64_t SorvDClusterNext(uint32_t d);
int64_t SorvDClusterLast(uint32_t d);
bool SorvDCTRecycle(uint32_t first, bool erase);

// True when a frame of len payload bytes fits the writer's current D-cluster.
bool SorvWCFrameFits(const SorvWorkCluster_t* wc, uint32_t len);
// offset: where the frame's bytes start in the cluster; -1 for the end of
// the bytes placed so far.
bool SorvWCFIEWrite(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, uint32_t prefixLen, int64_t offset = -1);
// Drops the cached entries (and their counts in the descriptors) of frames
// whose bytes are not on the card: a flush failed and the segment closes.
void SorvWCUnlandedDrop(SorvWorkCluster_t* wc);
bool SorvWCDCDUpdate(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, uint32_t prefixLen);
bool SorvWCDataWrite(SorvWorkCluster_t* wc, const SorvFrameHead_t& head, uint8_t* data, const uint8_t* prefix,
                     uint32_t prefixLen, int packetParam);
// Writes the cached entries, with the barrier that puts their payloads on
// the card first; `close` then closes the descriptor.
bool SorvWCFIECacheFlush(SorvWorkCluster_t* wc, bool close);
// Writes the closed descriptor of the cluster left last, if one waits; the
// caller has put a barrier behind what it must follow.
bool SorvWCPendingCloseWrite(SorvWorkCluster_t* wc);
// Writes the cached entries without a barrier: the caller has made sure
// their payloads are on the card.
bool SorvWCFIECacheWrite(SorvWorkCluster_t* wc);
bool SorvWCDataCacheFlush(SorvWorkCluster_t* wc);
// Switches to a new D-cluster (already linked behind the old one); false
// when its first descriptor could not be written.
bool SorvWCDClusterInit(SorvWorkCluster_t* wc, uint32_t d, uint64_t pts);

}  // namespace tavrin

#endif  // SORV_SRC_DCLUSTER_H_
