// The pixel-map tool's own files where it looks for them: the default logo "qorconvert.png" in the
// program's folder (this test program sits in the program's folder), opened and drawn.
#include <gtest/gtest.h>

#include <filesystem>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"

namespace qorpixelmap {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Pixels that differ clearly between two renders, inside or outside a box.
std::pair<int, int> changed(const raster::Image& a, const raster::Image& b, const LogoRect& r) {
  int in = 0, out = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const std::uint8_t *p = a.pixel(x, y), *q = b.pixel(x, y);
      const bool differs = std::abs(p[0] - q[0]) > 24 || std::abs(p[1] - q[1]) > 24 || std::abs(p[2] - q[2]) > 24;
      const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      (inside ? in : out) += differs;
    }
  return {in, out};
}

TEST(ProgramFiles, ThePixelmapDrawsTheDefaultLogo) {
  const std::string logo = module_paths().DEFAULT_LOGO_PATH;
  std::error_code ec;
  ASSERT_TRUE(fs::is_regular_file(logo, ec)) << logo << " is missing";
  const Pixelmap with(Json{{"logo_mode", "default"}, {"cols", 8}, {"rows", 5}});
  const Pixelmap without(Json{{"logo_mode", "none"}, {"cols", 8}, {"rows", 5}});
  EXPECT_EQ(resolve_logo_path(with), logo);
  const std::optional<LogoRect> rect = pm_logo_rect(with);
  ASSERT_TRUE(rect);
  EXPECT_GT(rect->w, 16);
  EXPECT_EQ(rect->w, rect->h);  // the square badge
  const raster::Image a = render_pixelmap(with, false);
  const raster::Image b = render_pixelmap(without, false);
  ASSERT_EQ(a.width, b.width);
  // The badge covers most of its square (all but the rounded corners) and nothing else.
  const auto [in, out] = changed(a, b, *rect);
  EXPECT_GT(in, rect->w * rect->h * 3 / 4);
  EXPECT_EQ(out, 0);
}

}  // namespace
}  // namespace qorpixelmap
