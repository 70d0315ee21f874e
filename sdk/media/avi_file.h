// Writes and reads AVI files in the layout of avi_format.h. One object is
// either writing (CreateVideoStream / CreateAudioStream, Create, WriteVideo /
// WriteAudio, Close) or reading (Open, ReadVideo, Close); after Close it can
// be used again. Every public call holds the file's lock (fileLock_), so a
// writer thread and a thread closing the file never interleave chunks.
// Files are outside input when read: every size, count and offset in them is
// bounded before use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/media/avi_format.h"

namespace tavrin {

class AviFile {
 public:
  enum AVIStreamType { AVI_AUDIO = 0, AVI_VIDEO = 1 };

  // Codec configuration and stream-name bytes kept when reading.
  static constexpr size_t kMaxConfigBytes = 64;
  static constexpr size_t kMaxStreamNameBytes = 32;

  AviFile();
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // Writing. 0 or -1.
  int32_t CreateVideoStream(const AviStreamHeader& header, const BitmapInfoHeader& format,
                            const uint8_t* config, int32_t configLength);
  int32_t CreateAudioStream(const AviStreamHeader& header, const WaveFormatEx& format);
  // Opens `fileName` (replacing a file there, or failing when `exclusive` and
  // it exists) and writes the headers. The file is locked (flock) while it
  // is written, from before its first byte. 0; kCreateNameTaken when the
  // name is another's: it exists and `exclusive`, or another holds the
  // lock of that file; else -1.
  static constexpr int32_t kCreateNameTaken = -2;
  int32_t Create(const char* fileName, bool exclusive = false);
  // Appends one chunk; returns the bytes added to the file (header, data,
  // padding), or -1. A chunk that would take the file past the 4 GiB the
  // 32-bit sizes can describe is refused. A chunk the system did not take
  // whole is cut off again, and every later chunk is refused: the file
  // keeps the whole chunks before it.
  int32_t WriteVideo(const uint8_t* data, int32_t length);
  int32_t WriteAudio(const uint8_t* data, int32_t length);
  // Finishes a written file (sizes, counts, index) or closes a read one.
  // 0 for a whole file; kCloseCut when a chunk write failed but the file was
  // finished with the chunks before it, or when the index found no room
  // after the last chunk (a full disk) and the file was finished with
  // fewer chunks, cut back to where their index fits (avi_index_room.h);
  // kCloseUnfinished when the finish itself could not be written (the file
  // is not a valid AVI; it ends with its whole chunks).
  static constexpr int32_t kCloseCut = -1;
  static constexpr int32_t kCloseUnfinished = -2;
  int32_t Close();
  // The errno of the first write that failed in the file last created (0
  // when none did); kept after Close until the next Create.
  int WriteError();
  // The video chunks of the file last closed after writing: fewer than
  // were written when Close cut its end to make room for the index.
  uint32_t KeptVideoChunks();
  // A descriptor of the file being written that shares its lock: the
  // file stays locked past Close until the caller closes it (a writer
  // holds it until the file has its final name). -1 when none is written.
  int DuplicateWriteLock();

  // Reading. `streamType` is the stream ReadVideo will read. 0 or -1.
  int32_t Open(AVIStreamType streamType, const char* fileName, bool loop = false);
  // The next video chunk into `data` (capacity `length`): 0 with its size in
  // `length`, or -1 with `length` 0 at the end, for a chunk larger than the
  // buffer (it is skipped), or when the file is not open for video.
  int32_t ReadVideo(uint8_t* data, int32_t& length);

  // What Open found (valid while open for reading).
  AviMainHeader MainHeader();
  AviStreamHeader VideoStreamHeader();
  BitmapInfoHeader VideoFormat();
  std::vector<uint8_t> VideoConfig();
  bool HasAudioStream();
  WaveFormatEx AudioFormat();

 private:
  enum Mode { kClosed, kReading, kWriting };
  struct IndexEntry {
    uint32_t id, flags, offset, size;
  };

  void ResetLocked();
  int32_t WriteChunkLocked(uint32_t id, const uint8_t* data, int32_t length);
  // The stream and header lists up to the movi list, as Create writes them.
  bool BuildHeadersLocked(std::vector<uint8_t>* out);
  // The index after the last chunk, cut back on a full disk (see Close);
  // false with the errno in *error when not even that could be written.
  bool WriteIndexLocked(int fd, int* error);
  int32_t CloseWriteLocked();
  bool ReadHeadersLocked();
  bool ReadStreamListLocked(uint32_t listSize, int position);
  int32_t ReadMoviSubChunkLocked(uint8_t* data, int32_t& length);

  std::mutex fileLock_;  // guards every field below
  FILE* file_ = nullptr;
  Mode mode_ = kClosed;

  // Writing.
  bool writeVideo_ = false;
  bool writeAudio_ = false;
  bool created_ = false;
  AviStreamHeader videoHeader_;
  BitmapInfoHeader videoFormat_;
  std::vector<uint8_t> videoConfig_;
  AviStreamHeader audioHeader_;
  WaveFormatEx audioFormat_;
  uint32_t videoChunkId_ = 0;
  uint32_t audioChunkId_ = 0;
  uint32_t videoChunks_ = 0;
  uint32_t audioChunks_ = 0;
  uint64_t writePosition_ = 0;
  // Positions of the fields Close fills in.
  uint64_t totalFramesPos_ = 0;
  uint64_t videoLengthPos_ = 0;
  uint64_t audioLengthPos_ = 0;
  std::vector<IndexEntry> index_;
  int writeError_ = 0;
  uint32_t keptVideoChunks_ = 0;

  // Reading.
  AviMainHeader mainHeader_;
  bool readVideo_ = false;
  bool readAudio_ = false;
  std::vector<uint8_t> readConfig_;
  std::string streamName_;
  AVIStreamType readType_ = AVI_VIDEO;
  int videoStreamPosition_ = 0;
  uint64_t dataStart_ = 0;
  bool loop_ = false;
  bool videoSinceRewind_ = false;
};

}  // namespace tavrin
