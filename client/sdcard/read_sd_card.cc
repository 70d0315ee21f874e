#include "client/sdcard/read_sd_card.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "base/qzt_log.h"
#include "client/download/conversion_output.h"
#include "client/download/h264_nal_cutter.h"
#include "sdk/media/avi_writer.h"

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kUs = 1000000;
constexpr uint64_t kSearchEnd = 2147471999000000ull;  // 2038-01-18 23:59:59 UTC
constexpr uint32_t kFieListEntries = 16;
// An export's read handle asks the card for this many bytes ahead of its
// walk (the clusters of a record that lie side by side on the card), so a
// card reader streams, and reads each cluster's payloads in one fill of a
// cluster's size; frame entries come in batches of this many, so most
// frames cost no read of their own.
constexpr uint32_t kExportReadBlock = 4u << 20;
constexpr uint32_t kExportFieBatch = 256;
constexpr int kFrameTries = 3;
constexpr int kIdleSeconds = 6;

SorvSearchCond_t ChannelZeroCondition() {
  SorvSearchCond_t cond{};
  cond.scChanMask = 1;
  cond.scTimeRange.start = 0;
  cond.scTimeRange.end = kSearchEnd;
  cond.scDataAttr = 1;
  cond.scDataType = 0;
  return cond;
}

std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The size as the listing's log line gives it.
std::string LogSizeText(uint64_t size) {
  if (size < 1024) return std::to_string(size) + " Bytes";
  if (size < (1u << 20)) return Printf("%.1f KBytes", static_cast<double>(size) / 1024);
  if (size < (1u << 30)) return Printf("%.1f MBytes", static_cast<double>(size) / (1u << 20));
  return Printf("%.1f GBytes", static_cast<double>(size) / (1u << 30));
}

std::string RecordLogText(uint64_t start, uint64_t end, uint64_t size) {
  SdLocalTime a, b;
  ReadSdCard::PtsToSystemTime(start, &a);
  ReadSdCard::PtsToSystemTime(end, &b);
  char text[96];
  std::snprintf(text, sizeof text, "\t-| %04d-%02d-%02d %02d:%02d:%02d-%02d:%02d:%02d ", a.year, a.month, a.day,
                a.hour, a.minute, a.second, b.hour, b.minute, b.second);
  return text + LogSizeText(size);
}

int64_t Seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

std::string SdSizeText(uint64_t size) {
  if (size < 1024) return std::to_string(size) + "byte";
  if (size < (1u << 20)) return Printf("%.2fK", static_cast<double>(size) / 1024);
  if (size < (1u << 30)) return Printf("%.2fM", static_cast<double>(size) / (1u << 20));
  return Printf("%.2fG", static_cast<double>(size) / (1u << 30));
}

void ReadSdCard::SetProgressSink(ProgressSink sink) {
  std::lock_guard<std::mutex> lock(cardLock_);
  progressSink_ = std::move(sink);
}

void ReadSdCard::SetWriterFactoryForTesting(std::function<std::unique_ptr<FileWriter>()> factory) {
  std::lock_guard<std::mutex> lock(cardLock_);
  writerFactory_ = std::move(factory);
}

void ReadSdCard::ResetListing() {
  std::lock_guard<std::mutex> lock(cardLock_);
  lastItem_.found = 255;
}

void ReadSdCard::ResetIfUnsetLocked(bool log) {
  if (lastItem_.found <= 25) return;
  if (log) QZT_LOG(0) << "ResetLastRecord...";
  lastItem_ = SdRecordItem{};
  lastItem_.handle = -1;
  lastSegment_ = SorvSegmentInfo_t{};
  lastSegment_.siChanID = 1;
}

bool ReadSdCard::FindChannel() {
  std::lock_guard<std::mutex> lock(cardLock_);
  return FindChannelLocked();
}

bool ReadSdCard::FindChannelLocked() {
  if (drive_.load() < kSdDriveCount) return true;
  // Every drive is tried; the last one that answers wins.
  bool found = false;
  for (uint8_t n = 0; n < kSdDriveCount; ++n) {
    SorvAppointDevNO(n);
    SorvConfig_t config{};
    const int r = SorvInitialize(&config);
    if (r == SORV_ERR_IMPROPER_SHUTDOWN) QZT_LOG(0) << "Improper shut down last time";
    if (r == SORV_OK || r == SORV_ERR_IMPROPER_SHUTDOWN) {
      drive_.store(n);
      found = true;
      QZT_LOG(0) << "Found Channel: " << static_cast<int>(n);
    }
  }
  return found;
}

bool ReadSdCard::OpenSDDev(int32_t* handle) {
  std::lock_guard<std::mutex> lock(cardLock_);
  return OpenSDDevLocked(handle);
}

bool ReadSdCard::OpenSDDevLocked(int32_t* handle) {
  if (handle == nullptr) return false;
  progress_.store(0);
  lastWriteError_.store(0);
  stop_.store(false);
  ResetIfUnsetLocked(false);
  if (!FindChannelLocked()) return false;
  SorvAppointDevNO(drive_.load());
  SorvConfig_t config{};
  int r = SorvInitialize(&config);
  if (r != SORV_OK && r != SORV_ERR_IMPROPER_SHUTDOWN) {
    QZT_LOG(1) << "Can't find the SD/TF card on PC,please make sure the SD/TF card is insert correctly! iRet " << r;
    return false;
  }
  if (r == SORV_ERR_IMPROPER_SHUTDOWN) {
    const int repaired = SorvRetrieval(0);
    SorvConfig_t again{};
    const int remounted = SorvInitialize(&again);
    QZT_LOG(0) << "Improper shut down: retrieval " << repaired << " initialize " << remounted;
  }
  SorvSearchCond_t cond = ChannelZeroCondition();
  int h = -1;
  r = SorvOperateOpen(&h, &cond, 0, kFieListEntries);
  *handle = r == SORV_OK ? h : -1;
  QZT_LOG(0) << "Open SD device  " << (r == SORV_OK ? "OK" : "False") << " pHandle " << *handle;
  return r == SORV_OK;
}

bool ReadSdCard::GetRecordList(SdRecordItem* item) {
  if (item == nullptr) {
    QZT_LOG(2) << "Null point!!!";
    return false;
  }
  std::lock_guard<std::mutex> lock(cardLock_);
  ResetIfUnsetLocked(true);
  if (!FindChannelLocked()) return false;
  const uint8_t drive = drive_.load();
  if (static_cast<uint32_t>(item->handle) > 26 || drive > 25) {
    QZT_LOG(1) << "Invalid handle,maybe the file system did not initialized! " << static_cast<int>(drive);
    return false;
  }
  QZT_LOG(0) << "Searching Channel: " << static_cast<int>(drive) << " StartTime: " << lastSegment_.siTimeRange.end;
  if (!SeekByTimeLocked(item->handle, lastSegment_.siTimeRange.end)) {
    QZT_LOG(0) << "GetRecordList->SeekByTime error,open device again.";
    OpenSDDevLocked(&item->handle);
    SeekByTimeLocked(item->handle, lastSegment_.siTimeRange.end);
  }
  const int r = SorvOperateSearchNext(item->handle, &lastSegment_);
  if (r == SORV_OK) {
    item->found = 1;
    item->start = lastSegment_.siTimeRange.start;
    item->end = lastSegment_.siTimeRange.end;
    item->size = lastSegment_.siDataSize;
    item->attr = lastSegment_.siDataAttr;
    item->pos = lastSegment_.siPos;
    lastSegment_.siChanID = 1;
    QZT_LOG(0) << RecordLogText(item->start, item->end, item->size);
    return true;
  }
  SorvOperateClose(item->handle);
  item->handle = -1;
  item->start = item->end = item->size = 0;
  QZT_LOG(0) << "Search nothing! return code:" << r;
  return false;
}

bool ReadSdCard::SeekByTime(int32_t handle, uint64_t time) {
  std::lock_guard<std::mutex> lock(cardLock_);
  return SeekByTimeLocked(handle, time);
}

bool ReadSdCard::SeekByTimeLocked(int32_t handle, uint64_t time) {
  if (handle == -1) {
    QZT_LOG(1) << "Invalid handle,maybe the file system did not initialized! uIsHandle: " << -1;
    return false;
  }
  return SorvOperateSeekByTime(handle, time) == SORV_OK;
}

bool ReadSdCard::ReadFrame(SdFrame* frame, bool* tooLong) { return ReadFrameTo(frame, nullptr, nullptr, tooLong); }

bool ReadSdCard::ReadFrameTo(SdFrame* frame, const uint8_t** view, H264NalCutter* buffers, bool* tooLong) {
  if (tooLong != nullptr) *tooLong = false;
  if (frame == nullptr || (frame->data == nullptr && buffers == nullptr)) {
    QZT_LOG(2) << "Null point!!!";
    return false;
  }
  if (frame->handle == -1) {
    QZT_LOG(1) << "Invalid handle,maybe the file system did not initialized! uIsHandle";
    return false;
  }
  int r = 0;
  for (int attempt = 1; attempt <= kFrameTries; ++attempt) {
    r = SorvOperateReadHeadNext(frame->handle, 0, &frame->head);
    if (r == SORV_OK) {
      // Len comes from the card: never read past the buffer.
      if (frame->head.Len > kSdFrameBufferSize) {
        QZT_LOG(1) << "Frame longer than the buffer skipped: FrameLen " << frame->head.Len << " FrameType "
                   << static_cast<int>(frame->head.Type);
        if (tooLong != nullptr) *tooLong = true;
        return false;
      }
      // In place in the handle's cache when it can be, else copied into the
      // frame's buffer (the cutter's next one, taken only when needed).
      if (view != nullptr && SorvOperateReadDataView(frame->handle, view, frame->head.Len, 0) == SORV_OK) return true;
      if (frame->data == nullptr) frame->data = buffers->FrameBuffer();
      if (frame->data == nullptr) {
        QZT_LOG(2) << "Covert2AVI: malloc failed!";
        return false;
      }
      r = SorvOperateReadData(frame->handle, frame->data, frame->head.Len, 0);
      if (r == SORV_OK) {
        if (view != nullptr) *view = frame->data;
        return true;
      }
      QZT_LOG(0) << "Read data  SorvOperateReadData False iRet " << r;
    }
    QZT_LOG(0) << "Read data try: " << attempt << " iRet " << r << "pHandle " << frame->handle << " FrameLen "
               << frame->head.Len << " FrameType " << static_cast<int>(frame->head.Type);
  }
  return false;
}

bool ReadSdCard::Close(int32_t handle) {
  stop_.store(true);
  std::lock_guard<std::mutex> lock(cardLock_);
  return SorvOperateClose(handle) == SORV_OK;
}

bool ReadSdCard::PtsToSystemTime(uint64_t time, SdLocalTime* out) {
  if (out == nullptr) return false;
  const time_t seconds = static_cast<time_t>(time / kUs);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->dayOfWeek = local.tm_wday;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  return true;
}

bool ReadSdCard::findAndSaveH264(H264NalCutter& cutter, FileWriter* writer, const uint8_t* data, int len) {
  if (writer == nullptr || data == nullptr || len <= 0) return data != nullptr || len == 0;
  const FrameScan& scan = cutter.Scan(data, static_cast<size_t>(len));
  if (scan.MarkersFrom(0) > 0) QZT_LOG(2) << "uH264Lost: " << 1;
  return cutter.CutScanned(*writer, 0);
}

bool ReadSdCard::WriteFrame(H264NalCutter& cutter, FileWriter& writer, const SdFrame& frame, const uint8_t* bytes,
                            size_t len) {
  // One pass over the frame finds the µ-law split, the markers and the
  // units. Bytes outside the frame buffer are a view into the read
  // handle's cache, which keeps them through the next frame's read.
  const FrameScan& scan = cutter.Scan(bytes, len, bytes != frame.data);
  size_t audioLen = 0;
  if (frame.head.Type == kSdAudioFrameType) {
    // µ-law bytes come first; only what follows a four-byte start code is
    // video (µ-law bytes may hold 00 00 01).
    const long code = scan.FirstFourByteCode();
    audioLen = code < 0 ? len : static_cast<size_t>(code);
    if (audioLen > 0) writer.WriteAudio(bytes, static_cast<int>(audioLen));
  }
  bool wrote = frame.head.Type == kSdAudioFrameType;
  if (audioLen < len) {
    if (scan.MarkersFrom(audioLen) > 0) QZT_LOG(2) << "uH264Lost: " << 1;
    if (cutter.CutScanned(writer, audioLen)) {
      wrote = true;
    } else {
      QZT_LOG(0) << "Covert2AVI:findAndSaveH264 == false,conversion.";
    }
  }
  return wrote;
}

bool ReadSdCard::findAndSaveH264Audio(FileWriter* writer, const uint8_t* data, int len) {
  if (data == nullptr) return false;
  if (writer == nullptr || len <= 0) return true;
  const long code = len > 3 ? FindStartCodeFrom(data, static_cast<size_t>(len), 0) : -1;
  const int audioLen = code < 0 ? len : static_cast<int>(code);
  if (audioLen > 0) writer->WriteAudio(data, audioLen);
  return true;
}

void ReadSdCard::PostProgress(int percent) {
  if (progressSink_) progressSink_(percent);
}

// One conversion's state, from its first frame read to its file in place.
struct ReadSdCard::Export {
  const SdRecordItem& record;
  const std::string& directory;
  H264NalCutter& cutter;
  SdFrame frame{};
  std::unique_ptr<FileWriter> writer{};
  ConversionOutput output{};
  bool started = false;
  bool failed = false;
  uint64_t total = 0;  // bytes of the frames read so far, at most the record's size
  int failures = 0;    // reads failed in a row
  int lastPosted = -1;
  Clock::time_point lastWrite = Clock::now();
};

bool ReadSdCard::Covert2AVI(std::string directory, SdRecordItem* record) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
  if (record == nullptr) {
    QZT_LOG(2) << "Null point!!!";
    return false;
  }
  std::lock_guard<std::mutex> lock(cardLock_);
  if (!ExportableLocked(*record)) return false;
  // Frames are cut in place: views into the read handle's cache, or read
  // into the cutter's two buffers in turn when the cache cannot hold them.
  H264NalCutter cutter;
  static_assert(H264NalCutter::kFrameBufferSize >= kSdFrameBufferSize);
  const auto began = Clock::now();
  QZT_LOG(0) << "Covert2AVI obj:" << record->start << "Size: " << record->size
             << "bytes startTime:" << static_cast<int64_t>(record->start / kUs);
  // This conversion's own read handle, opened and closed on this thread, so
  // a cancel from the UI never closes it under a read.
  int32_t handle = OpenExportHandleLocked();
  if (handle == -1) return false;
  struct HandleCloser {
    int32_t& handle;
    ~HandleCloser() {
      if (handle != -1) SorvOperateClose(handle);
    }
  } closer{handle};
  progress_.store(0);
  stop_.store(false);
  // A forward seek skips the frame at exactly the seek time; one
  // microsecond earlier keeps the record's first frame (usually its key frame).
  const uint64_t seekTime = record->start > 0 ? record->start - 1 : 0;
  if (!SeekByTimeLocked(handle, seekTime)) {
    QZT_LOG(2) << "Covert2AVI: seek failed";
    return false;
  }
  Export run{*record, directory, cutter};
  run.frame.handle = handle;
  while (ExportFrameLocked(run)) {
  }
  const bool ok = FinishExport(run);
  QZT_LOG(0) << "Covert2AVI End! Use time(s) " << Seconds(Clock::now() - began);
  return ok;
}

bool ReadSdCard::ExportableLocked(const SdRecordItem& record) {
  ResetIfUnsetLocked(false);
  if (!FindChannelLocked()) return false;
  if (record.size == 0) {
    QZT_LOG(1) << "0 Byte.";
    return false;
  }
  if (drive_.load() >= kSdDriveCount) {
    QZT_LOG(1) << "Invalid uChNum: " << static_cast<int>(drive_.load()) << " < " << static_cast<int>(kSdDriveCount);
    return false;
  }
  return true;
}

int32_t ReadSdCard::OpenExportHandleLocked() {
  int32_t handle = -1;
  SorvSearchCond_t cond = ChannelZeroCondition();
  if (SorvOperateOpen(&handle, &cond, kExportReadBlock, kExportFieBatch) == SORV_OK) return handle;
  handle = -1;
  QZT_LOG(0) << "Covert2AVI:OpenSDDev again.";
  return OpenSDDevLocked(&handle) ? handle : -1;
}

bool ReadSdCard::ExportFrameLocked(Export& run) {
  const uint64_t size = run.record.size;
  bool tooLong = false;
  run.frame.data = nullptr;
  const uint8_t* bytes = nullptr;
  const bool got = ReadFrameTo(&run.frame, &bytes, &run.cutter, &tooLong);
  if (got || tooLong) {
    run.failures = 0;
    run.total += run.frame.head.Len;
  } else {
    QZT_LOG(0) << "Covert2AVI:ReadFrame err,readFrameSize: " << run.total;
    if (++run.failures >= 2) return false;
  }
  if (got && !run.started) {
    if (run.frame.head.Type != kSdKeyFrameType) {
      QZT_LOG(0) << "Covert2AVI:waiting  for I frame...";
    } else if (!StartExportWriter(run)) {
      return false;
    }
  }
  if (!run.started && run.total >= size) {
    // The record holds no key frame: nothing of it can be decoded.
    QZT_LOG(1) << "Covert2AVI: no key frame within the record";
    run.failed = true;
    return false;
  }
  if (got && run.started) {
    int64_t len = run.frame.head.Len;
    if (run.total > size) {
      QZT_LOG(0) << "Overload " << (run.total - size);
      len -= static_cast<int64_t>(run.total - size);
      run.total = size;
    }
    if (len > 0 && WriteFrame(run.cutter, *run.writer, run.frame, bytes, static_cast<size_t>(len)))
      run.lastWrite = Clock::now();
    // A write that failed (a full disk) ends it: the file cannot be whole.
    if (run.writer->WriteError() != 0) {
      QZT_LOG(2) << "Covert2AVI: write failed, error " << run.writer->WriteError();
      run.failed = true;
      return false;
    }
  }
  if (run.started || tooLong) PostExportProgress(run);
  const int64_t idle = Seconds(Clock::now() - run.lastWrite);
  if (idle >= kIdleSeconds) {
    QZT_LOG(0) << "Covert2AVI Progress break[timeOut= " << idle << "]";
    stop_.store(true);
  }
  if (abort_ && abort_->load()) stop_.store(true);
  if (run.total >= size || stop_.load()) {
    QZT_LOG(0) << "Covert2AVI Progress break: " << progress_.load() << " readFrameSize " << run.total
               << " m_uSize " << size;
    return false;
  }
  return true;
}

bool ReadSdCard::StartExportWriter(Export& run) {
  if (writerFactory_) {
    run.writer = writerFactory_();
  } else {
    auto avi = std::make_unique<AVIWriter>(true, true);
    avi->SetTimeRange(static_cast<int64_t>(run.record.start), static_cast<int64_t>(run.record.end));
    // An old recording: no wall-clock hour split and no duration limit,
    // so one record gives exactly one file.
    avi->SetHourSplit(false);
    run.writer = std::move(avi);
  }
  if (!run.output.Prepare(run.directory) || run.writer->Start(run.output.workDir(), 0, 768, 576, 15, 0x50000) != 0) {
    QZT_LOG(2) << "Covert2AVI: the writer did not start";
    run.failed = true;
    return false;
  }
  run.started = true;
  QZT_LOG(0) << "wWidth " << 768 << "\twHeight " << 576;
  return true;
}

void ReadSdCard::PostExportProgress(Export& run) {
  const uint64_t size = run.record.size;
  if (run.total > size) run.total = size;
  const int percent = static_cast<int>(static_cast<double>(run.total) / static_cast<double>(size) * 100.0);
  progress_.store(percent);
  if (percent != run.lastPosted) {
    run.lastPosted = percent;
    QZT_LOG(0) << "Covert2AVI Progress: " << percent << " Stop: " << (stop_.load() ? "True" : "False");
    PostProgress(percent);
  }
}

bool ReadSdCard::FinishExport(Export& run) {
  const SdRecordItem& record = run.record;
  bool ok = run.started && !run.failed && !stop_.load();
  if (run.started) {
    if (!run.cutter.Flush(*run.writer)) ok = false;
    // Not 0 when the file could not be written whole: the writer left none.
    if (run.writer->Stop(static_cast<int64_t>(record.end / kUs)) != 0) ok = false;
    lastWriteError_.store(run.writer->WriteError());
    // A stopped or failed conversion leaves nothing: the working folder goes with `output`.
    const bool placed = ok && run.cutter.unitsWritten() > 0 &&
                        run.output.Finish(FinalAviName(static_cast<int64_t>(record.start / kUs),
                                                       static_cast<int64_t>(record.end / kUs)));
    if (!placed) ok = false;
  }
  // A conversion that ended by size says so once the file is in place.
  const int percent = progress_.load();
  if (ok && percent > 0 && percent < 100) {
    progress_.store(100);
    PostProgress(100);
    QZT_LOG(0) << "Covert2AVI Progress: " << 100 << " deltaSize " << (record.size - run.total);
  }
  return ok;
}

}  // namespace tavrin
