// ScreenWatch: polls a rectangle of the root window with XGetImage.
#include "bench/large_account/screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>

namespace tavrin::bench {
namespace {

// More than one colour beyond a few stray pixels: text or lines are drawn.
bool HoldsContent(XImage* image) {
  std::map<unsigned long, int> colours;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) ++colours[XGetPixel(image, x, y)];
  int most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  const int total = image->width * image->height;
  return total - most > total / 200;
}

}  // namespace

ScreenWatch::ScreenWatch(std::string display) : display_(std::move(display)) {
  thread_ = std::thread([this] { Run(); });
}

ScreenWatch::~ScreenWatch() {
  stop_ = true;
  thread_.join();
}

void ScreenWatch::Watch(int x, int y, int width, int height) {
  std::lock_guard<std::mutex> lock(stateLock_);
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  ++generation_;
  drawn_.reset();
}

void ScreenWatch::Stop() { Watch(0, 0, 0, 0); }

std::optional<ScreenWatch::Clock::time_point> ScreenWatch::drawn() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return drawn_;
}

void ScreenWatch::Run() {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return;
  const Window root = DefaultRootWindow(display);
  while (!stop_) {
    int x, y, width, height, generation;
    bool done;
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      x = x_, y = y_, width = width_, height = height_, generation = generation_;
      done = drawn_.has_value();
    }
    if (!done && width > 0 && height > 0) {
      // An X error (a place off the screen) ends the program by default:
      // the rectangle is kept to the root window's size.
      const int screenW = DisplayWidth(display, DefaultScreen(display));
      const int screenH = DisplayHeight(display, DefaultScreen(display));
      if (x >= 0 && y >= 0 && x + width <= screenW && y + height <= screenH) {
        XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
        const auto seen = Clock::now();
        if (image) {
          if (HoldsContent(image)) {
            std::lock_guard<std::mutex> lock(stateLock_);
            if (generation == generation_ && !drawn_) drawn_ = seen;
          }
          XDestroyImage(image);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  XCloseDisplay(display);
}

}  // namespace tavrin::bench
