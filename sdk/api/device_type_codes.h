// The code tables between the server's os codes, the SDK's device types and
// the message types given to the user interface.
#pragma once

#include <cstdint>

namespace tavrin {

// Device type kept in DeviceInfo and PushMessage; 0 (with a Warning) for an
// unknown os code.
int32_t OsToDeviceType(int32_t os);
// Message type given to the user interface; 0 for an unknown push type.
int32_t MapPushType(int32_t type);
// The os code a call announces for a device of this type (5 by default).
int32_t CallOsForDeviceType(int32_t type);
// Whether a device-list entry with this os code is a device of the client.
bool IsListedOs(int32_t os);

}  // namespace tavrin
