// Font lookup: the default text font, the fallbacks of the raster font, and the font list.
#include "qorgenerator/preview_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "qorgenerator/tests/temp_dir.h"
#include "text/case.h"

namespace qorgenerator {
namespace {

TEST(Fonts, DefaultFontIsTheFirstExistingCandidate) {
  std::optional<std::string> font = _default_font_path();
  if (!font) GTEST_SKIP() << "no candidate font installed";
  // Holds the lookup to DejaVu Sans wherever it finds any candidate at all; a machine without one
  // skips the test.
  EXPECT_EQ(*font, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

// On Linux a backslash is an ordinary character, so a Windows path is a relative file name. The
// test plants a file of that very name in the current folder, where a plain existence check would
// find it.
TEST(Fonts, WindowsCandidatesAreNotLookedUpInTheCurrentFolder) {
  testing::TempDir dir;
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::ofstream("C:\\Windows\\Fonts\\segoeui.ttf") << "a file under the Windows name";
  std::optional<std::string> font = _default_font_path();
  // The old folder comes back before any check and before `dir` is removed, so later tests do not
  // run in a deleted folder.
  std::filesystem::current_path(old);
  if (font) EXPECT_TRUE(std::filesystem::path(*font).is_absolute()) << *font;
}

TEST(Fonts, RasterFontFallsBack) {
  std::optional<std::string> def = _default_font_path();
  if (!def) GTEST_SKIP() << "no candidate font installed";
  testing::TempDir dir;
  std::ofstream(dir.file("broken.ttf")) << "not a font";
  // No path, an empty one, a missing file and a file that is no font must each end at the default
  // font.
  const std::vector<std::optional<std::string>> misses{
      std::nullopt, std::string(), std::string("/nonexistent/x.ttf"), dir.file("broken.ttf")};
  for (const auto& path : misses) {
    std::optional<LoadedFont> f = _pil_font(path, 12.7);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, *def);
    // The size is cut to a whole number, not rounded: 12.7 gives 12.
    EXPECT_EQ(f->size, 12);
  }
  // Size 0 is raised to 1, the least size the loader gives here.
  EXPECT_EQ(_pil_font(std::nullopt, 0)->size, 1);
  // A font under a name with quotes, blanks and non-ASCII letters loads as it is.
  std::string odd = dir.file("it's \u00e9t\u00e9 [1].ttf");
  std::filesystem::copy_file(*def, odd);
  EXPECT_EQ(_pil_font(odd, 20)->path, odd);
}

TEST(Fonts, InstalledListIsSortedAndUnique) {
  std::vector<std::pair<std::string, std::string>> fonts = list_installed_fonts();
  if (fonts.empty()) GTEST_SKIP() << "no fonts installed";
  for (std::size_t i = 1; i < fonts.size(); ++i) {
    // Order ignores case, so names that differ only in case may stand side by side; the next check
    // refuses exact repeats among neighbours.
    EXPECT_LE(text::lower(fonts[i - 1].first), text::lower(fonts[i].first));
    EXPECT_NE(fonts[i - 1].first, fonts[i].first);
  }
  for (const auto& [name, path] : fonts) {
    std::filesystem::path p(path);
    // The listed name is the file name without its extension, not a family name read from the
    // font.
    EXPECT_EQ(p.stem().string(), name);
    std::string ext = text::lower(p.extension().string());
    EXPECT_TRUE(ext == ".ttf" || ext == ".otf" || ext == ".ttc") << path;
  }
}

}  // namespace
}  // namespace qorgenerator
