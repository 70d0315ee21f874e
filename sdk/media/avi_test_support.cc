/*
 * Supplies the AVI tests with inputs and outside checks. EncodePictures runs the H.264 encoder
 * over generated frames and groups its output by picture. Small byte readers pull little-endian
 * values and FourCCs out of written files. RunCommand drives ffprobe and ffmpeg, so Probe,
 * DecodesCleanly and DecodedPictureHashes judge a file through a separate reader, while
 * VideoChunks reads the same file back through AviFile for comparison.
 */
#include "sdk/media/avi_test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

#include "sdk/codec/codec_test_support.h"
#include "sdk/codec/h264_encoder.h"
#include "sdk/media/avi_file.h"

namespace tavrin::testing {

// A picture's units are the ones the callback collected during that frame's Encode call, found by
// noting the count beforehand. A frame that yields nothing gives an empty entry, and a failed
// InitEncode gives no pictures at all.
std::vector<std::vector<NalUnit>> EncodePictures(int width, int height, int count) {
  using namespace webrtc;
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = 300;
  codec.maxBitrate = 600;
  codec.maxFramerate = 15;
  H264Encoder encoder;
  webrtc::testing::CollectingEncodeCallback out;
  encoder.RegisterEncodeCompleteCallback(&out);
  std::vector<std::vector<NalUnit>> pictures;
  if (encoder.InitEncode(&codec, 1, 1200) != 0) return pictures;
  for (int i = 0; i < count; ++i) {
    const size_t before = out.units.size();
    encoder.Encode(webrtc::testing::MakeTestFrame(width, height, i), nullptr, nullptr);
    std::vector<NalUnit> units;
    for (size_t u = before; u < out.units.size(); ++u) units.push_back(out.units[u].bytes);
    pictures.push_back(std::move(units));
  }
  return pictures;
}

// Reads four bytes at `at` as little-endian, so bytes 01 02 03 04 give 0x04030201; vector::at
// throws std::out_of_range when fewer than four bytes remain.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

std::string FourCCAt(const std::vector<uint8_t>& b, size_t at) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
}

// Only standard output is captured. The result is -1 when the pipe cannot open or when the command
// ends by a signal rather than by exiting.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<ProbedStream> Probe(const std::string& path) {
  std::string out;
  const std::string command =
      "ffprobe -v error -count_frames -count_packets -show_entries "
      "stream=codec_type,codec_name,nb_read_packets,nb_read_frames -of csv=p=0 '" +
      path + "' 2>/dev/null";
  std::vector<ProbedStream> streams;
  // A nonzero ffprobe exit gives no streams; lines with fewer than four comma-separated fields are
  // skipped.
  if (RunCommand(command, &out) != 0) return streams;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // codec_name,codec_type,nb_read_frames,nb_read_packets
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field);
    if (fields.size() < 4) continue;
    ProbedStream s;
    s.codecName = fields[0];
    s.codecType = fields[1];
    s.frames = std::atoi(fields[2].c_str());
    s.packets = std::atoi(fields[3].c_str());
    streams.push_back(s);
  }
  return streams;
}

bool DecodesCleanly(const std::string& path) {
  std::string out;
  // Standard error is merged into the captured text, so any error line fails the check, not just a
  // nonzero exit status.
  const int status = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &out);
  return status == 0 && out.empty();
}

int VideoChunksCount(const std::string& path) { return static_cast<int>(VideoChunks(path).size()); }

// Keeps the first `size` bytes of the 1 MiB buffer after each ReadVideo. The loop ends only when
// ReadVideo returns nonzero, so end of file and a read failure both end the list.
std::vector<std::vector<uint8_t>> VideoChunks(const std::string& path) {
  AviFile file;
  std::vector<std::vector<uint8_t>> chunks;
  if (file.Open(AviFile::AVI_VIDEO, path.c_str()) != 0) return chunks;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    // Reset before every read to the buffer's full capacity.
    int32_t size = static_cast<int32_t>(buffer.size());
    if (file.ReadVideo(buffer.data(), size) != 0) return chunks;
    chunks.emplace_back(buffer.begin(), buffer.begin() + size);
  }
}

std::vector<std::string> DecodedPictureHashes(const std::string& path) {
  std::string out;
  // Every decoded picture once, as decoded: no frame-rate conversion.
  if (RunCommand("ffmpeg -nostdin -v error -i '" + path +
                     "' -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>/dev/null",
                 &out) != 0) {
    return {};
  }
  std::vector<std::string> hashes;
  size_t at = 0;
  while (at < out.size()) {
    // A last line without a newline ends at the end of the output.
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Each framemd5 line ends with the hash, so the text after the last comma or space is kept.
    hashes.push_back(line.substr(line.find_last_of(", ") + 1));
  }
  return hashes;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing directory yields an empty list instead of an
  // exception; sorting gives the tests a fixed order.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tavrin::testing
