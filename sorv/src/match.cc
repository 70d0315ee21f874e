// match.cc: validation and matching rules.
#include "match.h"

#include <cstring>

#include "disk_format.h"
#include "sorv_log.h"
#include "work.h"

namespace tavrin {

namespace {

constexpr const char* kFile = "SorvMatch";

// The length comes first: 0, or more than the maximum frame size set at mount, fails. A picture
// head then needs a picture frame and picture attribute bits, and any other head needs a stream
// frame type and stream bits. A refusal is logged once here with the head's fields.
bool HeadValid(const SorvFrameHead_t& h, bool picture) {
  bool ok = h.Len != 0 && h.Len <= SorvMaxFrameSize();
  if (ok) ok = picture ? SorvIsPictureFrame(h) : SorvFrameTypeValid(h.Type);
  if (ok) ok = SorvAttrValid(h.Attr, picture ? kDataTypePicture : kDataTypeStream);
  if (!ok)
    SorvLog(2, "%s[%d](pts=%" PRIu64 ", len=%d, attr=0x%x, type=%d): is invalid\n", kFile, __LINE__, h.PTS,
            static_cast<int>(h.Len), h.Attr, h.Type);
  return ok;
}

}  // namespace

bool SorvFrameTypeValid(uint8_t type) {
  if (type >= kFrameTypeKey && type <= kFrameTypeLastStream) return true;
  SorvLog(2, "%s[%d](Type=%d): is invalid\n", kFile, __LINE__, type);
  return false;
}

// attr must be non-zero and use only the bits of its data type. Any other data type allows the
// union of stream and picture bits.
bool SorvAttrValid(uint32_t attr, uint8_t dataType) {
  const uint32_t allowed = dataType == kDataTypeStream    ? kAttrStreamBits
                           : dataType == kDataTypePicture ? kAttrPictureBits
                                                          : kAttrStreamBits | kAttrPictureBits;
  if (attr != 0 && (attr & ~allowed) == 0) return true;
  SorvLog(2, "%s[%d](Attr=0x%x, DataType=%d): attr is invalid\n", kFile, __LINE__, attr, dataType);
  return false;
}

bool SorvFrameValid(const SorvFrameHead_t& head) { return HeadValid(head, false); }
bool SorvPicValid(const SorvFrameHead_t& head) { return HeadValid(head, true); }

// The channel mask must be non-empty and the time range not reversed. A stream or picture
// condition may not ask for the other type's attribute bits.
bool SorvCondValid(const SorvSearchCond_t& c) {
  if (c.scChanMask == 0 || c.scTimeRange.end < c.scTimeRange.start) return false;
  if (c.scDataType == kDataTypeStream && (c.scDataAttr & kAttrPictureBits) != 0) return false;
  if (c.scDataType == kDataTypePicture && (c.scDataAttr & kAttrStreamBits) != 0) return false;
  return true;
}

// A locked segment matches only a condition that also has kLockBit. Then at least one attribute
// bit must be shared, and the time ranges must overlap, with touching ends counting as overlap.
bool SorvSIEMatch(const SorvSearchCond_t& c, const SorvSIE_t& sie) {
  if (sie.sieMagic != kSieMagic || !SorvChanIn(c, sie.sieChanID)) return false;
  if (c.scDataType != kDataTypeAny && c.scDataType != sie.sieDataType) return false;
  if ((sie.sieDataAttr & kLockBit) && !(c.scDataAttr & kLockBit)) return false;
  if ((c.scDataAttr & sie.sieDataAttr) == 0) return false;
  return SorvOverlap(sie.sieTimeRange, c.scTimeRange);
}

// Data clusters with no frames never match. Attributes use SorvAttrPass, where a mask of kLockBit
// alone passes any attribute word, unlike the SIE rule.
bool SorvDCDMatch(const SorvSearchCond_t& c, const SorvDCD_t& dcd) {
  if (dcd.dcdMagic != kDcdMagic || dcd.dcdFrameCount == 0 || !SorvChanIn(c, dcd.dcdChanID)) return false;
  if (c.scDataType != kDataTypeAny && c.scDataType != dcd.dcdDataType) return false;
  return SorvAttrPass(c, dcd.dcdDataAttr) && SorvOverlap(dcd.dcdTimeRange, c.scTimeRange);
}

void SorvSegmentInfoFill(const SorvSIE_t& sie, const SorvSegmentPos_t& pos, SorvSegmentInfo_t* out) {
  out->siChanID = sie.sieChanID;
  out->siDataType = sie.sieDataType;
  out->siOverFlag = sie.sieOverFlag;
  out->siTimeRange = sie.sieTimeRange;
  out->siDataAttr = sie.sieDataAttr;
  out->siDataSize = sie.sieDataSize;
  out->siPos = pos;
}

// The mark lives in the SIE's reserved bytes, so setting it changes no named field.
uint64_t SorvSIEMarkGet(const SorvSIE_t& sie) { return GetU64(sie.sieReserved1); }
void SorvSIEMarkSet(SorvSIE_t* sie, uint64_t mark) { PutU64(sie->sieReserved1, mark); }

}  // namespace tavrin
