// The player interface through which the camera role plays a recording into
// a call as if its encoder produced it; AviReader is its one implementation.
#pragma once

#include <memory>
#include <string>

namespace tavrin {

namespace webrtc {
class EncodedImageCallback;
}

// Told by a reader, on the reader's own thread.
class FileReaderObserver {
 public:
  virtual ~FileReaderObserver() = default;
  // The file ended (or a chunk could not be read): playback has stopped.
  virtual void OnReadEOF(const std::string& file) = 0;
  virtual void OnReadTime(int seconds) = 0;
  // The file could not be opened.
  virtual void OnReadFileError(const std::string& file) = 0;
};

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Where frames go and who hears of the file's end; both must outlive the
  // reader. 0.
  virtual int SetCallback(webrtc::EncodedImageCallback* callback) = 0;
  virtual int SetObserver(FileReaderObserver* observer) = 0;
  // Playback goes on from the next key frame. 0.
  virtual int RequestKeyFrame() = 0;
  // Plays `path` from `timeOffsetSeconds` on; `totalSeconds` is its length.
  // 0, or -1 without a callback or observer, or once stopped.
  virtual int OpenFile(const std::string& path, int timeOffsetSeconds, int totalSeconds) = 0;
  // Ends playback and joins the reader's thread; a stopped reader stays
  // stopped. 0.
  virtual int Stop() = 0;
  // Picture size (bounds the chunk size) and the frame rate used when a file
  // does not state a usable one. 0, or -1 for values out of range.
  virtual int SetVideoParams(int width, int height, int fps) = 0;
  // The playback position in Unix seconds into `seconds`. 0, or -1 before
  // a file has been opened.
  virtual int GetCurrentTime(int* seconds) = 0;

  // Type 0 gives an AviReader; any other type gives none.
  static std::unique_ptr<FileReader> createFileReader(int type);
};

}  // namespace tavrin
