/*
 * Keeps a UDP port mapping on the gateway by running one job on the object's own thread. Start
 * posts the job, and OnMessage runs MapPort and then reposts the job kJobIntervalMs later. MapPort
 * asks the finder for a gateway and removes the port this object mapped before, or a leftover
 * "Talvik" entry of this host. It then collects the UDP ports still in the table, draws a free
 * port in 1025-2024, and adds and reads back the mapping. Stop sets the atomic stopping_ flag from
 * another thread, and each gateway step checks it, so a running job ends early. mappedPort_ is
 * atomic because mappedPort() reads it from outside the job's thread.
 */
#include "sdk/p2p/upnpc.h"

#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto_random.h"
#include "base/logging.h"
#include "base/thread.h"

namespace tavrin {
namespace {

// The only message id this handler acts on; OnMessage ignores any other id.
constexpr uint32_t kJobMapPort = 0;
constexpr const char* kProto = "UDP";

// The fallback keeps a null result out of the log stream when the library has no text for the
// code.
const char* ErrorText(int code) {
  const char* text = strupnperror(code);
  return text ? text : "unknown";
}

// Accepts only a whole decimal string in 1..65535: "1500" gives 1500, while "", "15x", "0" and
// "70000" are rejected and leave *port untouched.
bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// A null finder falls back to SSDP discovery. The thread starts here but has no job until Start
// posts one.
Upnpc::Upnpc(std::unique_ptr<UpnpGatewayFinder> finder)
    : finder_(finder ? std::move(finder) : std::make_unique<SsdpGatewayFinder>()),
      thread_(std::make_unique<rtc::Thread>()) {
  thread_->Start();
}

// thread_ is reset explicitly after Stop, so the thread is gone before the members the job reads,
// such as localAddress_, are destroyed.
Upnpc::~Upnpc() {
  Stop();
  thread_.reset();
}

void Upnpc::Start() {
  // Clearing first drops a pending job of this handler, including the delayed hourly one, so
  // repeated Start calls do not stack jobs.
  thread_->Clear(this);
  thread_->Post(this, kJobMapPort);
}

void Upnpc::Stop() {
  // The flag is set before the thread is stopped, so a job in progress sees it at its next check.
  stopping_ = true;
  thread_->Stop();
}

void Upnpc::OnMessage(rtc::Message* msg) {
  if (msg->message_id != kJobMapPort) return;
  // A failure after Stop is not signalled. Otherwise the job reposts itself whether it mapped or
  // failed, so a failed mapping is retried one interval later.
  if (!MapPort() && !stopping_) SignalFailed(this);
  if (!stopping_) thread_->PostDelayed(kJobIntervalMs, this, kJobMapPort);
}

void Upnpc::ScanTable(const UPNPUrls& urls, const IGDdatas& data, std::set<uint16_t>* udpPorts, uint16_t* reuse,
                      bool stopAfterFirst) {
  // Indexes are requested one by one from 0. The first request that fails ends the walk, which is
  // how the table's end is found.
  for (int i = 0; i < kMaxTableEntries && !stopping_; ++i) {
    char index[16];
    std::snprintf(index, sizeof index, "%d", i);
    char extPort[6] = {}, intClient[16] = {}, intPort[6] = {}, protocol[4] = {}, desc[80] = {}, enabled[4] = {},
         rHost[64] = {}, duration[16] = {};
    if (UPNP_GetGenericPortMappingEntry(urls.controlURL, data.first.servicetype, index, extPort, intClient, intPort,
                                        protocol, desc, enabled, rHost, duration) != UPNPCOMMAND_SUCCESS) {
      return;
    }
    uint16_t port = 0;
    // Only UDP entries count, so ports held by mappings of other protocols remain candidates.
    const bool udp = std::strcmp(protocol, kProto) == 0;
    if (udp && udpPorts && ParsePort(intPort, &port)) udpPorts->insert(port);
    // A reuse match needs the "Talvik" description, enabled "1" and this host's LAN address.
    // Because *reuse must still be 0, only the first match is kept.
    if (reuse && *reuse == 0 && udp && std::strcmp(desc, kDescription) == 0 && std::strcmp(enabled, "1") == 0 &&
        localAddress_ == intClient && ParsePort(intPort, &port)) {
      *reuse = port;
      if (!udpPorts) return;
    }
    // With stopAfterFirst, only the entry at index 0 is read.
    if (stopAfterFirst) return;
  }
}

// Returns false only when the request itself fails. An empty address is logged but still counts as
// success, so the add or remove goes on.
bool Upnpc::ExternalAddress(const UPNPUrls& urls, const IGDdatas& data) {
  char external[40] = {};
  const int r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external);
  if (r != UPNPCOMMAND_SUCCESS) {
    TAVRIN_LOG(LS_ERROR) << "UPNPC|" << "failed to get external ip address" << ErrorText(r);
    return false;
  }
  if (external[0] == '\0') {
    TAVRIN_LOG(LS_ERROR) << "UPNPC|" << "GetExternalIPAddress failed";
  } else {
    TAVRIN_LOG(LS_INFO) << "UPNPC|" << "externalAddress:" << external;
  }
  return true;
}

// The same port string is used as both the external and the internal port, with lease "0". The
// result comes from the read-back, not from the add's own code.
bool Upnpc::AddPortMapping(const UPNPUrls& urls, const IGDdatas& data, const std::string& port) {
  if (!urls.controlURL || port.empty()) {
    TAVRIN_LOG(LS_ERROR) << "UPNPC|" << "wrong arguments";
    return false;
  }
  if (!ExternalAddress(urls, data)) return false;
  int r = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port.c_str(), port.c_str(),
                              localAddress_.c_str(), kDescription, kProto, nullptr, "0");
  if (r != UPNPCOMMAND_SUCCESS) TAVRIN_LOG(LS_INFO) << "UPNPC|" << "AddPortMapping failed with error:" << ErrorText(r);
  // A stop at this point skips the read-back request.
  if (stopping_) return false;
  char intClient[40] = {}, intPort[6] = {}, desc[80] = {}, enabled[4] = {}, lease[16] = {};
  r = UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype, port.c_str(), kProto, nullptr,
                                       intClient, intPort, desc, enabled, lease);
  if (r != UPNPCOMMAND_SUCCESS) {
    TAVRIN_LOG(LS_INFO) << "UPNPC|" << "UPNP_GetSpecificPortMappingEntry failed with error:" << ErrorText(r);
  }
  // Success means the gateway reports an internal client for the port, whatever code the add
  // returned.
  return intClient[0] != '\0';
}

// Success means the read-back finds no internal client for the port, so a failed delete of an
// entry that is already gone still counts as removed.
bool Upnpc::RemovePortMapping(const UPNPUrls& urls, const IGDdatas& data, const std::string& port) {
  if (!urls.controlURL || port.empty()) {
    TAVRIN_LOG(LS_ERROR) << "UPNPC|" << "wrong arguments";
    return false;
  }
  if (!ExternalAddress(urls, data)) return false;
  int r = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), kProto, nullptr);
  if (r != UPNPCOMMAND_SUCCESS) TAVRIN_LOG(LS_INFO) << "UPNPC|" << "DeletePortMapping failed with error:" << ErrorText(r);
  char intClient[40] = {}, intPort[6] = {}, desc[80] = {}, enabled[4] = {}, lease[16] = {};
  UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype, port.c_str(), kProto, nullptr, intClient,
                                   intPort, desc, enabled, lease);
  return intClient[0] == '\0';
}

bool Upnpc::MapPort() {
  UPNPUrls urls;
  std::memset(&urls, 0, sizeof urls);
  IGDdatas data;
  std::memset(&data, 0, sizeof data);
  char lanAddr[64] = {};
  int error = 0;
  const int found = finder_->Find(&urls, &data, lanAddr, sizeof lanAddr, &error);
  if (found == UpnpGatewayFinder::kNoDevice) {
    TAVRIN_LOG(LS_INFO) << "UPNPC|" << "No IGD UPNP device found on the network,error" << error;
    return false;
  }
  // controlURL may still be null here; it is used only in the log lines.
  const char* url = urls.controlURL ? urls.controlURL : "";
  // Only verdict 0 gives up. Verdicts 2, 3 and above still try to map.
  switch (found) {
    case 0:
      TAVRIN_LOG(LS_INFO) << "UPNPC|" << "No valid UPNP Internet Gateway Device found";
      FreeUPNPUrls(&urls);
      return false;
    case 1:
      TAVRIN_LOG(LS_INFO) << "UPNPC|" << "Found valid IGD : " << url;
      break;
    case 2:
      TAVRIN_LOG(LS_INFO) << "UPNPC|" << "Found a (not connected?) IGD : " << url << "Trying to continue anyway";
      break;
    default:
      TAVRIN_LOG(LS_INFO) << "UPNPC|" << "UPnP device found. Is it an IGD ? : " << url << "Trying to continue anyway";
      TAVRIN_LOG(LS_INFO) << "UPNPC|" << "Found device (igd ?) : " << url << "Trying to continue anyway";
      break;
  }
  // Used by ScanTable's reuse match and as the internal client of the mapping that gets added.
  localAddress_ = lanAddr;

  // If this object mapped a port before, that port is removed. Otherwise the table is searched for
  // a leftover "Talvik" entry of this host to remove.
  uint16_t current = mappedPort_.load();
  if (current == 0) {
    ScanTable(urls, data, nullptr, &current, false);
  } else {
    ScanTable(urls, data, nullptr, nullptr, true);
  }
  if (current != 0 && !stopping_) {
    TAVRIN_LOG(LS_INFO) << "UPNPC|" << "remove old upnp entry";
    if (!RemovePortMapping(urls, data, std::to_string(current))) {
      TAVRIN_LOG(LS_INFO) << "UPNPC|" << "failed to remove upnp entry";
    }
  }
  std::set<uint16_t> used;
  // This scan runs after the removal, so the freed port can be drawn again.
  ScanTable(urls, data, &used, nullptr, false);
  uint16_t port = 0;
  for (int i = 0; i < kMaxPortDraws && !stopping_; ++i) {
    // CreateRandomBelow(1000) yields 0..999, so candidates are 1025..2024; for example, 475 gives
    // 1500. If no draw finds a port outside `used`, port stays 0.
    const uint16_t candidate = static_cast<uint16_t>(rtc::CreateRandomBelow(1000) + 1025);
    if (!used.count(candidate)) {
      port = candidate;
      break;
    }
  }
  if (port == 0 || stopping_) {
    if (port == 0 && !stopping_) TAVRIN_LOG(LS_ERROR) << "UPNPC|" << "no free port in 1025-2024";
    FreeUPNPUrls(&urls);
    return false;
  }
  // Set before the add, so even when the add fails, the next job removes this port first.
  mappedPort_ = port;
  const bool added = AddPortMapping(urls, data, std::to_string(port));
  FreeUPNPUrls(&urls);
  if (!added) {
    if (!stopping_) TAVRIN_LOG(LS_ERROR) << "UPNPC|" << "failed to redirect port:" << port;
    return false;
  }
  if (!stopping_) SignalMapped(this, port);
  return true;
}

}  // namespace tavrin
