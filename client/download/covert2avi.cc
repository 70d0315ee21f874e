#include "client/download/covert2avi.h"

#include <chrono>
#include <cstdio>

#include "base/qzt_log.h"
#include "client/download/conversion_output.h"
#include "client/download/frame_record.h"
#include "client/download/h264_nal_cutter.h"
#include "sdk/media/avi_writer.h"

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::unique_ptr<FileWriter> MakeWriter(int64_t start, int64_t end, std::unique_ptr<FileWriter> (*writerFactory)()) {
  if (writerFactory != nullptr) return writerFactory();
  auto avi = std::make_unique<AVIWriter>(true, true);
  avi->SetHourSplit(false);  // old recordings: the wall clock says nothing about them
  avi->SetTimeRange(start * 1000000, end * 1000000);
  return avi;
}

enum class FrameRead { kFrame, kEnd, kTooLong };

// The next frame record and its bytes into `frame`. kEnd at the end of the
// file or of a cut record (what was written stays).
FrameRead ReadFrame(FILE* file, uint8_t* frame, FrameRecord* record) {
  uint8_t head[kFrameRecordSize];
  const size_t got = std::fread(head, 1, sizeof head, file);
  if (got != sizeof head) {
    if (got != 0) QZT_LOG(2) << "read frame head error";
    return FrameRead::kEnd;
  }
  *record = UnpackFrameRecord(head);
  if (record->Len > kMaxFrameLen) {
    QZT_LOG(2) << "Covert2AVI: frame too long: " << record->Len;
    return FrameRead::kTooLong;
  }
  if (std::fread(frame, 1, record->Len, file) != record->Len) {
    QZT_LOG(2) << "read frame data error";
    return FrameRead::kEnd;
  }
  return FrameRead::kFrame;
}

// Hands one frame to the writer: an audio frame's µ-law bytes, then its
// video (a whole video frame) through the cutter.
void WriteFrame(H264NalCutter& cutter, FileWriter& writer, const uint8_t* frame, const FrameRecord& record) {
  const FrameScan& scan = cutter.Scan(frame, record.Len);
  size_t audioLen = 0;
  if (record.Type == kFrameTypeAudio) {
    // µ-law bytes come first; a start code after them begins video. Only
    // the four-byte code counts: µ-law bytes may hold 00 00 01.
    const long code = scan.FirstFourByteCode();
    audioLen = code < 0 ? record.Len : static_cast<size_t>(code);
    if (audioLen > 0) writer.WriteAudio(frame, static_cast<int>(audioLen));
  }
  const int lost = scan.MarkersFrom(audioLen);
  for (int i = 1; i <= lost; ++i) QZT_LOG(2) << "uH264Lost: " << i;
  if (audioLen < record.Len && !cutter.CutScanned(writer, audioLen)) {
    QZT_LOG(0) << "Covert2AVI:  findAndSaveH264 == false,conversion.";
  }
}

// Converts the file's frames from its first key frame on; the writer
// starts there. False when the conversion failed or was given up; what
// was written stays for the caller to flush.
bool ConvertFrames(FILE* file, const std::string& tmpPath, H264NalCutter& cutter, FileWriter& writer,
                   ConversionOutput& output, const std::shared_ptr<std::atomic<bool>>& abortFlag,
                   const ConversionOptions& options, bool* started, int* converted) {
  for (;;) {
    const auto frameBegan = Clock::now();
    uint8_t* const frame = cutter.FrameBuffer();
    FrameRecord record;
    const FrameRead read = ReadFrame(file, frame, &record);
    if (read == FrameRead::kEnd) return true;
    if (read == FrameRead::kTooLong) return false;
    if (!*started) {
      if (record.Type != kFrameTypeKey) {
        QZT_LOG(0) << "Converting: waiting for I frame...";
        continue;
      }
      if (!output.Prepare(DirectoryOf(tmpPath)) ||
          writer.Start(output.workDir(), 0, options.width, options.height, options.fps, options.param) != 0) {
        QZT_LOG(2) << "Covert2AVI: the writer did not start";
        return false;
      }
      *started = true;
    }
    WriteFrame(cutter, writer, frame, record);
    // A write that failed (a full disk) ends it: the file cannot be whole.
    if (writer.WriteError() != 0) return false;
    ++*converted;
    const auto took = Clock::now() - frameBegan;
    if (took > std::chrono::seconds(options.frameTimeoutSeconds)) {
      QZT_LOG(0) << "Covert2AVI Progress break[timeOut= "
                 << std::chrono::duration_cast<std::chrono::seconds>(took).count() << "]";
      if (abortFlag) abortFlag->store(true);
      return false;
    }
    if (abortFlag && abortFlag->load()) return false;
  }
}

}  // namespace

bool Covert2AVI(const std::string& tmpPath, int64_t start, int64_t end,
                const std::shared_ptr<std::atomic<bool>>& abortFlag, std::string* finalPath,
                const ConversionOptions& options, std::unique_ptr<FileWriter> (*writerFactory)(),
                int* writeError) {
  const auto began = Clock::now();
  auto logEnd = [&] {
    QZT_LOG(0) << "Covert2AVI End! Use time(s) "
               << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  };
  std::unique_ptr<FileWriter> writer = MakeWriter(start, end, writerFactory);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(tmpPath.c_str(), "rb"));
  if (!file) {
    logEnd();
    return false;
  }
  // Frames are read into the cutter's two buffers in turn and cut in place.
  H264NalCutter cutter;
  static_assert(H264NalCutter::kFrameBufferSize >= kMaxFrameLen);
  if (cutter.FrameBuffer() == nullptr) {
    QZT_LOG(2) << "Covert2AVI: malloc failed!";
    logEnd();
    return false;
  }
  if (abortFlag) abortFlag->store(false);

  ConversionOutput output;
  bool started = false;
  int converted = 0;
  const bool failed =
      !ConvertFrames(file.get(), tmpPath, cutter, *writer, output, abortFlag, options, &started, &converted);
  bool stopped = true;
  if (started) {
    cutter.Flush(*writer);
    // Not 0 when the file could not be written whole: the writer left no
    // file to place, and the working folder goes with `output`.
    stopped = writer->Stop(end) == 0;
  }
  file.reset();
  if (writeError != nullptr) *writeError = writer->WriteError();
  if (writer->WriteError() != 0) QZT_LOG(2) << "Covert2AVI: the file could not be written, error " << writer->WriteError();
  bool ok = started && !failed && stopped && converted > 0 && cutter.unitsWritten() > 0 &&
            output.Finish(FinalAviName(start, end));
  if (ok && finalPath != nullptr) *finalPath = output.finalPath();
  logEnd();
  return ok;
}

}  // namespace tavrin
