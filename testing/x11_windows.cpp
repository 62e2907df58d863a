/*
 * Talks to the X server named by DISPLAY straight through Xlib, to look for windows by title, read
 * their size, place and pixels, ask them to close, and find keycodes that type a given text. The
 * close request and the keycode lookups that stand outside the class open a connection for the one
 * call and drop it again. TestDisplay holds one connection from construction to destruction, and
 * its methods share it. Both keycode lookups turn their input into keysyms and leave the search,
 * and any change to the server's keyboard map, to keys_for.
 */
#include "testing/x11_windows.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qor::test {

namespace {
::Display* d(void* p) {
  return static_cast<::Display*>(p);
}

// Only a request: it returns once the event is on its way, before the program has acted on it, so
// a caller that needs the window gone must wait for that.
void send_delete_window(::Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server hands the event to the client that created the window.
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

namespace {

// Looks only at each key's first keysym, the one typed with no modifier. The result is all or
// nothing: one keysym that finds no key empties the whole list.
std::vector<std::string> keys_for(const std::vector<KeySym>& keysyms) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(dpy, &low, &high);
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(low), high - low + 1, &per);
  // The map is one flat array with `per` keysyms to a keycode: with low 8 and per 7, keycode 10's
  // second keysym is at (10 - 8) * 7 + 1 = 15. It gives a reference because the local copy is
  // written to below.
  auto at = [&](int code, int i) -> KeySym& { return map[(code - low) * per + i]; };
  std::vector<std::string> keys;
  bool changed = false;
  for (const KeySym sym : keysyms) {
    int found = 0;
    for (int code = low; code <= high && !found; ++code)
      if (at(code, 0) == sym) found = code;
    // A spare key: one with no keysym at all, from the top, where the keyboard's own keys are not.
    for (int code = high; code >= low && !found; --code) {
      bool spare = true;
      for (int i = 0; i < per; ++i)
        spare = spare && at(code, i) == NoSymbol;
      if (!spare) continue;
      // The same keysym with and without Shift, so the key types it either way.
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(dpy, code, 2, both, 1);
      // Keeps the local copy in step with the server, so a repeated character finds this key again
      // and a different one does not take it as spare.
      for (int i = 0; i < per; ++i)
        at(code, i) = i < 2 ? sym : NoSymbol;
      found = code;
      changed = true;
    }
    if (!found) {
      keys.clear();
      break;
    }
    keys.push_back(std::to_string(found));
  }
  XFree(map);
  // The server must have taken the new mapping before the caller presses these keys from another
  // connection.
  if (changed) XSync(dpy, False);
  XCloseDisplay(dpy);
  return keys;
}

}  // namespace

std::vector<std::string> keys_typing(const std::string& text) {
  std::vector<KeySym> keysyms;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the lead byte's payload bits. For C3 A9, n is 2, the mask 0x1F leaves 3, and the next
    // byte's 0x29 makes 3 * 64 + 0x29 = 0xE9. The bytes E2 82 AC give 0x20AC, hence keysym
    // 0x10020AC.
    unsigned cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n);
    // Latin-1's keysyms are its code points; any other character's is 0x1000000 and its code point.
    keysyms.push_back((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF) ? cp : 0x1000000 + cp);
  }
  return keys_for(keysyms);
}

std::vector<std::string> keys_for_keysyms(const std::vector<std::string>& names) {
  std::vector<KeySym> keysyms;
  for (const std::string& name : names)
    keysyms.push_back(XStringToKeysym(name.c_str()));
  return keys_for(keysyms);
}

// Windows come and go while the tests look at them; an error about one that just went is no failure.
int ignore_errors(::Display*, XErrorEvent*) {
  return 0;
}

TestDisplay::TestDisplay() : dpy_(XOpenDisplay(nullptr)) {
  // The handler holds for the whole process, not just this connection. Xlib's default one would
  // end the process on the first error.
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
    // Skips a window that went since the tree was read, as well as one that is not on screen.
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
    // Looks before it checks the time, so even a zero timeout gets one look.
    const std::vector<WindowId> all = windows(title);
    if (!all.empty()) return all.front();
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::pair<int, int> TestDisplay::size(WindowId w) {
  // Zeroed first, so a window that is gone reads as 0 by 0, which count_colours takes as nothing
  // to count.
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
  // With None as the source window the move is unconditional, and the coordinates count from the
  // root's corner.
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
  // Each of these must hold for a pixel's four bytes to load as 0xRRGGBB on a little-endian host:
  // 33 22 11 00 reads as 0x112233. The top byte is no part of the colour and is masked off.
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
      img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
    // The common true-colour picture, read as it lies: a poll of a start-up benchmark reads whole
    // windows many times a second, and a call per pixel would take most of each look.
    for (int y = 0; y < height; ++y) {
      // Steps by bytes_per_line, since a row may be padded beyond width * 4.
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
