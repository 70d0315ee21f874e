// The text form of a LAN message array for the log ("SendFactoryMsg obj:"):
// the Wi-Fi key of do_set_wifi (element 6) and of wifi_set (element 5) is
// replaced by the redaction mark; long texts are cut.
#pragma once

#include <string>

#include <msgpack/object_fwd.hpp>

namespace tavrin {

std::string LanObjectText(const msgpack::object& object);

}  // namespace tavrin
