// Grabs the first screen of an X11 display as 32-bit pixels (B, G, R, X in
// memory), through shared memory when the server offers it, else through
// XGetImage. Wayland sessions are reached only through their X11 server.
// Not thread-safe: one thread opens and grabs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavrin {

class X11ScreenGrabber {
 public:
  X11ScreenGrabber();
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  // `display` empty: $DISPLAY. False when the display cannot be opened or
  // its first screen is not 24 or 32 bits deep.
  bool Open(const std::string& display);
  // One grab of the whole screen; the pixels stay valid until the next
  // grab. False when the grab fails.
  bool Grab(const uint8_t** pixels, int* width, int* height, int* stride);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavrin
