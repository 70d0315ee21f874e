// The out-of-line part of the strict conversions; see msg_convert.h.
#include "sdk/msg/msg_convert.h"

namespace tavrin {

void ThrowBadCast() { throw MsgBadCast(); }

}  // namespace tavrin
