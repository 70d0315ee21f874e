// Messages of the history window and its popups: one table for every
// window, so a file may include both headers.
#pragma once

#include "client/common/window_messages.h"
