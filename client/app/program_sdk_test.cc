// The program's SDK settings from the environment, and AcquireSdk handing
// out the installed maker's object.
#include "client/app/sdk_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "client/app/program_sdk.h"
#include "client/app/sdk_entry.h"
#include "client/app/unavailable_qzt_api.h"

namespace tavrin {
namespace {

// These are all the variables SdkSettingsFromEnvironment reads. ScopedEnvironment clears all of
// them, so a variable added there must be added here, or the runner's own value can leak into a
// case.
const char* const kNames[] = {"TAVRIN_LAN_BIND", "TAVRIN_LAN_BROADCAST", "TAVRIN_LAN_PORT",
                              "TAVRIN_NO_NTP",   "TAVRIN_NO_UPNP",       "TAVRIN_AUDIO_DEVICE"};

// Sets exactly `vars` among the variables read, for one case.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& vars) {
    // Clearing first means a case sees only its own vars; the last setenv argument, 1, overwrites
    // any value already there.
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // This unsets the variables rather than restoring them, so no case's values reach the next
    // one.
    for (const char* name : kNames) unsetenv(name);
  }
};

TEST(ProgramSdkTest, UnsetVariablesKeepTheShippedValues) {
  ScopedEnvironment env(std::map<std::string, std::string>{});
  const SdkSettings s = SdkSettingsFromEnvironment();
  EXPECT_TRUE(s.conductor.ntp);
  EXPECT_TRUE(s.conductor.upnp);
  EXPECT_FALSE(s.lan.has_value());
  EXPECT_EQ(s.conductor.media.soundDevice, "default");
}

TEST(ProgramSdkTest, SoundDeviceFromTheEnvironment) {
  // Only "null" or a "wav:" prefix is taken; "pulse" and the empty value keep "default", the value
  // an unset variable gives.
  const struct {
    const char* value;
    const char* device;
  } rows[] = {{"null", "null"},
              {"wav:/tmp/mic.wav", "wav:/tmp/mic.wav"},
              {"wav:/tmp/mic.wav;out=/tmp/speaker.wav", "wav:/tmp/mic.wav;out=/tmp/speaker.wav"},
              {"pulse", "default"},
              {"", "default"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    ScopedEnvironment env(std::map<std::string, std::string>{{"TAVRIN_AUDIO_DEVICE", row.value}});
    EXPECT_EQ(SdkSettingsFromEnvironment().conductor.media.soundDevice, row.device);
  }
}

TEST(ProgramSdkTest, LoopbackDemoSettings) {
  // All three LAN values are valid here, so the port sets both the device and table ports, and the
  // program's own UDP port becomes 0.
  ScopedEnvironment env(std::map<std::string, std::string>{{"TAVRIN_LAN_BIND", "127.0.0.1"},
                         {"TAVRIN_LAN_BROADCAST", "127.255.255.255"},
                         {"TAVRIN_LAN_PORT", "40123"},
                         {"TAVRIN_NO_NTP", "1"},
                         {"TAVRIN_NO_UPNP", "1"}});
  const SdkSettings s = SdkSettingsFromEnvironment();
  EXPECT_FALSE(s.conductor.ntp);
  EXPECT_FALSE(s.conductor.upnp);
  ASSERT_TRUE(s.lan.has_value());
  EXPECT_EQ(s.lan->bindAddress, "127.0.0.1");
  EXPECT_EQ(s.lan->broadcastAddress, "127.255.255.255");
  EXPECT_EQ(s.lan->devicePort, 40123);
  EXPECT_EQ(s.lan->tablePort, 40123);
  // The devices' port is taken by them: ours is any free one.
  EXPECT_EQ(s.lan->udpPort, 0);
}

TEST(ProgramSdkTest, MalformedValuesAreIgnored) {
  struct Row {
    const char* name;
    const char* value;
  };
  for (const Row& row : {Row{"TAVRIN_LAN_PORT", "0"}, Row{"TAVRIN_LAN_PORT", "65536"}, Row{"TAVRIN_LAN_PORT", "12a"},
                         Row{"TAVRIN_LAN_PORT", "-5"}, Row{"TAVRIN_LAN_BIND", "localhost; rm"},
                         Row{"TAVRIN_LAN_BROADCAST", "300.1.1.1"},
                         Row{"TAVRIN_NO_NTP", "yes"}}) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    ScopedEnvironment env(std::map<std::string, std::string>{{row.name, row.value}});
    const SdkSettings s = SdkSettingsFromEnvironment();
    EXPECT_FALSE(s.lan.has_value());
    EXPECT_TRUE(s.conductor.ntp);
  }
}

// SdkMaker is a plain function pointer, so the maker must be a captureless lambda; it reaches its
// result and records its argument only through these globals.
QztApi* g_made = nullptr;
std::string g_folder;

TEST(ProgramSdkTest, AcquireSdkHandsOutTheInstalledMakersObject) {
  // This is static so it outlives the handle: the handle's deleter calls Release, which joins and
  // clears, and never deletes.
  static UnavailableQztApi made;
  g_made = &made;
  InstallSdkMaker([](const std::string& folder) -> QztApi* {
    g_folder = folder;
    return g_made;
  });
  {
    QztApiHandle sdk = AcquireSdk("/tmp/logs");
    EXPECT_EQ(sdk.get(), &made);
    EXPECT_EQ(g_folder, "/tmp/logs");
  }
  InstallSdkMaker(nullptr);
  QztApiHandle standIn = AcquireSdk(".");
  EXPECT_NE(standIn.get(), &made);
}

}  // namespace
}  // namespace tavrin
