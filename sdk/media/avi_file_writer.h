// The recorder interface through which the camera role writes encoded video
// to files; AVIWriter is its one implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavrin {

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual int Start(const std::string& dir, int maxDurationSeconds, int width, int height,
                    int fps, int bitrate) = 0;
  virtual int Stop(int64_t stopTime) = 0;
  virtual int WriteVideo(const uint8_t* data, int length, int frameType) = 0;
  // Exactly one NAL unit from its start code on, holding no further start
  // code (a caller that has cut the stream already knows where units end),
  // so a writer need not search it again. Answers as WriteVideo does.
  virtual int WriteVideoUnit(const uint8_t* data, int length) { return WriteVideo(data, length, 0); }
  virtual int WriteAudio(const uint8_t* data, int length) = 0;
  virtual bool IsStarted() = 0;
  // The errno of the first write that failed since Start (a full disk is
  // ENOSPC, or EFBIG past a file-size limit), 0 while every write went in.
  // Still answers after Stop, so a caller can say why a file is missing.
  virtual int WriteError() { return 0; }

  // Type 0 gives an AVIWriter(audio, video); any other type gives none.
  static std::unique_ptr<FileWriter> createFileWriter(int type, bool audio, bool video);
};

}  // namespace tavrin
