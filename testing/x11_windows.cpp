#include "testing/x11_windows.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qor::test {

namespace {
::Display* d(void* p) {
  return static_cast<::Display*>(p);
}

void send_delete_window(::Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
}
}  // namespace

bool send_close_request(unsigned long w) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  send_delete_window(dpy, w);
  XCloseDisplay(dpy);
  return true;
}

// Windows come and go while the tests look at them; an error about one that just went is no failure.
int ignore_errors(::Display*, XErrorEvent*) {
  return 0;
}

TestDisplay::TestDisplay() : dpy_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(ignore_errors);
}

TestDisplay::~TestDisplay() {
  if (dpy_) XCloseDisplay(d(dpy_));
}

std::vector<TestDisplay::WindowId> TestDisplay::windows(const std::string& title) {
  std::vector<WindowId> found;
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  XSync(d(dpy_), False);
  if (!dpy_ || !XQueryTree(d(dpy_), DefaultRootWindow(d(dpy_)), &root_ret, &parent, &children, &n))
    return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d(dpy_), children[i], &attr) || attr.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(d(dpy_), children[i], &name) && name) {
      if (title == name) found.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::optional<TestDisplay::WindowId> TestDisplay::wait_window(const std::string& title,
                                                              std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::vector<WindowId> all = windows(title);
    if (!all.empty()) return all.front();
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::pair<int, int> TestDisplay::size(WindowId w) {
  XWindowAttributes attr{};
  XGetWindowAttributes(d(dpy_), w, &attr);
  return {attr.width, attr.height};
}

std::pair<int, int> TestDisplay::origin(WindowId w) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d(dpy_), w, DefaultRootWindow(d(dpy_)), 0, 0, &x, &y, &child);
  return {x, y};
}

void TestDisplay::move_pointer(int x, int y) {
  XWarpPointer(d(dpy_), None, DefaultRootWindow(d(dpy_)), 0, 0, 0, 0, x, y);
  XSync(d(dpy_), False);
}

long TestDisplay::count_pixels(WindowId w, unsigned long rgb) {
  return count_colours(w, {rgb}).front();
}

std::vector<long> TestDisplay::count_colours(WindowId w, const std::vector<unsigned long>& colours) {
  std::vector<long> n(colours.size(), 0);
  const auto [width, height] = size(w);
  if (width <= 0 || height <= 0) return n;
  XImage* img = XGetImage(d(dpy_), w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (!img) return n;
  auto tally = [&](std::uint32_t v) {
    for (std::size_t i = 0; i < colours.size(); ++i)
      n[i] += v == colours[i];
  };
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
      img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
    // The common true-colour picture, read as it lies: a poll of a start-up benchmark reads whole
    // windows many times a second, and a call per pixel would take most of each look.
    for (int y = 0; y < height; ++y) {
      const char* row = img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line;
      for (int x = 0; x < width; ++x) {
        std::uint32_t v;
        std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
        tally(v & 0xFFFFFF);
      }
    }
  } else {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        tally(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
  }
  XDestroyImage(img);
  return n;
}

void TestDisplay::close(WindowId w) {
  send_delete_window(d(dpy_), w);
}

}  // namespace qor::test
