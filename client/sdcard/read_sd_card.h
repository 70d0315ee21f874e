// Reader of a device's SD card plugged into the PC, over nine exports of
// libsorv: finds the drive, mounts it (repairing it after an improper
// shutdown), lists channel 0's segments in time order and converts one
// segment into an AVI file.
//
// Threads: the listing and the conversions run on the export window's
// workers, one at a time; every operation that touches the card or the
// listing state holds cardLock_. RequestStop() is the only call meant for
// another thread (the UI's cancel): it sets a flag and never touches a read
// handle, since the conversion opens and closes its handle on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sorv.h"

namespace tavrin {

class FileWriter;
class H264NalCutter;

// One record of the card (56 bytes, natural alignment).
struct SdRecordItem {
  uint8_t found = 0;  // 1 once a segment was found; above 25 means "listing state unset"
  uint64_t start = 0;  // microseconds since 1970
  uint64_t end = 0;
  uint64_t size = 0;  // bytes
  uint32_t attr = 0;
  SorvSegmentPos_t pos{};
  int32_t handle = -1;
};
static_assert(sizeof(SdRecordItem) == 56, "SdRecordItem");

struct SdFrame {
  SorvFrameHead_t head{};
  int32_t handle = -1;
  uint8_t* data = nullptr;  // kSdFrameBufferSize bytes
};

inline constexpr uint32_t kSdFrameBufferSize = 1u << 20;
inline constexpr uint8_t kSdKeyFrameType = 1;
inline constexpr uint8_t kSdAudioFrameType = 4;  // µ-law bytes, maybe video behind them
inline constexpr uint8_t kSdNoDrive = 255;
inline constexpr uint8_t kSdDriveCount = 26;
// Records below this size are not offered for export.
inline constexpr uint64_t kSdMinListedSize = 204800;

// A local calendar time (what the card's microseconds mean on this PC).
struct SdLocalTime {
  int year = 0;
  int month = 0;
  int dayOfWeek = 0;  // 0 Sunday
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// "1023byte", "1.00K", "1.00M", "1.00G": a record's size in the export list.
std::string SdSizeText(uint64_t size);

class ReadSdCard {
 public:
  // Receives each conversion percent (0..100), on the conversion's thread.
  using ProgressSink = std::function<void(int percent)>;

  ReadSdCard() = default;
  ReadSdCard(const ReadSdCard&) = delete;
  ReadSdCard& operator=(const ReadSdCard&) = delete;

  void SetProgressSink(ProgressSink sink);
  uint8_t drive() const { return drive_.load(); }
  // Marks the listing state unset, so the next call starts from the first segment.
  void ResetListing();

  bool FindChannel();
  bool OpenSDDev(int32_t* handle);
  bool GetRecordList(SdRecordItem* item);
  bool SeekByTime(int32_t handle, uint64_t time);
  // The next frame's head and payload. A frame longer than the buffer is
  // stepped over (logged) and reported as a failed read with `*tooLong` set.
  bool ReadFrame(SdFrame* frame, bool* tooLong = nullptr);
  // Sets the stop flag, then closes the handle; true when the close returned 0.
  bool Close(int32_t handle);
  // Ends a running conversion at its next frame; safe from any thread.
  void RequestStop() { stop_.store(true); }
  // An owner's flag that also ends conversions; unlike the stop flag, a new
  // conversion does not clear it, so a cancel between two records holds.
  void SetAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }
  int progress() const { return progress_.load(); }

  static bool PtsToSystemTime(uint64_t time, SdLocalTime* out);

  // Converts one record into "<start>-<end>.avi" (local times) in directory.
  // True only when the whole file is in place; a stop, a failed writer
  // start or write (a full disk), nothing written, or no key frame within
  // the record's size fail, and leave nothing in the directory.
  bool Covert2AVI(std::string directory, SdRecordItem* record);
  // The errno of the write that failed the last conversion (ENOSPC for a
  // full disk), 0 when none failed.
  int lastWriteError() const { return lastWriteError_.load(); }

  // Hand one frame to the writer: video as whole NAL units through the
  // cutter; audio is the bytes before a frame's first start code.
  static bool findAndSaveH264(H264NalCutter& cutter, FileWriter* writer, const uint8_t* data, int len);
  static bool findAndSaveH264Audio(FileWriter* writer, const uint8_t* data, int len);

  // Test hook: replaces the AVI writer of the next conversions.
  void SetWriterFactoryForTesting(std::function<std::unique_ptr<FileWriter>()> factory);

 private:
  bool FindChannelLocked();
  bool OpenSDDevLocked(int32_t* handle);
  bool SeekByTimeLocked(int32_t handle, uint64_t time);
  void ResetIfUnsetLocked(bool log);
  void PostProgress(int percent);
  // ReadFrame; with `view`, the payload is left in place in the handle's
  // cache when it can be and *view points at it (else at frame->data).
  // Without a frame buffer, the payload that must be copied goes into
  // `buffers`' next one.
  bool ReadFrameTo(SdFrame* frame, const uint8_t** view, H264NalCutter* buffers, bool* tooLong);
  // Hands the first `len` bytes of a frame (at `bytes`: its buffer, or a
  // view from ReadFrameTo) to the writer: an audio frame's µ-law bytes,
  // then video through the cutter. True when anything went.
  static bool WriteFrame(H264NalCutter& cutter, FileWriter& writer, const SdFrame& frame, const uint8_t* bytes,
                         size_t len);

  // The steps of Covert2AVI, under cardLock_.
  struct Export;
  bool ExportableLocked(const SdRecordItem& record);
  // A read handle over channel 0 that reads the card in large blocks; -1
  // when none could be opened.
  int32_t OpenExportHandleLocked();
  // Reads one frame and hands it on; false once the conversion ends.
  bool ExportFrameLocked(Export& run);
  // At the record's first key frame: the writer and its working folder.
  bool StartExportWriter(Export& run);
  void PostExportProgress(Export& run);
  // Flushes and stops the writer and puts the file in place; the outcome.
  bool FinishExport(Export& run);

  std::mutex cardLock_;  // guards the card, the listing state and the fields below
  std::atomic<uint8_t> drive_{kSdNoDrive};
  SdRecordItem lastItem_{.found = 255};
  SorvSegmentInfo_t lastSegment_{};
  ProgressSink progressSink_;
  std::function<std::unique_ptr<FileWriter>()> writerFactory_;

  std::atomic<int> progress_{0};
  std::atomic<int> lastWriteError_{0};
  std::atomic<bool> stop_{false};
  const std::atomic<bool>* abort_ = nullptr;  // set before any worker starts
};

}  // namespace tavrin
