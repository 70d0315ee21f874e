// Message numbers, word-sized message values, key codes and result codes
// shared by the client's windows and the toolkit.
#pragma once

#include <cstdint>

namespace tavrin::ui {

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// Opaque id of a live window; 0 is no window. Ids are never reused in a
// process, so a stale id simply names no window.
using WindowHandle = std::uint64_t;

inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_USER = 0x0400;

// WM_VSCROLL codes posted by a list whose scroll bar hits an end.
inline constexpr WPARAM SB_TOP = 6;
inline constexpr WPARAM SB_BOTTOM = 7;

// WM_SYSCOMMAND commands.
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// Virtual key codes carried by WM_KEYDOWN / WM_KEYUP.
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_DELETE = 0x2E;
inline constexpr WPARAM VK_F4 = 0x73;

// Bit 29 of lParam of a key message: Alt was held.
inline constexpr LPARAM kKeyAltDown = LPARAM{1} << 29;

// Message box flags and results.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDTIMEOUT = 32000;

// User-interface languages (the process's current one selects the texts).
inline constexpr unsigned kLangEnglish = 1033;
inline constexpr unsigned kLangSpanish = 10;
inline constexpr unsigned kLangChinese = 2052;

// Frees a heap payload carried in wParam/lParam of a posted message that was
// never delivered (its window went away first).
using PayloadRelease = void (*)(WPARAM, LPARAM);

template <class T>
void DeleteWParam(WPARAM w, LPARAM) {
  delete reinterpret_cast<T*>(w);
}
template <class T>
void DeleteLParam(WPARAM, LPARAM l) {
  delete reinterpret_cast<T*>(l);
}
template <class W, class L>
void DeleteBoth(WPARAM w, LPARAM l) {
  delete reinterpret_cast<W*>(w);
  delete reinterpret_cast<L*>(l);
}

}  // namespace tavrin::ui
