/*
 * Keeps one X connection and one image in a private State. Open connects, reads the root window's
 * size and depth, and tries to back the image with a private System V shared-memory segment
 * attached through MIT-SHM. When any shared-memory step fails, Grab falls back to XGetImage, which
 * builds a new image on every call. The State destructor detaches the segment from the server,
 * destroys the image, unmaps the segment and closes the connection, in that order. The pointer
 * returned by Grab refers to the current image.
 */
#include "sdk/media/x11_screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "base/logging.h"

namespace tavrin {

// Open creates a fresh State each time; the destructor frees whatever steps of Open succeeded.
struct X11ScreenGrabber::State {
  Display* display = nullptr;
  Window root = 0;
  int width = 0, height = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool useShm = false;

  ~State() {
    if (useShm && display) XShmDetach(display, &shm);
    if (image) XDestroyImage(image);
    // shmat returns (char*)-1 on failure, so only a real mapping is unmapped.
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    if (display) XCloseDisplay(display);
  }
};

X11ScreenGrabber::X11ScreenGrabber() = default;
X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::Open(const std::string& display) {
  // Calling Open again destroys the previous State and its connection.
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!s.display) {
    TAVRIN_LOG(LS_ERROR) << "WindowCapturer|" << "cannot open X display";
    return false;
  }
  const int screen = DefaultScreen(s.display);
  s.root = RootWindow(s.display, screen);
  s.width = DisplayWidth(s.display, screen);
  s.height = DisplayHeight(s.display, screen);
  const int depth = DefaultDepth(s.display, screen);
  // Only depths 24 and 32 pass here; Grab separately rejects any image whose pixels are not 32
  // bits.
  if (depth != 24 && depth != 32) {
    TAVRIN_LOG(LS_ERROR) << "WindowCapturer|" << "unsupported screen depth:" << depth;
    return false;
  }
  // A server without MIT-SHM is not an error: Open still returns true and Grab uses XGetImage.
  if (XShmQueryExtension(s.display)) {
    s.image = XShmCreateImage(s.display, DefaultVisual(s.display, screen), static_cast<unsigned>(depth),
                              ZPixmap, nullptr, &s.shm, static_cast<unsigned>(s.width),
                              static_cast<unsigned>(s.height));
    if (s.image) {
      // The segment holds bytes_per_line * height bytes, the size of the image's pixel data.
      s.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(s.image->bytes_per_line) * s.image->height,
                           IPC_CREAT | 0600);
      if (s.shm.shmid >= 0) {
        s.shm.shmaddr = static_cast<char*>(shmat(s.shm.shmid, nullptr, 0));
        shmctl(s.shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        if (s.shm.shmaddr != reinterpret_cast<char*>(-1)) {
          s.image->data = s.shm.shmaddr;
          s.shm.readOnly = False;
          s.useShm = XShmAttach(s.display, &s.shm) != 0;
          // Waits for the server to process the attach before any grab reads through the segment.
          XSync(s.display, False);
        }
      }
      // The mapping stays recorded in shm.shmaddr, so the destructor still unmaps it.
      if (!s.useShm) {
        s.image->data = nullptr;  // not ours to free
        XDestroyImage(s.image);
        s.image = nullptr;
      }
    }
  }
  return true;
}

bool X11ScreenGrabber::Grab(const uint8_t** pixels, int* width, int* height, int* stride) {
  if (!state_ || !state_->display) return false;
  State& s = *state_;
  if (s.useShm) {
    // XShmGetImage refills the same image in place, so the pixel address is the same on every
    // grab.
    if (!XShmGetImage(s.display, s.root, s.image, 0, 0, AllPlanes)) return false;
  } else {
    // Freeing the previous image invalidates the pixels of the previous grab.
    if (s.image) XDestroyImage(s.image);
    s.image = XGetImage(s.display, s.root, 0, 0, static_cast<unsigned>(s.width),
                        static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
    if (!s.image) return false;
  }
  if (s.image->bits_per_pixel != 32) return false;
  *pixels = reinterpret_cast<const uint8_t*>(s.image->data);
  *width = s.image->width;
  *height = s.image->height;
  *stride = s.image->bytes_per_line;
  return true;
}

}  // namespace tavrin
