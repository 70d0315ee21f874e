/* sorv.h: public interface of Sorv, the library that reads, writes, checks
 * and formats the raw recording file system on a camera's SD card.
 * Records here are packed and little-endian on the card; only the functions
 * declared with SORV_API are exported from libsorv.so. */
#ifndef SORV_INCLUDE_SORV_H_
#define SORV_INCLUDE_SORV_H_

#include <stdint.h>

#if defined(SORV_BUILD)
#define SORV_API __attribute__((visibility("default")))
#else
#define SORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes shared by every export ---- */
#define SORV_OK 0
#define SORV_ERR_FAIL (-1)
#define SORV_ERR_PARAM (-2)
#define SORV_ERR_NO_SPACE (-3)
#define SORV_ERR_NO_DEVICE (-4)
#define SORV_ERR_BUSY (-7)
#define SORV_ERR_FORMATTING (-8)
#define SORV_ERR_WRITE (-9)
#define SORV_ERR_NO_MEMORY (-10)
#define SORV_ERR_READ (-11)
#define SORV_ERR_OPERATE_OPEN (-12)
#define SORV_ERR_LIST_OPEN (-13)
#define SORV_ERR_CHANNEL_BUSY (-14)
#define SORV_ERR_PTS (-15)
#define SORV_ERR_VERSION_OLD (-20)
#define SORV_ERR_VERSION_NEW (-21)
#define SORV_ERR_INVALID (-22)
#define SORV_ERR_READ_FSYS (-23)
#define SORV_ERR_IMPROPER_SHUTDOWN (-24)
#define SORV_ERR_NOT_INIT (-25)

/* ---- Status events (SorvFSStatusFun_t) and segment operations ---- */
#define SORV_FS_LOW_SPACE 1
#define SORV_FS_RECYCLE 2
#define SORV_FS_IO_ERROR 3
#define SORV_FS_ASSERT 4

#define SORV_OP_SEGMENT_OPEN 1
#define SORV_OP_SEGMENT_CLOSE 2
#define SORV_OP_PICTURE 3

/* Format version 0.0.2.0 as a number. */
#define SORV_VERSION 512u
#define SORV_MAX_CAT_COUNT 4
#define SORV_SECTOR_SIZE 512u
#define SORV_MIN_SEC_PER_CLUSTER 745u
#define SORV_TIE_SLOTS 744u

#define SORV_FORMAT_QUICK 1u
#define SORV_FORMAT_KEY_ERASE 2u
#define SORV_FORMAT_FULL_ERASE 3u

/* Microseconds since 1970-01-01 00:00:00 UTC. */
typedef uint64_t SorvTime_t;

#pragma pack(push, 1)

typedef struct SorvTRange_t {
  SorvTime_t start;
  SorvTime_t end;
} SorvTRange_t;

/* ---- On-disk records ---- */

/* Header at byte 0 of the card; the rest of sector 0 is zero. */
typedef struct SorvFSys_t {
  uint32_t fsMagic;
  uint8_t fsVersion[4];
  uint32_t fsBytesPerSec;
  uint32_t fsSecPerCluster;
  uint8_t fsMedia;
  uint8_t fsFormatType;
  uint8_t fsOSType;
  uint8_t fsCATNum;
  uint32_t fsCATFCluster[SORV_MAX_CAT_COUNT];
  uint32_t fsClusterCount;
  uint32_t fsTCTFCluster;
  uint32_t fsBBoxCluster;
  uint8_t fsReserved[8];
} SorvFSys_t;

/* One cluster allocation table entry. */
typedef struct SorvCAE_t {
  uint32_t caePrev;
  uint32_t caeNext;
} SorvCAE_t;

/* Time cluster descriptor: one T-cluster per month. */
typedef struct SorvTCD_t {
  uint32_t tcdMagic;
  uint64_t tcdFlag;
  uint8_t tcdYear;
  uint8_t tcdMonth;
  uint8_t tcdReserved1[2];
  uint32_t tcdTIERange[2];
  uint32_t tcdCAE[2];
  uint8_t tcdReserved2[8];
} SorvTCD_t;

/* Time index entry: one per hour slot. */
typedef struct SorvTIE_t {
  uint32_t tieMagic;
  uint64_t tieFlag;
  uint32_t tieICTFCluster;
  uint8_t tieReserved[8];
} SorvTIE_t;

/* Index cluster descriptor. */
typedef struct SorvICD_t {
  uint32_t icdMagic;
  uint64_t icdFlag;
  uint32_t icdSIECount;
  uint32_t icdCAE[2];
  uint8_t icdReserved[8];
} SorvICD_t;

/* Segment index entry: one per recorded segment. */
typedef struct SorvSIE_t {
  uint32_t sieMagic;
  uint64_t sieFlag;
  uint8_t sieChanID;
  uint8_t sieDataType;
  uint8_t sieOverFlag;
  uint8_t sieReserved;
  uint32_t sieDataAttr;
  uint32_t sieDCTFCluster;
  SorvTRange_t sieTimeRange;
  uint64_t sieDataSize;
  uint8_t sieReserved1[8];
} SorvSIE_t;

/* Data cluster descriptor. */
typedef struct SorvDCD_t {
  uint32_t dcdMagic;
  uint8_t dcdChanID;
  uint8_t dcdDataType;
  uint8_t dcdOverFlag;
  uint8_t dcdReserved;
  uint32_t dcdDataAttr;
  SorvTRange_t dcdTimeRange;
  uint32_t dcdDataSize;
  uint32_t dcdFrameCount;
  uint32_t dcdCAE[2];
  uint8_t dcdReserved1[8];
} SorvDCD_t;

/* Frame head: the first 24 bytes of a frame index entry. */
typedef struct SorvFrameHead_t {
  uint64_t PTS;
  uint32_t Len;
  uint32_t Attr;
  uint8_t Type;
  uint8_t Rsv[7];
} SorvFrameHead_t;

/* Frame index entry. */
typedef struct SorvFIE_t {
  SorvFrameHead_t fieFrameHead;
  uint32_t fieOffset;
  uint8_t fieChanID;
  uint8_t fieReserved[3];
} SorvFIE_t;

/* ---- Records exchanged with callers ---- */

typedef struct SorvConfig_t {
  uint32_t cfgKeepHours;
  uint32_t cfgLowSpaceMB;
  uint8_t cfgAutoRecycle;
  uint8_t cfgEraseOnRecycle;
  uint8_t cfgReserved[2];
} SorvConfig_t;

typedef struct SorvSearchCond_t {
  uint32_t scChanMask;
  uint8_t scReserved1[4];
  SorvTRange_t scTimeRange;
  uint32_t scDataAttr;
  uint8_t scDataType;
  uint8_t scReserved2[3];
} SorvSearchCond_t;

typedef struct SorvSegmentPos_t {
  uint32_t spTCluster;
  uint32_t spTIEIdx;
  uint32_t spICluster;
  uint32_t spSIEIdx;
} SorvSegmentPos_t;

typedef struct SorvSegmentInfo_t {
  uint8_t siChanID;
  uint8_t siDataType;
  uint8_t siOverFlag;
  uint8_t siReserved1[5];
  SorvTRange_t siTimeRange;
  uint32_t siDataAttr;
  uint8_t siReserved2[4];
  uint64_t siDataSize;
  SorvSegmentPos_t siPos;
} SorvSegmentInfo_t;

typedef struct SorvSegmentInfoEx_t {
  SorvSegmentInfo_t siInfo;
  uint64_t siMark;
} SorvSegmentInfoEx_t;

#pragma pack(pop)

#ifdef __cplusplus
#define SORV_STATIC_ASSERT static_assert
#else
#define SORV_STATIC_ASSERT _Static_assert
#endif
SORV_STATIC_ASSERT(sizeof(SorvTRange_t) == 16, "SorvTRange_t");
SORV_STATIC_ASSERT(sizeof(SorvFSys_t) == 56, "SorvFSys_t");
SORV_STATIC_ASSERT(sizeof(SorvCAE_t) == 8, "SorvCAE_t");
SORV_STATIC_ASSERT(sizeof(SorvTCD_t) == 40, "SorvTCD_t");
SORV_STATIC_ASSERT(sizeof(SorvTIE_t) == 24, "SorvTIE_t");
SORV_STATIC_ASSERT(sizeof(SorvICD_t) == 32, "SorvICD_t");
SORV_STATIC_ASSERT(sizeof(SorvSIE_t) == 56, "SorvSIE_t");
SORV_STATIC_ASSERT(sizeof(SorvDCD_t) == 52, "SorvDCD_t");
SORV_STATIC_ASSERT(sizeof(SorvFrameHead_t) == 24, "SorvFrameHead_t");
SORV_STATIC_ASSERT(sizeof(SorvFIE_t) == 32, "SorvFIE_t");
SORV_STATIC_ASSERT(sizeof(SorvConfig_t) == 12, "SorvConfig_t");
SORV_STATIC_ASSERT(sizeof(SorvSearchCond_t) == 32, "SorvSearchCond_t");
SORV_STATIC_ASSERT(sizeof(SorvSegmentPos_t) == 16, "SorvSegmentPos_t");
SORV_STATIC_ASSERT(sizeof(SorvSegmentInfo_t) == 56, "SorvSegmentInfo_t");
SORV_STATIC_ASSERT(sizeof(SorvSegmentInfoEx_t) == 64, "SorvSegmentInfoEx_t");
#undef SORV_STATIC_ASSERT

/* Status callback: event (SORV_FS_*), value, the caller's parameter. */
typedef int (*SorvFSStatusFun_t)(int event, int value, int param);
/* Segment operation callback: op (SORV_OP_*), the segment, the parameter. */
typedef int (*SorvFSOpStatusFun_t)(int op, SorvSegmentInfo_t* info, int param);

/* ---- Library state, drive choice, callbacks, cache sizes ---- */
SORV_API uint32_t SorvVersionGet(void);
SORV_API int SorvAppointDevNO(uint8_t devNO);
SORV_API int SorvFSStatusFunSet(SorvFSStatusFun_t fun, int param);
SORV_API int SorvFSOpStatusFunSet(SorvFSOpStatusFun_t fun, int param);
SORV_API int SorvCacheSet(uint32_t catEntries, uint32_t titSlots, uint32_t sitSlots);

/* ---- Debug switches and log output ---- */
SORV_API int SorvDbgSwitchGet(uint32_t words[6]);
SORV_API int SorvDbgSwitchSet(const uint32_t words[6]);
SORV_API int SorvDebugLevel(uint32_t level);
SORV_API uint32_t SorvDebugLevelGet(void);
SORV_API int SorvDebugFd(uint32_t fd);
SORV_API int SorvDebugMode(uint8_t mode);

/* ---- Format and sizes ---- */
SORV_API int SorvFormat(uint32_t type, uint32_t bytesPerSec, uint32_t secPerCluster,
                        uint64_t virtualSize);
SORV_API int SorvFormatStop(void);
SORV_API int SorvFormatProgressGet(void);
SORV_API uint64_t SorvFullSize(void);
SORV_API uint64_t SorvFreeSize(void);
SORV_API uint64_t SorvBadSize(void);
SORV_API uint64_t SorvUsedSize(void);
SORV_API int SorvFSStatusGet(void);

/* ---- Clock set back ---- */
SORV_API int SorvTimeChange(SorvTime_t t);

/* ---- Consistency check ---- */
SORV_API int SorvCheck(void);
SORV_API int SorvCheckStop(void);
SORV_API int SorvCheckProgressGet(void);

/* ---- Recovery after improper shutdown ---- */
SORV_API int SorvRetrieval(uint8_t mode);
SORV_API int SorvRetrievalStop(void);
SORV_API int SorvRetrievalProgressGet(void);

/* ---- Diagnostics and raw image export and import ---- */
SORV_API int SorvTest(void);
SORV_API int SorvLifeStatistics(void);
SORV_API int SorvDbgPrintData(uint32_t kind, uint32_t a, uint32_t b);
SORV_API int SorvDbgReadData(int kind, uint32_t a, uint32_t b, void* buf);
SORV_API int SorvDbgWriteData(int kind, uint32_t a, uint32_t b, const void* data);
SORV_API int SorvExportData(const char* path, uint64_t size);
SORV_API int SorvImportData(const char* path);
SORV_API int SorvExportDataStop(void);
SORV_API int SorvImportDataStop(void);
SORV_API int SorvExportDataProgressGet(void);
SORV_API int SorvImportDataProgressGet(void);

/* ---- Mount and unmount ---- */
SORV_API int SorvInitialize(SorvConfig_t* config);
SORV_API int SorvShutdown(uint8_t mode);

/* ---- Recording writer ---- */
/* The library no longer needs data; packetParam was given with that frame,
 * writerParam when the writer started. */
typedef int (*SorvReleaseCallbak_t)(uint8_t* data, int packetParam, int writerParam);
SORV_API int SorvWriteStart(uint32_t* handle, uint8_t chanID, uint32_t fieCacheFrames, uint32_t dataCacheFrames,
                            SorvReleaseCallbak_t releaseCB, int releaseParam);
SORV_API int SorvWrite(uint32_t handle, SorvFrameHead_t* head, uint8_t* data, uint8_t* prefix, uint32_t prefixLen,
                       int packetParam);
SORV_API int SorvWriteStop(uint32_t handle);
SORV_API int SorvWritePic(uint32_t chanID, SorvFrameHead_t* head, uint8_t* data);

/* ---- Storage policy ---- */
SORV_API int SorvStoragePolicySet(SorvConfig_t* policy);
SORV_API int SorvStoragePolicyGet(SorvConfig_t* policy);

/* ---- Read handles ---- */
/* Data-reload callback: handle, channel, end of the current data cluster, parameter. */
typedef int (*SorvDataReloadFun_t)(int handle, uint8_t chanID, uint64_t time, uint32_t param);
SORV_API int SorvOperateOpen(int* handle, SorvSearchCond_t* cond, uint32_t dataLen, uint32_t fieListNum);
SORV_API int SorvOperateOpenBySegment(int* handle, SorvSegmentPos_t* pos, uint32_t dataLen, uint32_t fieListNum);
SORV_API int SorvOperateClose(int handle);
SORV_API int SorvOperateSeek(int handle, int mode);
SORV_API int SorvOperateSeekByTime(int handle, uint64_t time);
SORV_API int SorvOperateReadHeadNext(int handle, uint32_t keyOnly, SorvFrameHead_t* head);
SORV_API int SorvOperateReadHeadPrev(int handle, uint32_t keyOnly, SorvFrameHead_t* head);
SORV_API int SorvOperateReadData(int handle, uint8_t* buf, uint32_t len, uint32_t offset);
/* Bytes [offset, offset + len) of the current frame where they lie in the
   handle's data cache, without a copy: for a handle opened with a dataLen of
   at least the frame's length (SORV_ERR_PARAM otherwise). They stay in place
   through the next data read on the handle and until the one after it
   begins, or the handle closes. */
SORV_API int SorvOperateReadDataView(int handle, const uint8_t** data, uint32_t len, uint32_t offset);
SORV_API int SorvOperateSearchNext(int handle, SorvSegmentInfo_t* info);
SORV_API int SorvOperateSearchPrev(int handle, SorvSegmentInfo_t* info);
SORV_API int SorvOperateSearchNextEx(int handle, SorvSegmentInfoEx_t* info);
SORV_API int SorvOperateSearchPrevEx(int handle, SorvSegmentInfoEx_t* info);
SORV_API int SorvDataReloadFunSet(SorvDataReloadFun_t fun, uint32_t param);

/* ---- Segment list search ---- */
SORV_API int SorvListSearchOpen(int* handle, int8_t level, uint32_t monthCluster, uint32_t hourSlot);
SORV_API int SorvListSearchNext(int handle, void* item);
SORV_API int SorvListSearchClose(int handle);

/* ---- Data and segment edits ---- */
SORV_API int SorvDataLock(uint8_t chan, uint8_t type, uint64_t start, uint64_t end);
SORV_API int SorvDataUnlock(uint8_t chan, uint8_t type, uint64_t start, uint64_t end);
SORV_API int SorvDataDelete(uint8_t chan, uint8_t type, uint64_t start, uint64_t end, uint8_t erase);
SORV_API int SorvDataMarkSet(uint8_t chan, uint8_t type, uint64_t start, uint64_t end, const uint64_t* mark);
SORV_API int SorvDataMarkGet(uint8_t chan, uint8_t type, uint64_t start, uint64_t end, uint64_t* mark);
SORV_API int SorvSegmentLock(SorvSegmentPos_t* pos);
SORV_API int SorvSegmentUnlock(SorvSegmentPos_t* pos);
SORV_API int SorvSegmentDelete(SorvSegmentPos_t* pos, uint8_t erase);
SORV_API int SorvSegmentMarkSet(SorvSegmentPos_t* pos, const uint64_t* mark);
SORV_API int SorvSegmentMarkGet(SorvSegmentPos_t* pos, uint64_t* mark);

#ifdef __cplusplus
}
#endif

#endif /* SORV_INCLUDE_SORV_H_ */
