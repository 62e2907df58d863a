// What a user sees of a window, for tests that compare two starts of it (work done later against
// the same work done at the start): the geometry of every widget below a window, a picture of it as
// the X server holds it, and how many pixels two such pictures differ in, as Pillow counts them.
// Header only; the pictures come from ImageMagick's import on this process's DISPLAY.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tk/tk.h"

namespace qor::test {

// Every widget under `w`, `w` first, depth first in stacking order.
inline std::vector<std::string> descendants(tk::Interp& in, const std::string& w) {
  std::vector<std::string> out{w};
  for (const std::string& c : in.call_list({"winfo", "children", w})) {
    const std::vector<std::string> below = descendants(in, c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// Each widget under `top`, in the order Tk keeps them: its place below `top` (the names' counters
// left out: a part built later counts on from other widgets), its class, its place in its parent,
// its size and whether it is mapped.
inline std::vector<std::string> widget_geometry(tk::Interp& in, const std::string& top) {
  std::vector<std::string> out;
  for (const std::string& w : descendants(in, top)) {
    std::string name;
    for (char c : w.substr(top.size()))
      if (c < '0' || c > '9') name += c;
    out.push_back(name + " " + in.call({"winfo", "class", w}) + " " + in.call({"winfo", "x", w}) + "," +
                  in.call({"winfo", "y", w}) + " " + in.call({"winfo", "width", w}) + "x" +
                  in.call({"winfo", "height", w}) + (in.call({"winfo", "ismapped", w}) == "1" ? " mapped" : ""));
  }
  return out;
}

// A rectangle of a window (x, y, width, height) that changes with the clock: blacked out of its shot.
using Mask = std::array<int, 4>;

// `part`'s place inside `w` as a mask.
inline Mask mask_of(tk::Interp& in, const std::string& w, const std::string& part) {
  auto n = [&](const char* what, const std::string& x) { return std::stoi(in.call({"winfo", what, x})); };
  return {n("rootx", part) - n("rootx", w), n("rooty", part) - n("rooty", w), n("width", part), n("height", part)};
}

inline platform::ProcessResult run_tool(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec);
}

// Moves the pointer to root (x, y) with xdotool, as a user does (before a picture, off the window,
// where no hover lights anything up). A synchronous move waits for a motion event, which never comes
// when the pointer is there already, so that case is no move at all. False when xdotool failed.
inline bool move_pointer(tk::Interp& in, int x, int y) {
  const std::vector<std::string> now = in.call_list({"winfo", "pointerxy", "."});
  if (now.size() == 2 && std::stoi(now[0]) == x && std::stoi(now[1]) == y) return true;
  platform::ProcessSpec spec;
  spec.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)};
  spec.timeout = std::chrono::seconds(20);
  return platform::run_process(spec).exit_code == 0;
}

// One notch of the wheel with the pointer on the middle of `w`, as a user turns it: X11's button 5
// (`down`) or 4 from the server, handled by the time this returns (a motion sent after it is read).
// False when xdotool failed.
inline bool wheel_over(tk::Interp& in, const std::string& w, bool down) {
  in.update();
  const int x = std::stoi(in.call({"winfo", "rootx", w})) + std::stoi(in.call({"winfo", "width", w})) / 2;
  const int y = std::stoi(in.call({"winfo", "rooty", w})) + std::stoi(in.call({"winfo", "height", w})) / 2;
  if (!move_pointer(in, x, y)) return false;
  in.update();
  platform::ProcessSpec spec;
  spec.argv = {"xdotool",        "click", down ? "5" : "4", "mousemove", "--sync", std::to_string(x + 1),
               std::to_string(y)};
  spec.timeout = std::chrono::seconds(20);
  if (platform::run_process(spec).exit_code != 0) return false;
  in.update();
  return true;
}

// `w` as the screen shows it, written to `file` as a binary PPM: false when import gave no picture
// of the window's size.
inline bool shoot(tk::Interp& in, const std::string& w, const std::vector<Mask>& masks,
                  const std::filesystem::path& file) {
  in.update();
  in.sync_display();
  const int width = std::stoi(in.call({"winfo", "width", w})), height = std::stoi(in.call({"winfo", "height", w}));
  const platform::ProcessResult r =
      run_tool({"import", "-window", in.call({"winfo", "id", w}), "-depth", "8", "rgb:-"});
  if (r.exit_code != 0 || r.out.size() != static_cast<std::size_t>(width) * height * 3) return false;
  std::string rgb = r.out;
  for (const Mask& m : masks)
    for (int y = std::max(0, m[1]); y < std::min(height, m[1] + m[3]); ++y)
      for (int x = std::max(0, m[0]); x < std::min(width, m[0] + m[2]); ++x)
        std::fill_n(rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 3, 3, '\0');
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

// How two pictures of one size compare: how many pixels differ by more than `level` (of 255) in a
// channel, and how many pixels each holds, as Pillow counts them; where python3 has no Pillow, as
// ImageMagick's compare counts them (its fuzz is a distance over the channels together). A count of
// -1 when the pictures differ in size or cannot be read.
struct PixelCompare {
  long long changed = -1;
  long long pixels = 0;
};
inline PixelCompare differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b, int level) {
  PixelCompare c;
  const platform::ProcessResult pil = run_tool(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom PIL import Image, ImageChops\n"
       "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
       "level = int(sys.argv[3])\n"
       "n = -1 if a.size != b.size else sum(1 for p in ImageChops.difference(a, b).getdata() if max(p) > level)\n"
       "print(n, a.size[0] * a.size[1])",
       a.string(), b.string(), std::to_string(level)});
  try {
    if (pil.exit_code == 0) {
      const std::size_t space = pil.out.find(' ');
      c.changed = std::stoll(pil.out.substr(0, space));
      c.pixels = std::stoll(pil.out.substr(space + 1));
      return c;
    }
    if (pil.err_tail.find("No module named 'PIL'") == std::string::npos) return c;
    const std::string size_a = run_tool({"identify", "-format", "%wx%h", a.string()}).out;
    if (size_a.empty() || size_a != run_tool({"identify", "-format", "%wx%h", b.string()}).out) return c;
    c.pixels = std::stoll(size_a) * std::stoll(size_a.substr(size_a.find('x') + 1));
    c.changed = std::stoll(run_tool({"compare", "-metric", "AE", "-fuzz", std::to_string(level * 100 / 255) + "%",
                                     a.string(), b.string(), "null:"})
                               .err_tail);
  } catch (const std::exception&) {
    c.changed = -1;
  }
  return c;
}

}  // namespace qor::test
