// The sending side of the media loopback test, in a process of its own (the
// engine pair is one per process): a media agent that sends the test-pattern
// camera and a WAV file microphone to the test's UDP port and receives what
// the test sends back. Prints "READY port=N", then answers control commands
// on stdin: "STATS" -> "OK audio_in=.. video_in=.. rtcp_in=.. audio_out=..
// video_out=.. out_rates=..", "QUIT" -> releases the agent, "OK bye", ends.
// Usage: media_loopback_sender <test port> <wav file> <work dir>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/thread.h"
#include "sdk/media/media_agent.h"
#include "tests/media_loopback/media_datagram_link.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <test port> <wav file> <work dir>\n", argv[0]);
    return 2;
  }
  using namespace tavrin;  // NOLINT
  rtc::Thread worker("WorkerThread");
  if (!worker.Start()) return 1;
  testing::MediaDatagramLink link(&worker, 0x4001);
  if (!link.ok()) return 1;
  link.SetPeerPort(static_cast<uint16_t>(std::atoi(argv[1])));

  MediaSettings settings;
  settings.soundDevice = std::string("wav:") + argv[2];
  std::unique_ptr<MediaAgent> agent = CreateMediaAgent(&link, argv[3], &worker, ROLE_CLIENT, false, settings);
  VideoParameters params;
  params.width = 640;
  params.height = 480;
  params.maxFramerate = 15;
  params.maxBitrate = 1500;
  params.startBitrate = 800;
  agent->SetDefaultVideoParameter(&params);
  agent->StartCamera(false);
  agent->CreateMediaContext({AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, true);
  worker.Invoke([&] { link.SetAgent(agent.get()); });
  agent->StartMediaSendAndRecv();
  agent->EnableMike(true);
  agent->EnableSpeaker(true);

  std::printf("READY port=%u\n", static_cast<unsigned>(link.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "STATS") {
      std::printf("OK audio_in=%lld video_in=%lld rtcp_in=%lld audio_out=%lld video_out=%lld out_rates=%lld\n",
                  static_cast<long long>(link.audioIn.load()), static_cast<long long>(link.videoIn.load()),
                  static_cast<long long>(link.rtcpIn.load()), static_cast<long long>(link.audioOut.load()),
                  static_cast<long long>(link.videoOut.load()), static_cast<long long>(link.outgoingRates.load()));
    } else if (line == "QUIT") {
      break;
    } else {
      std::printf("ERR unknown command\n");
    }
    std::fflush(stdout);
  }
  link.Stop();
  worker.Invoke([&] { link.SetAgent(nullptr); });
  agent->Release();
  agent.reset();
  std::printf("OK bye\n");
  std::fflush(stdout);
  worker.Stop();
  return 0;
}
