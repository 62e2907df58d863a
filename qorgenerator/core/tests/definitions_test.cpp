/*
 * Pins the generator's constant tables to literal values, so that a changed entry, order or
 * spelling fails here. The frame-rate tests walk FPS_CHOICES and compare the nominal, exact and
 * rounded tables index by index, while the pattern tests check that the smaller id lists nest
 * inside the larger ones. The codec and theme tests compare single entries. The last test points
 * APPDATA at a temporary folder and follows the configuration paths from there, so it changes the
 * environment and the disk.
 */
#include "qorgenerator/core/definitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace qorgenerator {
namespace {

TEST(FrameRates, TablesCoverTheSameEightKeysInOrder) {
  // The three arrays run parallel to FPS_CHOICES: index 3 holds 29.97, 30000/1001 and 30 for one
  // key, so a reordered table fails even when its values are right.
  const double nominal[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
  const double exact[] = {23.976023976023978, 24.0, 25.0, 29.97002997002997, 30.0, 50.0,
                          59.94005994005994,  60.0};
  const int round[] = {24, 24, 25, 30, 30, 50, 60, 60};
  ASSERT_EQ(FPS_CHOICES.size(), 8u);
  for (std::size_t i = 0; i < FPS_CHOICES.size(); ++i) {
    const FpsKey key = FPS_CHOICES[i];
    EXPECT_EQ(fps_key_value(key), nominal[i]);
    EXPECT_EQ(FPS_EXACT[key], exact[i]);
    EXPECT_EQ(FPS_ROUND[key], round[i]);
    EXPECT_EQ(FPS_EXACT.at(nominal[i]), exact[i]);
    // The fraction must divide to the very double in the table, with no tolerance; the cast keeps
    // the division in floating point.
    EXPECT_EQ(static_cast<double>(frame_rate(key).exact_num) / frame_rate(key).exact_den, exact[i]);
    if (i > 0) {
      EXPECT_LT(fps_key_value(FPS_CHOICES[i - 1]), fps_key_value(key));
    }
  }
  // Multiplying back by 1001 / 1000 adds rounding of its own, hence a tolerance here and none in
  // the loop.
  EXPECT_NEAR(FPS_EXACT[FpsKey::Fps29_97] * 1001 / 1000, 30.0, 1e-12);
  EXPECT_EQ(FPS_ROUND.at(29.97), 30);
  for (double whole : {24.0, 25.0, 30.0, 50.0, 60.0})
    EXPECT_EQ(fps_key_value(*fps_key_from_value(whole)), whole);
  // 29.976 lies only 0.006 from a key, so the lookup must not settle for a near value.
  EXPECT_FALSE(fps_key_from_value(29.976));
  EXPECT_THROW(FPS_EXACT.at(48.0), std::out_of_range);
  EXPECT_EQ(fps_key_repr(FpsKey::Fps25), "25");
  EXPECT_EQ(fps_key_repr(FpsKey::Fps23_976), "23.976");
}

TEST(FrameRates, DropFrameCapableAndSyncWord) {
  std::set<FpsKey> capable;
  for (FpsKey key : FPS_CHOICES) {
    if (is_drop_frame_capable(key)) capable.insert(key);
  }
  EXPECT_EQ(capable, (std::set<FpsKey>{FpsKey::Fps29_97, FpsKey::Fps59_94}));
  EXPECT_EQ(std::set<FpsKey>(DROP_FRAME_CAPABLE.begin(), DROP_FRAME_CAPABLE.end()), capable);
  ASSERT_EQ(LTC_SYNC_BITS.size(), 16u);
  // Table entry i becomes bit i, so the first entry is the lowest bit: 0xBFFC has bits 2 to 13 and
  // bit 15 set.
  unsigned word = 0;
  for (std::size_t i = 0; i < 16; ++i)
    word |= static_cast<unsigned>(LTC_SYNC_BITS[i]) << i;
  EXPECT_EQ(word, 0xBFFCu);
}

TEST(PatternCatalogue, LabelsAndSets) {
  ASSERT_EQ(PATTERN_LABELS.size(), 24u);
  EXPECT_EQ(PATTERN_LABELS.front().first, "smpte_bars");
  EXPECT_EQ(PATTERN_LABELS.back().first, "color_grid");
  // A set drops duplicates, so reaching 24 again proves that no id occurs twice.
  std::set<std::string_view> ids;
  for (const auto& [id, label] : PATTERN_LABELS)
    ids.insert(id);
  EXPECT_EQ(ids.size(), 24u);
  EXPECT_EQ(*pattern_label(PATTERN_MOVE_HLINE), "Moving Line \u2014 horizontal (sweeps top \u2194 bottom)");
  EXPECT_EQ(*pattern_label(PATTERN_TEXT_TIMECODE), "Timer (own resolution, font, colours, countdown)");
  EXPECT_FALSE(pattern_label("SMPTE_BARS"));
  for (auto id : MOVING_MULTI_LINE_PATTERNS)
    EXPECT_TRUE(contains(MOVING_LINE_PATTERNS, id));
  for (auto id : MOVING_LINE_PATTERNS)
    EXPECT_TRUE(contains(MOVING_PATTERNS, id));
  for (auto id : MOVING_PATTERNS)
    EXPECT_TRUE(ids.count(id));
  EXPECT_TRUE(contains(MOVING_PATTERNS, PATTERN_MOVING));
  EXPECT_FALSE(contains(MOVING_LINE_PATTERNS, PATTERN_MOVING));
  EXPECT_FALSE(contains(MOVING_LINE_PATTERNS, PATTERN_MOVE_DIAG_BARS));
  EXPECT_FALSE(contains(MOVING_PATTERNS, PATTERN_TEXT_TIMECODE));
  EXPECT_EQ(time_unit_seconds("minutes"), 60.0);
  EXPECT_EQ(time_unit_seconds("hours"), 3600.0);
  // An unknown unit counts as one second instead of failing, unlike an unknown codec, which
  // throws.
  EXPECT_EQ(time_unit_seconds("fortnights"), 1.0);
  EXPECT_EQ(LABEL_CONTENT_NAME, "name_only");
  EXPECT_EQ(LABEL_CONTENT_RESOLUTION, "resolution_only");
}

TEST(ExportTables, CodecsLogosAndPlacements) {
  ASSERT_EQ(CODEC_CHOICES.size(), 6u);
  EXPECT_EQ(CODEC_CHOICES.front().first, "libx264");
  for (const auto& [key, label] : CODEC_CHOICES) {
    EXPECT_EQ(CODEC_LABEL(key), label);
    EXPECT_FALSE(CODEC_EXT(key).empty());
  }
  EXPECT_TRUE(CODEC_ALPHA_CAPABLE("hap"));
  EXPECT_FALSE(CODEC_ALPHA_CAPABLE("hap_q"));
  EXPECT_FALSE(CODEC_ALPHA_CAPABLE("dxv"));
  EXPECT_TRUE(CODEC_ALPHA_CAPABLE("png"));
  EXPECT_EQ(CODEC_EXT("png"), ".png");
  EXPECT_THROW(CODEC_EXT("mpeg2"), std::out_of_range);
  EXPECT_EQ(LIBX264_MAX_DIMENSION, 16384);
  EXPECT_EQ(LOGO_MODE_DEFAULT, "default");
  EXPECT_EQ(LOGO_POS_CUSTOM, "custom_xy");
}

TEST(Theme, PaletteAndFont) {
  EXPECT_EQ(CYAN, ACCENT);
  EXPECT_EQ(CYAN, "#00e676");
  EXPECT_EQ(BG, "#0b0b0e");
  EXPECT_EQ(SEL_BG, "#10301d");
  EXPECT_EQ(FONT, "Segoe UI");
}

TEST(ConfigPaths, UnderTheApplicationDataFolder) {
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("qorgen-cfg-" + std::to_string(::getpid()));
  ::setenv("APPDATA", tmp.c_str(), 1);
  // These calls must follow the setenv, because the folder is derived from APPDATA.
  EXPECT_EQ(CONFIG_DIR(), tmp / "QOR Convert");
  EXPECT_EQ(STATE_FILE(), tmp / "QOR Convert" / "qorgenerator_state.json");
  EXPECT_EQ(PRESETS_FILE(), tmp / "QOR Convert" / "qorgenerator_presets.json");
  ensure_config_dir();
  EXPECT_TRUE(std::filesystem::is_directory(CONFIG_DIR()));
  ensure_config_dir();  // an existing folder is fine
  std::filesystem::remove_all(tmp);
  // A folder that cannot be made is ignored.
  ::setenv("APPDATA", "/proc/qorgen-no-such-place", 1);
  // Nothing can be created under /proc, even by root, so the failure is certain here.
  EXPECT_NO_THROW(ensure_config_dir());
  EXPECT_TRUE(std::filesystem::path(DEFAULT_LOGO_PATH()).is_absolute());
  EXPECT_EQ(std::filesystem::path(DEFAULT_LOGO_PATH()).filename(), "qorconvert.png");
}

}  // namespace
}  // namespace qorgenerator
