/*
 * Fixed switch tables translate between the server's os codes, the SDK's device types and the
 * interface's message types. Unknown input gives 0, except in CallOsForDeviceType, which falls
 * back to 5. The tables are not inverses: device type 2 announces os 6, which OsToDeviceType maps
 * back to type 4.
 */
#include "sdk/api/device_type_codes.h"

#include "base/logging.h"

namespace tavrin {

int32_t OsToDeviceType(int32_t os) {
  switch (os) {
    case 5: case 7: case 13: case 18: case 19: case 20: return 1;
    case 4: case 17: return 2;
    case 16: return 3;
    case 6: case 14: return 4;
    case 15: return 5;
    case 8: return 6;
    default:
      TAVRIN_LOG(LS_WARNING) << "QZTAPI|" << "unknown os:" << os;
      return 0;
  }
}

int32_t MapPushType(int32_t type) {
  switch (type) {
    // Push types 2 to 5 and 7 to 9 keep their number; the others are renumbered, so 11 becomes 1.
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: return type;
    case 11: return 1;
    case 13: return 6;
    case 14: return 10;
    case 16: return 11;
    case 17: return 12;
    case 18: return 13;
    case 19: return 14;
    default: return 0;
  }
}

int32_t CallOsForDeviceType(int32_t type) {
  switch (type) {
    case 1: return 5;
    case 2: return 6;
    case 3: return 16;
    case 4: return 6;
    case 5: return 15;
    case 6: return 8;
    case 7: return 11;
    default: return 5;
  }
}

bool IsListedOs(int32_t os) {
  switch (os) {
    case 4: case 5: case 6: case 7: case 14: case 15: case 16: case 17: return true;
    default: return false;
  }
}

}  // namespace tavrin
