/*
 * Builds test inputs for the H.264 codec and checks its outputs. MakeTestFrame draws synthetic
 * I420 pictures, and Psnr, Scaled and Cropped wrap libyuv. The collecting callback stores each
 * Encoded call, and TakeAccessUnit joins the ones not yet taken. SplitAccessUnits cuts a raw
 * stream back into pictures, while RunProgram and ProcessCpuSeconds measure CPU time.
 */
#include "sdk/codec/codec_test_support.h"

#include <libyuv/compare.h>
#include <libyuv/scale.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tavrin::webrtc::testing {

I420VideoFrame MakeTestFrame(int width, int height, int index, int extraStride) {
  // Chroma planes are half size rounded up, so a 175-wide frame has 88-wide U and V rows;
  // extraStride pads luma and chroma rows alike.
  const int halfW = (width + 1) / 2, halfH = (height + 1) / 2;
  const int sy = width + extraStride, suv = halfW + extraStride;
  std::vector<uint8_t> y(static_cast<size_t>(sy) * height, 0xA5);
  std::vector<uint8_t> u(static_cast<size_t>(suv) * halfH, 0x5A), v(u.size(), 0x3C);
  // The 16x16 block moves 3 columns and 2 rows per index, wrapping within width - 16, or staying
  // at 0 when the frame is 16 or narrower.
  const int blockX = (index * 3) % (width > 16 ? width - 16 : 1);
  const int blockY = (index * 2) % (height > 16 ? height - 16 : 1);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // Luma is a horizontal gradient up to 127 plus a vertical one up to 85, plus a 12-step
      // checkerboard of 4x4 cells; at the bottom-right of 320x240 this gives 127 + 85 + 0 = 212.
      int value = (c * 255) / (width > 1 ? width - 1 : 1) / 2 + (r * 255) / (height > 1 ? height - 1 : 1) / 3;
      value += ((c / 4 + r / 4) & 1) * 12;
      if (c >= blockX && c < blockX + 16 && r >= blockY && r < blockY + 16) value = 235 - value / 4;
      // Values are clamped to the video range 16..235.
      y[static_cast<size_t>(r) * sy + c] = static_cast<uint8_t>(value < 16 ? 16 : value > 235 ? 235 : value);
    }
  }
  for (int r = 0; r < halfH; ++r) {
    for (int c = 0; c < halfW; ++c) {
      u[static_cast<size_t>(r) * suv + c] = static_cast<uint8_t>(96 + (c + index) % 64);
      v[static_cast<size_t>(r) * suv + c] = static_cast<uint8_t>(96 + (r * 2) % 64);
    }
  }
  I420VideoFrame frame;
  // The vectors hold whole rows of stride bytes, so the padding keeps its fill value and is copied
  // in along with each row.
  frame.CreateEmptyFrame(width, height, sy, suv, suv);
  std::copy(y.begin(), y.end(), frame.buffer(kYPlane));
  std::copy(u.begin(), u.end(), frame.buffer(kUPlane));
  std::copy(v.begin(), v.end(), frame.buffer(kVPlane));
  // Timestamps step by 3000 per index, so index 2 gets 6000.
  frame.set_timestamp(static_cast<uint32_t>(index * 3000));
  return frame;
}

double Psnr(const I420VideoFrame& a, const I420VideoFrame& b) {
  // Empty or mismatched frames give 0, so libyuv is never called with two different sizes.
  if (a.IsZeroSize() || b.IsZeroSize() || a.width() != b.width() || a.height() != b.height()) {
    return 0;
  }
  return libyuv::I420Psnr(a.buffer(kYPlane), a.stride(kYPlane), a.buffer(kUPlane),
                          a.stride(kUPlane), a.buffer(kVPlane), a.stride(kVPlane),
                          b.buffer(kYPlane), b.stride(kYPlane), b.buffer(kUPlane),
                          b.stride(kUPlane), b.buffer(kVPlane), b.stride(kVPlane), a.width(),
                          a.height());
}

I420VideoFrame Scaled(const I420VideoFrame& frame, int width, int height) {
  I420VideoFrame out;
  const int halfW = (width + 1) / 2;
  // The output has tight strides: the width for Y, and half the width rounded up for U and V.
  out.CreateEmptyFrame(width, height, width, halfW, halfW);
  libyuv::I420Scale(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                    frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                    frame.width(), frame.height(), out.buffer(kYPlane), width,
                    out.buffer(kUPlane), halfW, out.buffer(kVPlane), halfW, width, height,
                    libyuv::kFilterBox);
  return out;
}

I420VideoFrame Cropped(const I420VideoFrame& frame, int width, int height) {
  I420VideoFrame out;
  // Only width x height is read from the source planes at their own strides, so the result is the
  // top-left area.
  out.CreateFrame(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                  frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane), width,
                  height);
  return out;
}

int NalType(const uint8_t* unit, size_t length) {
  // The NAL header byte sits at offset 4, right after a four-byte start code; input of 4 bytes or
  // fewer gives -1.
  return length > 4 ? unit[4] & 0x1F : -1;
}

int32_t CollectingEncodeCallback::Encoded(EncodedImage& image, const CodecSpecificInfo*,
                                          const RTPFragmentationHeader* fragmentation) {
  EncodedUnit unit;
  unit.bytes.assign(image._buffer, image._buffer + image._length);
  unit.frameType = image._frameType;
  unit.timestamp = image._timeStamp;
  unit.width = image._encodedWidth;
  unit.height = image._encodedHeight;
  // A null fragmentation header leaves the fragment list empty.
  if (fragmentation) {
    for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
      unit.fragments.emplace_back(fragmentation->fragmentationOffset[i],
                                  fragmentation->fragmentationLength[i]);
    }
  }
  units.push_back(std::move(unit));
  return 0;
}

std::vector<uint8_t> CollectingEncodeCallback::TakeAccessUnit() {
  std::vector<uint8_t> au;
  // taken moves past each unit it appends, so the next call returns only units from later Encoded
  // calls, or an empty vector if none came.
  for (; taken < units.size(); ++taken) {
    au.insert(au.end(), units[taken].bytes.begin(), units[taken].bytes.end());
  }
  return au;
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& s) {
  // Positions of start codes and where their NAL units begin.
  struct Nal {
    size_t start, payload;
  };
  std::vector<Nal> nals;
  // The scan stops so that s[i + 2] stays in range, which means a 00 00 01 formed by the last
  // three bytes is not recorded.
  for (size_t i = 0; i + 3 < s.size();) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero in front of 00 00 01 is counted as part of a four-byte code, so the cut falls
      // before that zero and the zero stays with the next unit.
      const size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      nals.push_back({start, i + 3});
      i += 3;
    } else {
      ++i;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  bool sliceSeen = false;
  size_t auStart = nals.empty() ? 0 : nals[0].start;
  for (size_t n = 0; n < nals.size(); ++n) {
    const size_t p = nals[n].payload;
    if (p >= s.size()) break;
    const int type = s[p] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool firstMb0 = slice && p + 1 < s.size() && (s[p + 1] & 0x80);
    // Parameter sets, SEI and delimiters begin a unit only after a slice. A slice begins one only
    // when first_mb_in_slice is 0 (its Exp-Golomb code starts with bit 1) and another slice came
    // before it.
    const bool begins = (type == 9 || type == 7 || type == 8 || type == 6) ? sliceSeen : firstMb0 && sliceSeen;
    if (begins) {
      units.emplace_back(s.begin() + auStart, s.begin() + nals[n].start);
      auStart = nals[n].start;
      // Clearing sliceSeen keeps SPS, PPS and IDR together: the SPS begins the unit, and the PPS
      // that follows does not begin another.
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
  }
  // The bytes after the last cut form the final unit; bytes before the first start code are
  // dropped, and a stream with no start code gives no units.
  if (auStart < s.size() && !nals.empty()) units.emplace_back(s.begin() + auStart, s.end());
  return units;
}

std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int RunProgram(const std::vector<std::string>& argv, double* cpuSeconds, std::string* errorText) {
  int errPipe[2];
  // O_CLOEXEC closes both pipe ends in the child at exec; dup2 gives stderr a copy without that
  // flag, so only stderr stays on the pipe.
  if (argv.empty() || pipe2(errPipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(errPipe[0]);
    close(errPipe[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    // Standard input and output go to /dev/null, so the program cannot block on input or fill an
    // unread pipe; if /dev/null fails to open they stay as inherited.
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit skips the atexit handlers and stdio buffers that the
    // child copied from the parent.
    _exit(127);
  }
  // The parent closes its write end first, or read would never see end of file after the child
  // exits.
  close(errPipe[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and also fills in its resource usage, which is where the CPU time comes
  // from.
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (cpuSeconds) *cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (errorText) *errorText = text;
  // A program killed by a signal gives -1, like one that could not be started; a failed execvp
  // shows as 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace tavrin::webrtc::testing
