// Whether the screen blends translucent windows (a compositing manager runs).
// Without one, a translucent window's clear pixels show as black, so soft
// shadows are drawn only where this holds.
#pragma once

typedef struct _XDisplay Display;

namespace tavrin::ui {

// The X screen has a compositing manager: some client owns the selection
// "_NET_WM_CM_S<screen>", which a compositing manager takes when it starts.
bool XScreenHasCompositor(Display* display, int screen);

// For the application's screen: on X the test above; other platforms
// (Wayland, offscreen) always blend.
bool ScreenIsComposited();

}  // namespace tavrin::ui
