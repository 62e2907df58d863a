// Font lookup: the default text font, the fallbacks of the raster font, and the font list.
#include "qorgenerator/core/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/process.h"

#include "testing/temp_dir.h"
#include "text/case.h"

namespace qorgenerator {
namespace {

TEST(Fonts, DefaultFontIsTheFirstExistingCandidate) {
  std::optional<std::string> font = _default_font_path();
  // Without any candidate there is nothing to compare, so the test skips; with one, DejaVu Sans is
  // expected to win.
  if (!font) GTEST_SKIP() << "no candidate font installed";
  EXPECT_EQ(*font, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(Fonts, WindowsCandidatesAreNotLookedUpInTheCurrentFolder) {
  qor::test::TempDir dir;
  std::filesystem::path old = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back before the check and before
  // the temporary folder goes away.
  std::filesystem::current_path(dir.path());
  // On Linux this name has no folder part: the backslashes are ordinary characters, and the file
  // lands in the working folder, where a bare existence check on the Windows candidate would find
  // it.
  std::ofstream("C:\\Windows\\Fonts\\segoeui.ttf") << "a file under the Windows name";
  std::optional<std::string> font = _default_font_path();
  std::filesystem::current_path(old);
  if (font) EXPECT_TRUE(std::filesystem::path(*font).is_absolute()) << *font;
}

TEST(Fonts, RasterFontFallsBack) {
  std::optional<std::string> def = _default_font_path();
  if (!def) GTEST_SKIP() << "no candidate font installed";
  qor::test::TempDir dir;
  std::ofstream(dir.file("broken.ttf")) << "not a font";
  // The four misses are no path, an empty path, a missing file and a file that exists but cannot
  // be loaded as a font. Each must end at the default font.
  const std::vector<std::optional<std::string>> misses{
      std::nullopt, std::string(), std::string("/nonexistent/x.ttf"), dir.file("broken.ttf")};
  for (const auto& path : misses) {
    std::optional<LoadedFont> f = _pil_font(path, 12.7);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, *def);
    // A fractional size is cut, not rounded: 12.7 gives 12.
    EXPECT_EQ(f->size, 12);
  }
  // Size 0 is raised to 1, the smallest size the loader hands on here.
  EXPECT_EQ(_pil_font(std::nullopt, 0)->size, 1);
  // A font under a name with quotes, blanks and non-ASCII letters loads as it is.
  std::string odd = dir.file("it's \u00e9t\u00e9 [1].ttf");
  std::filesystem::copy_file(*def, odd);
  // A failed load would fall back and show the default's path, so equal paths prove that this file
  // itself was opened.
  EXPECT_EQ(_pil_font(odd, 20)->path, odd);
}

TEST(Fonts, InstalledListIsSortedAndUnique) {
  std::vector<std::pair<std::string, std::string>> fonts = list_installed_fonts();
  if (fonts.empty()) GTEST_SKIP() << "no fonts installed";
  for (std::size_t i = 1; i < fonts.size(); ++i) {
    // The order ignores case, so names that differ only in case may be neighbours; the next check
    // refuses neighbours that are wholly equal.
    EXPECT_LE(text::lower(fonts[i - 1].first), text::lower(fonts[i].first));
    EXPECT_NE(fonts[i - 1].first, fonts[i].first);
  }
  for (const auto& [name, path] : fonts) {
    std::filesystem::path p(path);
    // The listed name is the file name without its extension, not the family name stored in the
    // font.
    EXPECT_EQ(p.stem().string(), name);
    std::string ext = text::lower(p.extension().string());
    EXPECT_TRUE(ext == ".ttf" || ext == ".otf" || ext == ".ttc") << path;
  }
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// fontconfig's own list of font files.
std::vector<std::string> fc_list_files() {
  platform::ProcessSpec spec;
  spec.argv = {"fc-list", ":", "file"};
  spec.timeout = std::chrono::seconds(60);
  std::vector<std::string> out;
  std::istringstream in(platform::run_process(spec).out);
  for (std::string line; std::getline(in, line);) {
    // fc-list ends a line with a colon after the path; left in place, it would become part of the
    // extension and the filter below would drop the file.
    while (!line.empty() && (line.back() == ' ' || line.back() == ':'))
      line.pop_back();
    const std::string ext = text::lower(std::filesystem::path(line).extension().string());
    if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") out.push_back(line);
  }
  return out;
}

TEST(Fonts, InstalledListIsWhatFontconfigFinds) {
  const auto fonts = list_installed_fonts();
  const std::vector<std::string> files = fc_list_files();
  ASSERT_FALSE(files.empty());
  std::set<std::string> names;
  for (const auto& [name, path] : fonts)
    names.insert(name);
  // Only this direction is checked: each file fontconfig knows must be listed by its stem. Files
  // that share a stem, such as a .ttf and an .otf, are covered by one entry.
  for (const std::string& f : files)
    EXPECT_TRUE(names.contains(std::filesystem::path(f).stem().string())) << f;
  // Equal sizes mean that no name was lost on entering the set, so the list holds no duplicates.
  EXPECT_EQ(names.size(), fonts.size());
}

TEST(Fonts, BareFileNamesAreFoundInTheFontFolders) {
  const std::vector<std::string> files = fc_list_files();
  const auto bold = std::find_if(files.begin(), files.end(),
                                 [](const std::string& f) { return f.ends_with("/DejaVuSans-Bold.ttf"); });
  if (bold == files.end()) GTEST_SKIP() << "DejaVu Sans Bold not installed";
  qor::test::TempDir dir;  // a working folder without that file
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto found = _pil_font(std::string("DejaVuSans-Bold.ttf"), 14);
  // The name works without its extension too, and must lead to the same file.
  const auto no_ext = _pil_font(std::string("DejaVuSans-Bold"), 14);
  std::filesystem::current_path(old);
  ASSERT_TRUE(found);
  // Both sides are made canonical, because the same file may be reached through a symbolic link.
  EXPECT_EQ(std::filesystem::canonical(found->path), std::filesystem::canonical(*bold));
  EXPECT_EQ(std::filesystem::canonical(no_ext->path), std::filesystem::canonical(*bold));
}

}  // namespace
}  // namespace qorgenerator
