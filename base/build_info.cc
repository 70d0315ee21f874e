/*
 * Supplies the fixed client version string that ClientVersion returns.
 */
#include "base/build_info.h"

namespace tavrin {

const char* ClientVersion() { return "1.4.0.7"; }

}  // namespace tavrin
