// A display of the test's own: an Xvfb server at a chosen DPI that no other test draws on, so that
// screenshots show only this test's windows and the DPI is the one asked for. Also the tools that
// look at it: screenshots through ImageMagick's import, real pointer and key events through xdotool.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qor::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The pixels of one window, as the X server holds them.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows packed
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// A screen for a display of the test's own: its DPI and "WxHxD".
struct TestScreen {
  int dpi;
  const char* size;
};
// As a case reads in a test's name: "144dpi_1920x1080".
inline void PrintTo(const TestScreen& s, std::ostream* out) {
  const std::string size = s.size;
  *out << s.dpi << "dpi_" << size.substr(0, size.rfind('x'));
}
// Full-HD screens at the common densities, whose millimetre sizes make Tk's measure a little off
// their DPI, and a factor of 2.0 on a screen twice as big.
inline constexpr TestScreen DPI_SCREENS[] = {
    {96, "1920x1080x24"}, {120, "1920x1080x24"}, {144, "1920x1080x24"}, {192, "3840x2160x24"}};

class PrivateDisplay {
 public:
  // The process's display at `dpi` with one screen of `screen` ("WxHxD"), started on first use; this
  // process's DISPLAY now points at it. Tk keeps a display open once it has used it, so a display
  // lives as long as the process: the server ends when the test process does.
  static PrivateDisplay& get(int dpi = 96, const std::string& screen = "1440x1440x24");
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ok() const { return pid_ > 0 && !name_.empty(); }
  const std::string& name() const { return name_; }

  // The window's contents (`id` as Tk's "winfo id" gives it); empty when import fails.
  Shot shot(const std::string& id, int width, int height) const;
  // Runs xdotool with these arguments on this display; whether it succeeded.
  bool xdotool(const std::vector<std::string>& args) const;
  // Its standard output ("" when it fails).
  std::string xdotool_output(const std::vector<std::string>& args) const;

 private:
  PrivateDisplay(int dpi, const std::string& screen);

  int pid_ = -1;
  std::string name_;
};

}  // namespace qor::test
