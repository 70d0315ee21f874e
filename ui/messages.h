// Numbered messages between windows and threads, window timers by handle and
// the window handle test. Callable from any thread.
//
// A heap payload rides in wParam or lParam with a release function
// (DeleteWParam<T>, DeleteLParam<T>, DeleteBoth<W, L>): the receiving window
// frees it when it handles the message; when the message cannot be delivered
// (no such window, or the window is destroyed before delivery) the release
// function frees it. Either way the sender never touches it again.
#pragma once

#include "ui/window_message.h"

namespace tavrin::ui {

class Window;

bool PostMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam,
                 PayloadRelease release = nullptr);
// Handles the message on the user-interface thread and returns its result;
// from another thread it waits for that. 0 when the window does not exist.
LRESULT SendMessage(WindowHandle target, UINT msg, WPARAM wParam, LPARAM lParam);
bool IsWindow(WindowHandle target);
bool SetTimer(WindowHandle target, UINT_PTR id, unsigned milliseconds);
bool KillTimer(WindowHandle target, UINT_PTR id);
bool IsUiThread();
// Ends every running modal loop and the program's main loop with a code
// (from the queue, so the caller's handler finishes first). Any thread.
void PostQuitMessage(int code);

// Used by Window.
WindowHandle RegisterWindow(Window* window);
void UnregisterWindow(WindowHandle handle);
Window* FindWindow(WindowHandle handle);  // user-interface thread only

}  // namespace tavrin::ui
