/*
 * Reads and writes 16-bit PCM WAV files. WavReader::Open walks the RIFF chunks from offset 12,
 * checking each length against the file size. It leaves the file positioned at the data chunk with
 * remaining_ set, and Read then streams frames from there, averaging stereo down to mono.
 * WavWriter::Open writes a 44-byte header with its lengths left zero, Write appends little-endian
 * samples, and Close seeks back to fill in the lengths. ReadWavFile and WriteWavFile each wrap one
 * open, transfer and close.
 */
#include "engine/audio_wav_file.h"

#include <cstring>

namespace tavrin::webrtc {
namespace {

// The top byte is widened to uint32_t before the shift by 24, which keeps it out of int's sign
// bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Bounds the chunk walk; after 64 headers without a data chunk, Open fails.
constexpr int kMaxChunks = 64;

}  // namespace

WavReader::~WavReader() {
  if (file_ != nullptr) fclose(file_);
}

bool WavReader::Open(const std::string& path, std::string* error) {
  file_ = fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  // The file size is used to bound every chunk length below.
  fseek(file_, 0, SEEK_END);
  const long fileSize = ftell(file_);
  fseek(file_, 0, SEEK_SET);
  uint8_t riff[12];
  if (fileSize < 12 || fread(riff, 1, 12, file_) != 12 || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  uint64_t pos = 12;
  for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
    uint8_t head[8];
    if (pos + 8 > uint64_t(fileSize) || fread(head, 1, 8, file_) != 8) break;
    const uint32_t size = Le32(head + 4);
    pos += 8;
    const uint64_t available = uint64_t(fileSize) - pos;
    if (memcmp(head, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      // Only the first 16 bytes of a longer fmt chunk are read; the seek at the loop's end skips
      // the rest.
      if (size < 16 || size > available || fread(fmt, 1, 16, file_) != 16) break;
      const uint16_t format = Le16(fmt), channels = Le16(fmt + 2), bits = Le16(fmt + 14);
      const uint32_t rate = Le32(fmt + 4);
      if (format != 1 || bits != 16 || rate != 8000 || (channels != 1 && channels != 2)) {
        *error = "only 16-bit PCM at 8000 Hz, mono or stereo, is supported";
        return false;
      }
      channels_ = channels;
      haveFormat = true;
    } else if (memcmp(head, "data", 4) == 0) {
      // A data chunk ahead of any fmt chunk ends the walk as a failure.
      if (!haveFormat) break;
      // A data length past the end (as streaming writers leave it) is cut.
      dataBytes_ = size > available ? available : size;
      // Trims to whole frames; for example, 1001 stereo bytes become 1000.
      dataBytes_ -= dataBytes_ % (2 * channels_);
      remaining_ = dataBytes_;
      return true;
    }
    // An odd-sized chunk is followed by one pad byte.
    pos += size + (size & 1);  // chunks are word aligned
    if (pos > uint64_t(fileSize) || fseek(file_, long(pos), SEEK_SET) != 0) break;
  }
  *error = "no format and data chunk";
  return false;
}

size_t WavReader::Read(int16_t* out, size_t count) {
  if (file_ == nullptr) return 0;
  size_t done = 0;
  uint8_t frame[4];
  const size_t frameBytes = 2 * channels_;
  while (done < count && remaining_ >= frameBytes) {
    // A short read ends the stream for all later calls.
    if (fread(frame, 1, frameBytes, file_) != frameBytes) {
      remaining_ = 0;
      break;
    }
    remaining_ -= frameBytes;
    int value = static_cast<int16_t>(Le16(frame));
    // The average is taken in int, so the sum of two samples cannot overflow.
    if (channels_ == 2) value = (value + static_cast<int16_t>(Le16(frame + 2))) / 2;
    out[done++] = static_cast<int16_t>(value);
  }
  return done;
}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, int sampleRateHz) {
  Close();
  file_ = fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  // A mono header with byte rate rate * 2 and block align 2. The RIFF length at offset 4 and the
  // data length at offset 40 stay zero until Close writes them.
  uint8_t h[44] = {};
  memcpy(h, "RIFF", 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, 1);
  PutLe32(h + 24, static_cast<uint32_t>(sampleRateHz));
  PutLe32(h + 28, static_cast<uint32_t>(sampleRateHz * 2));
  PutLe16(h + 32, 2);
  PutLe16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  fwrite(h, 1, sizeof h, file_);
  dataBytes_ = 0;
  return true;
}

void WavWriter::Write(const int16_t* samples, size_t count) {
  if (file_ == nullptr) return;
  // Converts through a stack buffer of at most 160 samples at a time.
  uint8_t buf[2 * 160];
  while (count > 0) {
    const size_t n = count < 160 ? count : 160;
    for (size_t i = 0; i < n; ++i) PutLe16(buf + 2 * i, static_cast<uint16_t>(samples[i]));
    fwrite(buf, 2, n, file_);
    dataBytes_ += 2 * n;
    samples += n;
    count -= n;
  }
}

void WavWriter::Close() {
  if (file_ == nullptr) return;
  // Capped so that data + 36 still fits in 32 bits.
  const uint32_t data = dataBytes_ > 0xFFFFFFD3u ? 0xFFFFFFD3u : static_cast<uint32_t>(dataBytes_);
  uint8_t v[4];
  PutLe32(v, data + 36);
  fseek(file_, 4, SEEK_SET);
  fwrite(v, 1, 4, file_);
  PutLe32(v, data);
  fseek(file_, 40, SEEK_SET);
  fwrite(v, 1, 4, file_);
  fclose(file_);
  file_ = nullptr;
}

bool ReadWavFile(const std::string& path, std::vector<int16_t>* samples, std::string* error) {
  WavReader reader;
  if (!reader.Open(path, error)) return false;
  // Sized to the whole data chunk, then shrunk to what Read actually returned.
  samples->resize(reader.TotalSamples());
  samples->resize(reader.Read(samples->data(), samples->size()));
  return true;
}

bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int sampleRateHz) {
  WavWriter writer;
  if (!writer.Open(path, sampleRateHz)) return false;
  writer.Write(samples.data(), samples.size());
  writer.Close();
  return true;
}

}  // namespace tavrin::webrtc
