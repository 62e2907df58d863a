// The sync tool's tables, the formatting of sizes and times, and its settings folder.
#include "qorsync/engine/definitions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "qorsync/engine/tests/tree_fixture.h"

namespace qorsync {
namespace {

using qor::test::TempDir;
using testing::put;
namespace fs = std::filesystem;

TEST(SyncTables, HumanSizeTexts) {
  // The 64-bit type matters for TB: 1024 to the fourth power is 2^40, too large for a 32-bit int.
  const std::int64_t KB = 1024, TB = KB * KB * KB * KB;
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {std::nullopt, "0 B"},    {0, "0 B"},          {1, "1 B"},
      {1023, "1023 B"},         {1024, "1.0 KB"},    {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},   {1048576, "1.0 MB"}, {TB, "1.0 TB"},
      {TB * 1024, "1024.0 TB"},
  };
  // The unit is settled before rounding: 1048575 / 1024 is 1023.999, so it reads "1024.0 KB", not
  // "1.0 MB". TB is the last unit, so larger sizes just grow in number.
  for (const auto& [n, want] : cases)
    EXPECT_EQ(human_size(n), want) << n.value_or(-1);
}

TEST(SyncTables, FmtShowsSizeAndLocalMinuteOrNothing) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 7;
  tm.tm_sec = 30;
  // With -1, mktime works out daylight saving itself, so the expected local time holds in any time
  // zone.
  tm.tm_isdst = -1;
  // At 30.75 seconds past 09:07, rounding to the nearest minute would give 09:08; the expected
  // text needs the seconds cut off.
  double t = static_cast<double>(std::mktime(&tm)) + 0.75;
  EXPECT_EQ(_fmt(FileStat{1536, t}), "1.5 KB \u00b7 2024-03-05 09:07");
  EXPECT_EQ(_fmt(std::nullopt), "");
  // Times no calendar can show still give a cell, never a failure.
  for (double odd : {1e300, -1e300, std::nan("")})
    EXPECT_EQ(_fmt(FileStat{0, odd}), "0 B \u00b7 ?");
}

TEST(SyncTables, VocabularyTables) {
  EXPECT_STREQ(lookup(ACTION_LABEL, A_NONE), "\u2014  (skip)");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_L2R), "\u2192  copy to right");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_R2L), "\u2190  copy to left");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_DELR), "\u2192  delete right");
  EXPECT_STREQ(lookup(ACTION_LABEL, A_DELL), "\u2190  delete left");
  EXPECT_STREQ(lookup(CAT_LABEL, "conflict"), "conflict (same date, diff size)");
  EXPECT_EQ(lookup(CAT_LABEL, "nothing"), nullptr);

  std::vector<std::string> mine = default_excludes();
  // ASSERT ends the test here on a wrong count, before mine[14] could read past the end.
  ASSERT_EQ(mine.size(), 15u);
  EXPECT_EQ(mine[1], "$RECYCLE.BIN");
  EXPECT_EQ(mine[2], "$Recycle.Bin");
  EXPECT_EQ(mine[14], "*.qstmp");
  // Clearing this copy must not empty the list that later calls return.
  mine.clear();
  EXPECT_EQ(default_excludes().size(), 15u);
}

TEST(SyncTables, ConfigDirUnderAppDataEvenWhenItCannotBeMade) {
  TempDir tmp;
  const char* old = std::getenv("APPDATA");
  // Copied because setenv may invalidate the pointer from getenv; afterwards `old` only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("APPDATA", tmp.str().c_str(), 1);
  EXPECT_EQ(_config_dir(), (tmp / "QOR Sync").string());
  EXPECT_TRUE(fs::is_directory(tmp / "QOR Sync"));
  // No folder can be made below a regular file, yet the path must still come back.
  put(tmp / "file", "x");
  ::setenv("APPDATA", (tmp / "file").c_str(), 1);
  EXPECT_EQ(_config_dir(), (tmp / "file" / "QOR Sync").string());
  if (old)
    ::setenv("APPDATA", saved.c_str(), 1);
  else
    ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace qorsync
