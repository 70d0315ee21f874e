// The conductor: creation and teardown, the server connection, events, and
// call control (peer table, placed and incoming calls, hang-up, media
// routing, LAN factory media, the connect loop). The table's locking rules
// are stated in conductor_impl.h.
#include "sdk/conductor/conductor_impl.h"

#include <msgpack.hpp>

#include <cstdlib>
#include <sstream>

#include "base/clock.h"
#include "base/crypto_random.h"
#include "base/ip_address.h"
#include "base/log_rotation.h"
#include "base/logging.h"
#include "engine/trace.h"
#include "sdk/msg/peer_messages.h"
#include "sdk/net/ntp_client.h"
#include "sdk/p2p/peer_connection.h"
#include "sdk/p2p/upnpc.h"

namespace tavrin {
namespace {

// Every conductor log line goes through this macro, so each one starts with the "Conductor|" tag
// after the base logger's own prefix.
#define CONDUCTOR_LOG(sev) TAVRIN_LOG(sev) << "Conductor|"

// UPnP switched off: a gateway finder that finds nothing and sends nothing.
class NoGatewayFinder : public UpnpGatewayFinder {
 public:
  // Sets the error out-parameter to 0 when one is given and reports kNoDevice without filling the
  // URL, data or address buffers, so a Upnpc built on this finder never gets a gateway and never
  // opens a port mapping.
  int Find(UPNPUrls*, IGDdatas*, char*, int, int* error) override {
    if (error) *error = 0;
    return kNoDevice;
  }
};

// In DoConnectToPeer only these three os values choose G.729 audio; every other value, 0 included,
// falls back to PCMU.
bool IsG729Os(int32_t os) { return os == 4 || os == 8 || os == 16; }

// Copies the mask element by element, in order, into the int vector that FormatRelayMask takes;
// used only to log a placed call's relay mask.
std::vector<int> MaskOf(const std::vector<uint32_t>& mask) { return std::vector<int>(mask.begin(), mask.end()); }

// Builds the "peer,value" text carried by several events, e.g. ("cam1", 3) gives "cam1,3".
std::string PeerText(const std::string& peer, long long value) { return peer + "," + std::to_string(value); }

std::string SdpLines(const MsgSdpRecord& sdp) {
  std::string out;
  for (const MsgSdpEntry& e : sdp.entries) out += "\n" + e.ip + ":" + std::to_string(e.port);
  return out;
}

}  // namespace

std::unique_ptr<Conductor> CreateConductor(ConductorObserver* observer, int mode, const std::string& workDir,
                                           void* context, bool noMedia, bool logOff,
                                           const ConductorSettings& settings) {
  // The constructor starts the worker and builds the signal, media agent and net-check peer, so
  // the returned object can be used at once.
  return std::make_unique<ConductorImpl>(observer, mode, workDir, context, noMedia, logOff, settings);
}

ConductorImpl::ConductorImpl(ConductorObserver* observer, int mode, const std::string& workDir, void* context,
                             bool noMedia, bool logOff, const ConductorSettings& settings)
    : observer_(observer), mode_(mode), workDir_(workDir), context_(context), settings_(settings) {
  // The worker is created and started first because the log opening, the signal, the net-check
  // peer and every later public call run on it through Invoke or Post.
  worker_ = std::make_unique<rtc::Thread>("WorkerThread");
  worker_->Start();
  // Logs are opened synchronously on the worker before the first log line, so "Initilize" already
  // reaches the file; with logOff they stay closed until EnableLog(true).
  if (!logOff) worker_->Invoke<void>([this] { OpenLogs(); });
  CONDUCTOR_LOG(LS_INFO) << "Initilize";
  // Paired with Detach in Release, just before the worker stops.
  callerThread_.Attach();
  // An injected factory gets only the conductor and the worker: noMedia, mode and settings_.media
  // go only to the default agent.
  if (settings_.mediaFactory) {
    media_ = settings_.mediaFactory(this, worker_.get());
  } else {
    media_ = CreateMediaAgent(this, workDir_, worker_.get(), mode_, noMedia, settings_.media);
  }
  // The signal and the net-check peer are built on the worker because they are bound to it; the
  // cast picks the NAT-check observer interface of this object for the connection.
  worker_->Invoke<void>([this] {
    signal_ = CreateMsgpackSignal(0, worker_.get());
    signal_->SetObserver(this);
    netCheckPeer_ = std::make_unique<PeerConnection>(static_cast<NatCheckObserver*>(this), worker_.get());
    // With UPnP off the net-check peer gets a Upnpc whose finder never finds a gateway, so
    // GetUpnpPort later reflects no mapping.
    if (!settings_.upnp) netCheckPeer_->SetUpnpc(std::make_unique<Upnpc>(std::make_unique<NoGatewayFinder>()));
  });
  // A configured server list is used as given; only when it is empty are the shipped servers used,
  // minus entries with an empty host. If both are empty the client gets an empty list.
  if (settings_.ntp) {
    std::vector<NtpServerEntry> servers = settings_.ntpServers;
    if (servers.empty()) {
      for (NtpServerEntry& e : ShippedNtpServers("", "")) {
        if (!e.host.empty()) servers.push_back(std::move(e));
      }
    }
    ntpClient_ = std::make_unique<NtpClient>(std::move(servers));
    ntpClient_->SetObserver(this);
  }
}

ConductorImpl::~ConductorImpl() {
  // Release runs first and stops the worker, so the members reset below are destroyed with no
  // worker thread running; the worker itself goes last.
  Release();
  ntpClient_.reset();
  signal_.reset();
  media_.reset();
  worker_.reset();
}

void ConductorImpl::Release() {
  // exchange lets only the first caller (the user or the destructor) tear down; any later call
  // returns at once. From here on RaiseEvent drops every event.
  if (released_.exchange(true)) return;
  worker_->Invoke<void>([this] {
    // Clearing every message queued for this handler stops a pending resolve, log check,
    // connect-loop step or silence check from running during teardown.
    worker_->Clear(this);
    if (dnsResolver_) dnsResolver_->CancelAll();
    if (signal_) signal_->Disconnect();
  });
  // Media is released on the worker only after the signal is down, so no new call can reach it.
  if (media_) worker_->Invoke<void>([this] { media_->Release(); });
  if (ntpClient_) {
    // The observer is cleared before Stop so no NTP time arrives at a conductor being torn down.
    ntpClient_->SetObserver(nullptr);
    ntpClient_->Stop();
  }
  // The connections and the resolver are bound to the worker: they end
  // there, before it stops.
  worker_->Invoke<void>([this] {
    if (netCheckPeer_) netCheckPeer_->Close();
    // The table is swapped out under the lock and closed outside it; media threads calling
    // SendAudioPacket or SendVideoPacket see an empty table from then on and just return the
    // length.
    PeerTable closing;
    {
      std::lock_guard<std::mutex> l(peersLock_);
      closing.swap(peers_);
    }
    // Each connection is closed before clear destroys it.
    for (auto& [key, pc] : closing) pc->Close();
    closing.clear();
    netCheckPeer_.reset();
    dnsResolver_.reset();
    // Tracing and log sinks are torn down only when logs were opened, matching EnableLog(false).
    if (logOn_) {
      webrtc::Trace::SetTraceFile("");
      LogMessage::RemoveAllLogSinks();
      logOn_ = false;
    }
  });
  callerThread_.Detach();
  // After Stop no Invoke or Post can run, so everything above had to finish on the worker first.
  worker_->Stop();
}

// ---- server connection ----

void ConductorImpl::Connect(const std::string& server, uint16_t port) {
  // Invoke blocks the caller until the worker has either started the connect or queued a resolve,
  // which keeps the by-reference captures of server and port valid.
  worker_->Invoke<void>([&] { ConnectOnWorker(server, port); });
}

void ConductorImpl::ConnectOnWorker(const std::string& server, uint16_t port) {
  CONDUCTOR_LOG(LS_INFO) << "connect to " << server << ":" << port;
  rtc::IPAddress ip;
  // A literal IP connects at once. A host name is stored with the port and resolved from a posted
  // message, so Disconnect can still cancel it with Clear.
  if (rtc::IPFromString(server, &ip)) {
    serverAddress_ = rtc::SocketAddress(ip, port);
    signal_->Connect(server, port);
    return;
  }
  serverAddress_ = rtc::SocketAddress(server, port);
  worker_->Post(this, MSG_RESOLVE_SERVER);
}

void ConductorImpl::Disconnect() {
  CONDUCTOR_LOG(LS_INFO) << "disconnect from server";
  worker_->Invoke<void>([this] {
    // A resolution still queued or under way must not connect afterwards.
    worker_->Clear(this, MSG_RESOLVE_SERVER);
    if (dnsResolver_) dnsResolver_->CancelAll();
    signal_->Disconnect();
  });
}

void ConductorImpl::OnResolved(bool unresolved, const std::string&, const rtc::SocketAddress& address) {
  // A failed resolve only raises SERVER_RESOLVE_FAILED; nothing retries.
  if (unresolved) {
    RaiseEvent(SERVER_RESOLVE_FAILED);
    return;
  }
  serverAddress_ = address;
  // Goes back through ConnectOnWorker with the resolved address as text, which now takes the
  // literal-IP path and connects.
  ConnectOnWorker(address.ipaddr().ToString(), address.port());
}

void ConductorImpl::OnConnected(Signal*, int, const rtc::SocketAddress& localAddress) {
  CONDUCTOR_LOG(LS_INFO) << "server connected.";
  // SetLocalAddr is static: the signal's local address is shared by every PeerConnection, the ones
  // made later included.
  PeerConnection::SetLocalAddr(localAddress);
  RaiseEvent(SERVER_CONNECTED);
}

void ConductorImpl::OnDisconnected(Signal*, int, int error) {
  CONDUCTOR_LOG(LS_ERROR) << "OnDisconnected error:" << error;
  RaiseEvent(SERVER_DISCONNECTED);
}

void ConductorImpl::OnServerConnectionFailure(Signal*, int, int code) {
  CONDUCTOR_LOG(LS_ERROR) << "OnServerConnectionFailure error:" << code;
  RaiseEvent(SERVER_CONNECT_FAILED);
}

bool ConductorImpl::SendMsg(const std::string& packed) { return SendTracked(packed, nullptr); }

bool ConductorImpl::SendTracked(const std::string& packed, std::shared_ptr<WriteReceipt> receipt) {
  // When the signal is down the message is dropped, SIGNAL_NOT_CONNECTED is raised and false is
  // returned; the receipt is discarded unused.
  if (signal_ && signal_->IsConnected()) return signal_->SendTracked(packed, std::move(receipt));
  CONDUCTOR_LOG(LS_ERROR) << "signal not connected,SendMsg failed";
  RaiseEvent(SIGNAL_NOT_CONNECTED);
  return false;
}

bool ConductorImpl::SendBackground(const std::vector<std::string>& packed) {
  // A background batch follows the same rule: all of it is sent through the signal or none of it
  // is.
  if (signal_ && signal_->IsConnected()) return signal_->SendBackground(packed);
  CONDUCTOR_LOG(LS_ERROR) << "signal not connected,SendMsg failed";
  RaiseEvent(SIGNAL_NOT_CONNECTED);
  return false;
}

void ConductorImpl::SetHeartbeatInterval(uint16_t seconds) {
  CONDUCTOR_LOG(LS_INFO) << "SetHeartbeatInterval:" << seconds << " seconds";
  signal_->SetHeartbeatInterval(seconds);
}

std::string ConductorImpl::GetSdkVersion() {
  CONDUCTOR_LOG(LS_INFO) << " sdk_version : " << kSdkVersion;
  return kSdkVersion;
}

void ConductorImpl::SetLocalID(const std::string& localId, const std::string& callerId) {
  // Both ids are written together under idsLock_, so a reader never sees a new local id paired
  // with an old caller id.
  std::lock_guard<std::mutex> l(idsLock_);
  localId_ = localId;
  callerId_ = callerId;
}

std::string ConductorImpl::GetCallerId() { return CallerIdCopy(); }

std::string ConductorImpl::CallerIdCopy() {
  // Returns a copy, so callers on any thread never hold a reference into the guarded string.
  std::lock_guard<std::mutex> l(idsLock_);
  return callerId_;
}

std::string ConductorImpl::LocalIdCopy() {
  std::lock_guard<std::mutex> l(idsLock_);
  return localId_;
}

MediaAgent* ConductorImpl::GetMedia() {
  // A missing agent is logged but the null pointer is still returned, so callers must check it.
  if (!media_) CONDUCTOR_LOG(LS_ERROR) << "media not initialized";
  return media_.get();
}

void ConductorImpl::SetRelayList(const std::vector<std::string>& addresses, const std::vector<uint16_t>& ports) {
  // The checks run in order: no addresses, too many addresses, no ports, too many ports. On any
  // failure the function returns before the relay list is touched.
  if (addresses.empty()) {
    CONDUCTOR_LOG(LS_ERROR) << "relayIPList is null!";
    return;
  }
  if (addresses.size() > kMaxRelayAddresses) {
    CONDUCTOR_LOG(LS_ERROR) << "relay ip exceeds limit";
    return;
  }
  if (ports.empty()) {
    CONDUCTOR_LOG(LS_INFO) << "relayPortList is null";
    return;
  }
  if (ports.size() > kMaxRelayPorts) {
    CONDUCTOR_LOG(LS_ERROR) << "relay port exceeds limit";
    return;
  }
  // The list is set on the worker, where the connections read it, and the net-check peer then
  // refreshes its own relay state.
  worker_->Invoke<void>([&] {
    PeerConnection::SetRelayList(addresses, ports);
    if (netCheckPeer_) netCheckPeer_->UpdateRelayList();
  });
}

// ---- logs ----

void ConductorImpl::OpenLogs() {
  // Rotation runs before the files are opened, so a new session starts from files already under
  // the size limit.
  CheckLogSize();
  OpenSdkLog(workDir_);
  webrtc::Trace::SetTraceFile(workDir_ + "/" + kEngineTraceFile);
  webrtc::Trace::SetLevelFilter(kEngineTraceFilter);
  logOn_ = true;
  // Starts the periodic size check, which MSG_LOG_SIZE_CHECK keeps posting again.
  worker_->PostDelayed(kLogCheckMs, this, MSG_LOG_SIZE_CHECK);
}

void ConductorImpl::CheckLogSize() { RotateLogFiles(workDir_, webrtc::Trace::Reopener()); }

void ConductorImpl::EnableLog(bool on) {
  worker_->Invoke<void>([this, on] {
    CONDUCTOR_LOG(LS_INFO) << "EnableLog:" << on;
    CheckLogSize();
    // The pending check is cleared before OpenLogs posts a new one, so repeated EnableLog(true)
    // calls leave only one periodic check queued.
    worker_->Clear(this, MSG_LOG_SIZE_CHECK);
    if (on) {
      OpenLogs();
    } else if (logOn_) {
      webrtc::Trace::SetTraceFile("");
      LogMessage::RemoveAllLogSinks();
      logOn_ = false;
    }
  });
}

void ConductorImpl::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_RESOLVE_SERVER:
      // The resolver is created lazily on the first host-name connect, keeps its cache in
      // workDir_, and is reused for later resolves until Release resets it.
      if (!dnsResolver_) {
        dnsResolver_ = std::make_unique<DnsResolver>();
        dnsResolver_->SetCacheDir(workDir_);
        dnsResolver_->SetObserver(this);
      }
      dnsResolver_->Resolve(serverAddress_);
      break;
    case MSG_LOG_SIZE_CHECK:
      CheckLogSize();
      // Each check schedules the next, so it repeats until EnableLog or Release clears it.
      worker_->PostDelayed(kLogCheckMs, this, MSG_LOG_SIZE_CHECK);
      break;
    // The connect loop alternates: while any entry exists it hangs up the first one and retries
    // after kLoopAfterDisconnectMs, otherwise it places the call and comes back after
    // kLoopAfterConnectMs. Disconnect clears only MSG_RESOLVE_SERVER, so only Release stops the
    // loop.
    case MSG_CONNECT_LOOP: {
      auto* data = static_cast<rtc::TypedMessageData<PeerConfig>*>(msg->pdata.get());
      if (!data) break;
      // Copied because the message and its data are freed after handling; each step posts a fresh
      // copy.
      const PeerConfig config = data->data();
      if (IsInCall()) {
        std::string key;
        // The key is read before DoDisconnectPeer("") removes that same first entry, so the event
        // names the peer that was dropped.
        if (!peers_.empty()) key = peers_.begin()->first;
        DoDisconnectPeer("");
        RaiseEvent(RECV_DISCONN, PeerText(key, kHangUpCause));
        worker_->PostDelayed(kLoopAfterDisconnectMs, this, MSG_CONNECT_LOOP,
                             std::make_unique<rtc::TypedMessageData<PeerConfig>>(config));
      } else {
        DoConnectToPeer(config);
        worker_->PostDelayed(kLoopAfterConnectMs, this, MSG_CONNECT_LOOP,
                             std::make_unique<rtc::TypedMessageData<PeerConfig>>(config));
      }
      break;
    }
    case MSG_SILENCE_CHECK:
      // The flag is cleared before the check so CheckSilentPeers may schedule the next one.
      silenceCheckPending_ = false;
      CheckSilentPeers();
      break;
    default:
      break;
  }
}

void ConductorImpl::CheckSilentPeers() {
  const int64_t now = rtc::TimeMillis();
  // Each table peer's received-packet count is given to the watch with the same timestamp; the
  // watch then reports which watched peers it counts as silent.
  for (const auto& [peer, pc] : peers_) silence_.Packets(peer, pc->packetsReceived(), now);
  for (const std::string& peer : silence_.TakeSilent(now)) {
    // A silent peer already gone from the table is skipped, so no second RECV_DISCONN is raised
    // for it.
    if (!Find(peer)) continue;
    // The peer is gone without a hang-up: end the call as if it had sent one.
    CONDUCTOR_LOG(LS_INFO) << "nothing from " << peer << " for " << PeerSilenceWatch::kSilenceMs
                           << " ms: call ended";
    DoDisconnectPeer(peer);
    RaiseEvent(RECV_DISCONN, PeerText(peer, kHangUpCause));
  }
  // A new check is scheduled only while the watch still tracks someone and none is pending, so at
  // most one MSG_SILENCE_CHECK is queued.
  if (!silence_.empty() && !silenceCheckPending_) {
    silenceCheckPending_ = true;
    worker_->PostDelayed(kSilenceCheckMs, this, MSG_SILENCE_CHECK);
  }
}

void ConductorImpl::StartConnectLoop(const PeerConfig& config) {
  // Post returns at once; the first step runs on the worker, and each step then schedules the
  // next.
  worker_->Post(this, MSG_CONNECT_LOOP, std::make_unique<rtc::TypedMessageData<PeerConfig>>(config));
}

// ---- events ----

void ConductorImpl::RaiseEvent(int event, std::unique_ptr<std::string> data) {
  // Events are dropped once Release has begun or when no observer was given.
  if (released_.load() || !observer_) return;
  observer_->OnEvent(context_, event, std::move(data));
}

void ConductorImpl::OnNtpTime(int seconds) {
  CONDUCTOR_LOG(LS_INFO) << "ntp time:" << seconds;
  RaiseEvent(NTP_TIME, std::to_string(seconds));
}

void ConductorImpl::OnNotifyResolution(const std::string& peerId, int width, int height) {
  CONDUCTOR_LOG(LS_INFO) << "resolution " << width << "x" << height;
  RaiseEvent(NOTIFY_RESOLUTION, peerId + "," + std::to_string(width) + "," + std::to_string(height));
}

void ConductorImpl::OnMediaError() { CONDUCTOR_LOG(LS_INFO) << "MediaError"; }

void ConductorImpl::OnOutgoingFrameRate(uint32_t frameRate, uint32_t) {
  if (mode_ == ROLE_CAMERA) CONDUCTOR_LOG(LS_INFO) << "outgoing framerate:" << frameRate;
}

void ConductorImpl::OnNotifyRtcp(uint32_t frameRate, uint32_t bitRate) {
  // Only the client role reports RTCP stats, and nothing is sent once Release has begun.
  if (mode_ != ROLE_CLIENT || !media_ || released_.load() || !observer_) return;
  uint32_t received = 0;
  if (media_->GetReceivedBytes(&received) != 0) return;
  // The bit rate is shifted down by 10 bits, i.e. divided by 1024: 2048000 becomes 2000. A failed
  // byte count skips the whole report.
  observer_->OnNotifyRtcp(context_, RtcpStats{frameRate, bitRate >> 10, received, media_->GetRemoteNtpTime()});
}

void ConductorImpl::OnNoPictureAlarm() {
  CONDUCTOR_LOG(LS_WARNING) << "no picture alram raised.";
  RaiseEvent(NO_PICTURE_ALARM);
}

void ConductorImpl::OnMDAlarm(float motion) {
  std::ostringstream text;
  // Default stream formatting gives six significant digits, e.g. 0.125f becomes "0.125".
  text << motion;
  RaiseEvent(MD_ALARM, text.str());
}

// ---- peer table ----

std::unique_ptr<PeerConnection> ConductorImpl::NewConnection(const PeerConfig& config) {
  // Every connection shares the net-check peer's relay tables, so this must run while
  // netCheckPeer_ exists, between the constructor and Release.
  auto pc = std::make_unique<PeerConnection>(config, worker_.get(), netCheckPeer_->relayTables());
  pc->SetObserver(this);
  return pc;
}

PeerConnection* ConductorImpl::Find(const std::string& peerId) {
  // Find reads without peersLock_; it is called from code running on the worker, the thread where
  // entries are also added and removed.
  auto it = peers_.find(peerId);
  return it == peers_.end() ? nullptr : it->second.get();
}

PeerConnection* ConductorImpl::Enter(const std::string& peerId, std::unique_ptr<PeerConnection> pc) {
  PeerConnection* raw = pc.get();
  std::unique_ptr<PeerConnection> old;
  {
    std::lock_guard<std::mutex> l(peersLock_);
    // operator[] makes the slot when the id is new; an entry already there for the same id is
    // moved out and replaced.
    std::unique_ptr<PeerConnection>& slot = peers_[peerId];
    old = std::move(slot);
    slot = std::move(pc);
  }
  // The replaced connection is closed and handed off outside the lock. The pointer returned stays
  // valid while the entry remains in the table.
  if (old) Retire(std::move(old));
  return raw;
}

std::unique_ptr<PeerConnection> ConductorImpl::Remove(const std::string& peerId, std::string* key) {
  std::lock_guard<std::mutex> l(peersLock_);
  // An empty id takes the first entry in table order; the removed key is written to key so callers
  // can name the peer.
  auto it = peerId.empty() ? peers_.begin() : peers_.find(peerId);
  if (it == peers_.end()) return nullptr;
  if (key) *key = it->first;
  std::unique_ptr<PeerConnection> pc = std::move(it->second);
  peers_.erase(it);
  return pc;
}

void ConductorImpl::Retire(std::unique_ptr<PeerConnection> pc) {
  pc->Close();
  // Dispose gives ownership to the worker, which deletes the connection from its queue later
  // rather than inside the current call.
  worker_->Dispose(std::move(pc));
}

bool ConductorImpl::IsInCall() {
  // Any entry counts, idle ones and factory media connections included.
  return worker_->Invoke<bool>([this] {
    std::lock_guard<std::mutex> l(peersLock_);
    return !peers_.empty();
  });
}

bool ConductorImpl::CreateMedia(const MediaContext& context, const std::string& owner) {
  // The owner is recorded only on success. A later success overwrites it, so one key owns the
  // media context at a time.
  if (!media_ || media_->CreateMediaContext(context, true) != 0) {
    CONDUCTOR_LOG(LS_INFO) << "failed to CreateMediaContext";
    return false;
  }
  mediaOwner_ = owner;
  hasMediaOwner_ = true;
  return true;
}

void ConductorImpl::ReleaseMediaOf(const std::string& key) {
  // Only the owner's key releases the context, so removing some other entry leaves the current
  // call's media running.
  if (!hasMediaOwner_ || mediaOwner_ != key) return;
  hasMediaOwner_ = false;
  mediaOwner_.clear();
  if (media_) media_->ReleaseMediaContext();
}

// ---- placing, answering and ending calls ----

void ConductorImpl::ConnectToPeer(const PeerConfig& config) {
  worker_->Invoke<void>([&] { DoConnectToPeer(config); });
}

void ConductorImpl::DoConnectToPeer(const PeerConfig& config) {
  PeerConfig copy = config;
  // A non-idle entry for the callee blocks a new call; an idle one is replaced below.
  if (PeerConnection* existing = Find(copy.callee); existing && existing->state() != PeerConnection::IDLE) {
    CONDUCTOR_LOG(LS_INFO) << "remote already connected,state:" << existing->state();
    return;
  }
  CONDUCTOR_LOG(LS_INFO) << "ConnectToPeer:" << copy.callee << ",history:" << copy.history << ",os:" << copy.os
                << ",forceRelay:" << copy.forceRelay << ",fastp2p:" << copy.fastp2p;
  CONDUCTOR_LOG(LS_INFO) << "peer relayMask:\n                " << PeerConnection::FormatRelayMask(MaskOf(copy.relayMask));
  // Kept so the next incoming call is built with the same forceRelay choice.
  lastForceRelay_ = copy.forceRelay;
  MediaContext context;
  context.audioCodec = IsG729Os(copy.os) ? AUDIO_CODEC_G729 : AUDIO_CODEC_PCMU;
  context.videoCodec = VIDEO_CODEC_H264;
  // When media cannot be created nothing enters the table and nothing is sent.
  if (!CreateMedia(context, copy.callee)) return;
  copy.localPort = netCheckPeer_->GetUpnpPort();
  while (copy.callId == 0) copy.callId = rtc::CreateRandomUint32();
  std::unique_ptr<PeerConnection> fresh = NewConnection(copy);
  fresh->callId = copy.callId;
  fresh->audioCodecName = media_->GetAudioCodecName(context.audioCodec);
  fresh->videoCodecName = media_->GetVideoCodecName(context.videoCodec);
  // An idle entry of the same peer (a call the peer ended, or one never
  // started) gives way to the new call.
  PeerConnection* pc = Enter(copy.callee, std::move(fresh));
  // Relay calls open their RTP socket at once; others wait for AnswerCall or for the connection
  // itself.
  if (copy.relay) pc->CreateRtpSocket();
}

void ConductorImpl::AnswerCall(const std::string& peerId) {
  worker_->Invoke<void>([&] {
    PeerConnection* pc = Find(peerId);
    if (!pc) {
      CONDUCTOR_LOG(LS_INFO) << "peer not found in AnswerCall";
      return;
    }
    CONDUCTOR_LOG(LS_INFO) << "AnswerCall:" << peerId;
    MediaContext context;
    // The codec names stored on the connection are mapped back to codec types for the media
    // context, which is owned by this peer.
    context.audioCodec = media_->GetAudioCodecType(pc->audioCodecName);
    context.videoCodec = media_->GetVideoCodecType(pc->videoCodecName);
    if (!CreateMedia(context, peerId)) return;
    pc->CreateRtpSocket();
  });
}

void ConductorImpl::DisconnectPeer(const std::string& peerId) {
  worker_->Invoke<void>([&] { DoDisconnectPeer(peerId); });
}

void ConductorImpl::DoDisconnectPeer(const std::string& peerId) {
  std::string key;
  // An empty id removes the first entry; the removed key then serves for the silence watch, media
  // ownership and the hang-up message.
  std::unique_ptr<PeerConnection> pc = Remove(peerId, &key);
  if (!pc) return;
  silence_.Stop(key);
  ReleaseMediaOf(key);
  CONDUCTOR_LOG(LS_INFO) << "disconnect:" << pc->GetPeer();
  // No hang-up is sent to a peer that has already ended the call.
  if (!pc->peerDisconnected()) {
    MsgDisconnect bye;
    bye.caller = CallerIdCopy();
    bye.callee = key;
    bye.cause = kHangUpCause;
    bye.callId = pc->callId;
    SendMsg(PackPeerMsg(bye));
  }
  Retire(std::move(pc));
}

// ---- peer messages ----

void ConductorImpl::OnMessage(Signal*, int, const MsgHeader& header, const msgpack::object& object) {
  // Every message from the server marks its sender as heard, whatever it carries.
  silence_.Heard(header.caller, rtc::TimeMillis());
  PeerConnection* existing = Find(header.caller);
  // A connection the peer already ended takes no new call: it is replaced.
  if (existing && existing->peerDisconnected() &&
      (header.msgId == kMsgCallRequest || header.msgId == kMsgCallRequestHistory || header.msgId == kMsgSetupV2 ||
       header.msgId == kMsgSetupV2History)) {
    existing = nullptr;
  }
  // A live connection for the sender gets the message first, then the media agent's history
  // handling; only what both leave reaches the switch.
  if (existing && existing->HandleMessage(object)) return;
  if (media_ && media_->HandleHistoryMsg(header, object)) return;
  switch (header.msgId) {
    case kMsgCallRequest:
    case kMsgCallRequestHistory:
    case kMsgSetupV2:
    case kMsgSetupV2History:
      HandleIncomingCall(header, object, existing);
      return;
    case kMsgDisconnect: {
      // Reaching here, a hang-up only raises RECV_DISCONN with the peer's cause; the table is left
      // unchanged.
      const MsgDisconnect bye = UnpackDisconnect(object);
      RaiseEvent(RECV_DISCONN, PeerText(header.caller, bye.cause));
      return;
    }
    default:
      // All other ids go to the observer unless Release has begun.
      if (observer_ && !released_.load()) observer_->OnMessage(context_, object);
      return;
  }
}

void ConductorImpl::HandleIncomingCall(const MsgHeader& header, const msgpack::object& object,
                                       PeerConnection* existing) {
  const std::string callerId = CallerIdCopy();
  MsgHeader rsp(kMsgSetupRsp);
  rsp.caller = callerId;
  rsp.callee = header.caller;
  // A setup response goes back first for every call message, even when an entry for the caller
  // already exists.
  SendMsg(PackMsgHeader(rsp));

  // The id alone sets both flags: the setup variants are v2, and the history variants mark history
  // calls.
  const bool v2 = header.msgId == kMsgSetupV2 || header.msgId == kMsgSetupV2History;
  const bool history = header.msgId == kMsgCallRequestHistory || header.msgId == kMsgSetupV2History;
  // Read first: a malformed message leaves the table as it was.
  MsgIntList request;
  MsgSetupV2 setup;
  if (v2) {
    setup = UnpackSetupV2(object);
  } else {
    request = UnpackIntList(object);
  }
  PeerConfig config;
  config.relay = false;
  config.history = history;
  config.fastp2p = v2;
  config.caller = callerId;
  config.callee = header.caller;
  config.localPort = netCheckPeer_->GetUpnpPort();
  config.forceRelay = lastForceRelay_;
  CONDUCTOR_LOG(LS_INFO) << (history ? "recv history call from:" : "recv call from:") << header.caller;
  // An old-style call stops factory sending first.
  if (!v2 && factorySending_) DoStopFactoryMediaSend();
  // A live entry that did not take the message is kept as it is; a new connection is built only
  // when none is usable.
  if (!existing) {
    std::unique_ptr<PeerConnection> fresh = NewConnection(config);
    fresh->callId = v2 ? setup.callId : request.callId;
    if (v2) {
      fresh->audioCodecName = setup.audioCodec;
      fresh->videoCodecName = setup.videoCodec;
    }
    PeerConnection* pc = Enter(header.caller, std::move(fresh));
    // The new connection parses the call message itself right after it enters the table.
    pc->HandleMessage(object);
    // Only a camera watches callers for silence; the immediate check also schedules the periodic
    // one when none is pending.
    if (mode_ == ROLE_CAMERA) {
      silence_.Start(header.caller, rtc::TimeMillis());
      CheckSilentPeers();
    }
  }
  // Payload "caller,localId"; an old-style call has no local id, e.g. "app7,".
  RaiseEvent(RECV_CALL, header.caller + "," + (v2 ? setup.localId : std::string()));
}


void ConductorImpl::OnAddrReady(PeerConnection* pc, const LocalAddrEntries& addrs) {
  CONDUCTOR_LOG(LS_INFO) << "OnAddrReady";
  // The history flag of the connection's config chooses which call-request id is sent along with
  // the local address candidates.
  MsgIntList request(pc->GetPeerConfig().history ? kMsgCallRequestHistory : kMsgCallRequest);
  request.caller = CallerIdCopy();
  request.callee = pc->GetPeer();
  request.addrs = ToMsgAddrEntries(addrs);
  request.callId = pc->callId;
  SendMsg(PackPeerMsg(request));
}

void ConductorImpl::OnReadyToCall(PeerConnection* pc, const MsgSdpRecord& sdp) {
  CONDUCTOR_LOG(LS_INFO) << "OnReadyToCall,localsdp:" << SdpLines(sdp);
  const std::string localId = LocalIdCopy();
  const std::string callerId = CallerIdCopy();
  // Without both ids no setup is sent and the connection gets no reply from this side.
  if (localId.empty() || callerId.empty()) {
    CONDUCTOR_LOG(LS_ERROR) << "invalid caller session";
    return;
  }
  MsgSetupV2 setup(pc->GetPeerConfig().history ? kMsgSetupV2History : kMsgSetupV2);
  setup.caller = callerId;
  setup.callee = pc->GetPeer();
  setup.callId = pc->callId;
  setup.audioCodec = pc->audioCodecName;
  setup.videoCodec = pc->videoCodecName;
  // The channel is narrowed to 16 bits for the message field.
  setup.channel = static_cast<uint16_t>(pc->channel());
  setup.sdp = sdp;
  setup.localId = localId;
  SendMsg(PackPeerMsg(setup));
}

void ConductorImpl::OnUpdateSdp(PeerConnection* pc, const MsgSdpRecord& sdp) {
  CONDUCTOR_LOG(LS_INFO) << "OnUpdateSdp, nettype:" << static_cast<int>(sdp.netType) << ",localsdp:" << SdpLines(sdp);
  MsgSdp m;
  m.caller = CallerIdCopy();
  m.callee = pc->GetPeer();
  m.callId = pc->callId;
  m.sdp = sdp;
  SendMsg(PackPeerMsg(m));
}

void ConductorImpl::OnNetCheckComplete(PeerConnection* pc, const LocalAddrEntries& addrs, int bestNetType) {
  const bool relay = pc->GetPeerConfig().relay;
  CONDUCTOR_LOG(LS_INFO) << (relay ? "send NetCheckComplete" : "send CONNECT");
  // Relay connections report NetCheckComplete, the others Connect; both carry the best net type
  // and the local addresses.
  MsgIntList m(relay ? kMsgNetCheckComplete : kMsgConnect);
  m.caller = CallerIdCopy();
  m.callee = pc->GetPeer();
  m.netType = bestNetType;
  m.addrs = ToMsgAddrEntries(addrs);
  SendMsg(PackPeerMsg(m));
}

void ConductorImpl::OnTransportReady(PeerConnection* pc) {
  CONDUCTOR_LOG(LS_INFO) << "transport is ready";
  // Media starts whichever connection got ready; the payload is "peer,localPort".
  if (media_) media_->StartMediaSendAndRecv();
  RaiseEvent(TRANSPORT_READY, PeerText(pc->GetPeer(), pc->GetLocalPort()));
}

void ConductorImpl::OnTransportFailed(PeerConnection* pc, int code) {
  RaiseEvent(TRANSPORT_FAILED, PeerText(pc->GetPeer(), code));
}

void ConductorImpl::OnTrafficStats(PeerConnection*, const int64_t* pkgRecved, const int64_t* totalRecved,
                                   const int64_t* pkgSent, const int64_t* totalSent) {
  // All four counters are read without a null check, so the connection must pass valid pointers.
  CONDUCTOR_LOG(LS_INFO) << "pkgRecved:" << *pkgRecved << ", totalRecved:" << *totalRecved << ", pkgSent:" << *pkgSent
                << ", totalSent:" << *totalSent;
}

void ConductorImpl::OnNatCheckResult(PeerConnection*, int natType, const std::vector<int>& relayMask) {
  CONDUCTOR_LOG(LS_INFO) << "NatCheckResult:\ntype: " << natType << "\n                "
                << PeerConnection::FormatRelayMask(relayMask);
  // Every role logs the result, but only a camera raises NAT_CHECK_RESULT, with the packed result
  // message as the payload.
  if (mode_ != ROLE_CAMERA) return;
  MsgRelayMaskList result(kMsgNatCheckResult);
  result.caller = CallerIdCopy();
  for (int bit : relayMask) result.list.push_back(static_cast<uint32_t>(bit));
  RaiseEvent(NAT_CHECK_RESULT, PackPeerMsg(result));
}

// ---- media routing ----

int ConductorImpl::SendAudioPacket(const uint8_t* data, int len, bool rtcp) {
  // Called from media threads, hence the lock. Packets go through the first entry; with an empty
  // table the full length is returned as if sent, and a negative length is passed on as 0.
  std::lock_guard<std::mutex> l(peersLock_);
  if (peers_.empty()) return len;
  return peers_.begin()->second->SendAudioPacket(data, static_cast<size_t>(len < 0 ? 0 : len), rtcp);
}

int ConductorImpl::SendVideoPacket(const uint8_t* data, int len, bool rtcp) {
  // The same rule as audio: first entry under the lock, full length returned when the table is
  // empty.
  std::lock_guard<std::mutex> l(peersLock_);
  if (peers_.empty()) return len;
  return peers_.begin()->second->SendVideoPacket(data, static_cast<size_t>(len < 0 ? 0 : len), rtcp);
}

void ConductorImpl::OnMediaPacket(PeerConnection* pc, int mediaType, const char* data, size_t length) {
  if (!media_) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // Type 0 is audio and 1 is video; any other value logs and aborts the process.
  if (mediaType == 0) {
    media_->OnAudioPacket(pc, bytes, static_cast<uint32_t>(length));
  } else if (mediaType == 1) {
    media_->OnVideoPacket(pc, bytes, static_cast<uint32_t>(length));
  } else {
    CONDUCTOR_LOG(LS_ERROR) << "Check failed: false unhandle media type:" << mediaType;
    std::abort();
  }
}

// ---- LAN factory media ----

void ConductorImpl::StartFactoryMediaRecv(const std::string& peerId, const std::string& deviceIp, uint16_t port) {
  worker_->Invoke<void>([&] {
    CONDUCTOR_LOG(LS_INFO) << "StartFactoryMediaRecv, peer:" << peerId << " at port:" << port;
    // Media is created for the peer and started before the connection exists; the direct
    // connection then uses the given local port and the device's LAN address, replacing any entry
    // of the same id.
    if (!CreateMedia(MediaContext{AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, peerId)) return;
    media_->StartMediaSendAndRecv();
    PeerConfig config;
    config.direct = true;
    config.callee = peerId;
    config.localPort = port;
    std::unique_ptr<PeerConnection> fresh = NewConnection(config);
    fresh->SetDeviceLanAddr(deviceIp);
    PeerConnection* pc = Enter(peerId, std::move(fresh));
    pc->CreateRtpSocket();
  });
}

void ConductorImpl::StopFactoryMediaRecv(const std::string& peerId) {
  worker_->Invoke<void>([&] {
    CONDUCTOR_LOG(LS_INFO) << "StopFactoryMediaRecv, peer:" << peerId;
    std::string key;
    std::unique_ptr<PeerConnection> pc = Remove(peerId, &key);
    // Media is released only when this peer owns it; an unknown id does nothing.
    if (!pc) return;
    ReleaseMediaOf(key);
    Retire(std::move(pc));
  });
}

void ConductorImpl::StartFactoryMediaSend(const std::string& ip, uint16_t port) {
  worker_->Invoke<void>([&] {
    CONDUCTOR_LOG(LS_INFO) << "StartFactoryMediaSend to:" << ip << ":" << port;
    // An earlier send is stopped first, so at most one kFactorySendPeer entry exists; the flag is
    // set last, so a failed media creation leaves it false.
    if (factorySending_) DoStopFactoryMediaSend();
    if (!CreateMedia(MediaContext{AUDIO_CODEC_PCMU, VIDEO_CODEC_H264}, kFactorySendPeer)) return;
    media_->StartMediaSendAndRecv();
    PeerConfig config;
    config.callee = kFactorySendPeer;
    std::unique_ptr<PeerConnection> fresh = NewConnection(config);
    fresh->SetRemoteAddr(ip, port);
    PeerConnection* pc = Enter(kFactorySendPeer, std::move(fresh));
    pc->CreateRtpSocket();
    factorySending_ = true;
  });
}

void ConductorImpl::StopFactoryMediaSend() {
  worker_->Invoke<void>([this] { DoStopFactoryMediaSend(); });
}

void ConductorImpl::DoStopFactoryMediaSend() {
  CONDUCTOR_LOG(LS_INFO) << "StopFactoryMediaSend";
  // The flag is cleared even when no send entry is found.
  factorySending_ = false;
  // By its key: a call with a smaller id may be the first entry.
  std::unique_ptr<PeerConnection> pc = Remove(kFactorySendPeer, nullptr);
  if (!pc) return;
  ReleaseMediaOf(kFactorySendPeer);
  Retire(std::move(pc));
}

// ---- forwarding and lookups ----

void ConductorImpl::ForwardDataTo(const std::string& peerId, const std::string& ip, uint16_t port) {
  worker_->Invoke<void>([&] {
    // Only an existing connection gets the forward address; an unknown peer is just logged.
    PeerConnection* pc = Find(peerId);
    if (!pc) {
      CONDUCTOR_LOG(LS_INFO) << "ForwardDataTo:peer:" << peerId << " not found";
      return;
    }
    CONDUCTOR_LOG(LS_INFO) << "ForwardDataTo from:" << peerId << " to " << ip << ":" << port;
    pc->SetForwardAddr(ip, port);
  });
}

int ConductorImpl::GetCallid(const std::string& peerId) {
  return worker_->Invoke<int>([&] {
    PeerConnection* pc = Find(peerId);
    if (!pc) {
      CONDUCTOR_LOG(LS_INFO) << "GetCallid:peer:" << peerId << " not found";
      return 0;
    }
    // The unsigned id is cast to int, so ids from 2^31 up come back negative, e.g. 0xFFFFFFFF as
    // -1; 0 means the peer is unknown.
    return static_cast<int>(pc->callId);
  });
}

uint16_t ConductorImpl::GetLocalPort(const std::string& peerId) {
  return worker_->Invoke<uint16_t>([&] {
    PeerConnection* pc = Find(peerId);
    // An unknown peer gives port 0.
    return pc ? pc->GetLocalPort() : uint16_t{0};
  });
}

}  // namespace tavrin
