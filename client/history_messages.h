// Messages of the history window and its popups.
#pragma once

#include "ui/window_message.h"

namespace tavrin {

inline constexpr ui::UINT WM_HISTORY_DAY_HOURS = ui::WM_USER + 9;   // first hour; last hour
inline constexpr ui::UINT WM_HISTORY_PLAYING = ui::WM_USER + 12;    // -
inline constexpr ui::UINT WM_HISTORY_DATE = ui::WM_USER + 13;       // year | month << 16; day
inline constexpr ui::UINT WM_SLIDER_KEEP = ui::WM_USER + 21;        // -
inline constexpr ui::UINT WM_SLIDER_CANCEL = ui::WM_USER + 26;      // -

}  // namespace tavrin
