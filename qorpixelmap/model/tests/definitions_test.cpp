/*
 * Checks the fixed choice tables behind the pixelmap model, the image size limits and the folder
 * paths the module works with. The table tests compare sizes and a few sample entries, so a lookup
 * map that drifts away from its list is noticed. The path tests share a fixture that remembers
 * APPDATA and puts it back, because both point that variable at a temporary folder before they
 * call compute_module_paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/paths.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "testing/temp_dir.h"

namespace qorpixelmap {
namespace {

using qor::test::TempDir;

TEST(PixelmapTables, PatternModes) {
  EXPECT_EQ(PATTERN_LABEL().size(), 12u);
  EXPECT_EQ(PATTERN_LABEL().at("checkerboard"), "Checkerboard");
  EXPECT_STREQ(PATTERN_MODES.front().second, "Checkerboard");
  EXPECT_STREQ(PATTERN_MODES.back().second, "Grey ramp \xE2\x80\x94 white to black (vertical)");
  // An unknown key gives the label of the fallback key in the third argument, never the unknown
  // key itself.
  EXPECT_EQ(option_label(PATTERN_MODES, "nope", "checkerboard"), "Checkerboard");
  EXPECT_EQ(option_label(PATTERN_MODES, "rgb_bars", "checkerboard"), "RGB colour bars");
}

TEST(PixelmapTables, AxisAndPositions) {
  EXPECT_EQ(AXIS_KEY_TO_LABEL().at("cols"), "Vertical (columns)");
  EXPECT_EQ(AXIS_KEY_TO_LABEL().at("rows"), "Horizontal (rows)");
  // A map holds a key only once, so a key listed under two labels would make the sizes differ.
  EXPECT_EQ(AXIS_KEY_TO_LABEL().size(), AXIS_LABEL_TO_KEY.size());
  EXPECT_STREQ(AXIS_LABEL_TO_KEY[1].second, "cols");
  EXPECT_EQ(option_label(ROW_EXTRA_POSITIONS, "middle", "bottom"), "Bottom");
  EXPECT_EQ(option_label(COL_EXTRA_POSITIONS, "left", "right"), "Left");
  EXPECT_EQ(option_label(NAME_POSITIONS, "x", "center"), "Center");
  EXPECT_EQ(_CORNERS.size(), 4u);
  EXPECT_STREQ(_CORNERS[0], "top-left");
}

TEST(PixelmapTables, Codecs) {
  EXPECT_EQ(CODEC_EXT().size(), CODEC_CHOICES.size());
  EXPECT_EQ(CODEC_LABEL().size(), CODEC_CHOICES.size());
  int mov = 0;
  for (const ExportCodec& c : CODEC_CHOICES) {
    // ASSERT ends the test here for a missing key; the at() below would otherwise throw without
    // naming the codec.
    ASSERT_TRUE(CODEC_EXT().count(c.key)) << c.key;
    // The comparison adds 0 or 1, so mov counts the codecs written to .mov files.
    mov += CODEC_EXT().at(c.key) == ".mov";
    // Compares addresses: export_codec must return the table's own entry, which is why the loop
    // takes c by reference.
    EXPECT_EQ(export_codec(c.key), &c);
    // The name in messages is the label's head, and only PNG is no ffmpeg encode.
    EXPECT_TRUE(std::string(c.label).starts_with(c.name)) << c.key;
    EXPECT_EQ(c.through_ffmpeg, std::string(c.key) != "png") << c.key;
  }
  EXPECT_EQ(export_codec("webm"), nullptr);
  EXPECT_EQ(mov, 4);
  EXPECT_EQ(CODEC_EXT().at("png"), ".png");
  EXPECT_EQ(CODEC_EXT().at("libx264"), ".mp4");
  EXPECT_EQ(option_label(CODEC_CHOICES, "webm", "png"), "PNG \xE2\x80\x94 still image");
}

TEST(PixelmapTables, Colours) {
  EXPECT_GE(DEFAULT_ROUTE_COLORS.size(), 4u);
  EXPECT_EQ(std::set<std::string>(DEFAULT_PM_COLORS.begin(), DEFAULT_PM_COLORS.end()).size(), 10u);
  EXPECT_EQ(std::set<std::string>(DEFAULT_ROUTE_COLORS.begin(), DEFAULT_ROUTE_COLORS.end()).size(), 10u);
  EXPECT_STREQ(DEFAULT_PM_COLORS[0], "#2f6fed");
  EXPECT_STREQ(DEFAULT_ROUTE_COLORS[3], "#8bff6e");
  EXPECT_STREQ(DEFAULT_POWER_COLOR, "#e53b3b");
}

TEST(PixelmapLimits, ImageSizes) {
  EXPECT_TRUE(image_size_ok(1, 1));
  // Integer division rounds down, so this product is at or just below MAX_IMAGE_PIXELS.
  EXPECT_TRUE(image_size_ok(MAX_IMAGE_SIDE, MAX_IMAGE_PIXELS / MAX_IMAGE_SIDE));
  EXPECT_FALSE(image_size_ok(0, 10));
  EXPECT_FALSE(image_size_ok(10, -1));
  EXPECT_FALSE(image_size_ok(MAX_IMAGE_SIDE + 1, 1));
  // The side length alone is allowed, but the product exceeds the pixel limit, which is checked
  // separately.
  EXPECT_FALSE(image_size_ok(MAX_IMAGE_SIDE, MAX_IMAGE_SIDE));
}

class PixelmapModulePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    if (const char* old = std::getenv("APPDATA")) saved_ = old;
  }
  void TearDown() override {
    if (saved_)
      setenv("APPDATA", saved_->c_str(), 1);
    else
      unsetenv("APPDATA");
  }
  // No value means APPDATA was not set; TearDown then removes it, since an empty variable is not
  // the same as a missing one.
  std::optional<std::string> saved_;
};

TEST_F(PixelmapModulePaths, FolderAndFiles) {
  TempDir dir;
  setenv("APPDATA", dir.path().c_str(), 1);
  const ModulePaths paths = compute_module_paths();
  EXPECT_EQ(paths.CONFIG_DIR, dir.path() / "QOR Convert");
  EXPECT_TRUE(std::filesystem::is_directory(paths.CONFIG_DIR));
  EXPECT_EQ(paths.STATE_FILE, dir.path() / "QOR Convert" / "qorpixelmap_state.json");
  // Computing the paths creates the folder but not the state file.
  EXPECT_FALSE(std::filesystem::exists(paths.STATE_FILE));
  const std::filesystem::path logo(paths.DEFAULT_LOGO_PATH);
  EXPECT_TRUE(logo.is_absolute());
  EXPECT_EQ(logo.filename(), "qorconvert.png");
  EXPECT_EQ(logo.parent_path(), std::filesystem::canonical(platform::program_dir()));

  // An existing folder is used as it is.
  std::ofstream(paths.CONFIG_DIR / "keep.txt") << "x";
  EXPECT_EQ(compute_module_paths().CONFIG_DIR, paths.CONFIG_DIR);
  EXPECT_TRUE(std::filesystem::exists(paths.CONFIG_DIR / "keep.txt"));
}

TEST_F(PixelmapModulePaths, AFolderThatCannotBeMadeIsNoError) {
  TempDir dir;
  // A plain file stands where the parent folder should be, so no folder can be created below it.
  std::ofstream(dir / "file") << "in the way";
  setenv("APPDATA", (dir / "file").c_str(), 1);
  ModulePaths paths;
  EXPECT_NO_THROW(paths = compute_module_paths());
  EXPECT_FALSE(std::filesystem::is_directory(paths.CONFIG_DIR));
  EXPECT_EQ(paths.STATE_FILE.filename(), "qorpixelmap_state.json");
}

TEST(PixelmapModuleFlags, Values) {
  EXPECT_TRUE(PIL_AVAILABLE);
  EXPECT_EQ(NO_WINDOW, 0u);
  EXPECT_TRUE(IS_FROZEN);
  EXPECT_TRUE(_pm_render_cache.empty());
  const ExportError e("The export failed.");
  EXPECT_STREQ(e.what(), "The export failed.");
}

}  // namespace
}  // namespace qorpixelmap
