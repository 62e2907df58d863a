// The application's class-level tables and its size texts, beside the converter's definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"

namespace qorconvert {
namespace {

TEST(Definitions, ClassLevelTables) {
  using A = RaraViduzevApp;
  // Checked before the loop: with equal sizes, finding each column name at its own position leaves
  // no room for a stray entry in _CI or a repeated name in _COLS.
  ASSERT_EQ(A::_CI.size(), A::_COLS.size());
  EXPECT_EQ(A::_CI.at("status"), 5);
  for (std::size_t i = 0; i < A::_COLS.size(); ++i)
    EXPECT_EQ(A::_CI.at(std::string(A::_COLS[i])), static_cast<int>(i));
  EXPECT_EQ(A::_HEAD_BASE.at("alpha"), "\u03b1");
  EXPECT_EQ(A::_HEAD_BASE.size(), 7u);
  EXPECT_EQ(A::_STATUS_SORT.front(), STATUS_ERROR);
  EXPECT_EQ(A::_STATUS_SORT.back(), STATUS_SKIPPED);
  // None of these names may stand in the fallback encoder list; find returning end() means absent.
  for (std::string_view own : {"hap", "hap_q", "dxv", "notchlc", "wav"})
    EXPECT_EQ(std::find(A::_FALLBACK_ENCODERS.begin(), A::_FALLBACK_ENCODERS.end(), own),
              A::_FALLBACK_ENCODERS.end());
  EXPECT_EQ(A::_EXPORT_COLS[5], "size_readable");
  EXPECT_EQ(A::_EXPORT_COLS.back(), "full_path");
  // The lookup takes whole names only, so a near match such as "outputs" is not found.
  EXPECT_TRUE(A::_AME_OUTPUT_NAMES.count("ausgabe"));
  EXPECT_FALSE(A::_AME_OUTPUT_NAMES.count("outputs"));
  EXPECT_EQ(A::_FILTER_PH, "Filter by name or codec\u2026");
  EXPECT_TRUE(FileSettingsDialog::show_preview_default);
  EXPECT_FALSE(FileSettingsDialog::preview_locked_default);
  EXPECT_EQ(FileSettingsDialog::_TL_GRAB, 10);
  EXPECT_EQ(FileSettingsDialog::_SEEK_REVERSE_CODECS.size(), 5u);
}

TEST(Definitions, FmtSize) {
  // Exact halves go to the even neighbour: 512 bytes is 0.5 and gives 0 KB, 1536 is 1.5 and gives
  // 2, 2560 is 2.5 and also gives 2. The unit is picked before rounding, so 1048575 stays in KB
  // and reads 1024 KB. GB is the largest unit, hence 5120.0 GB.
  const std::pair<double, std::string_view> cases[] = {
      {0, "0 KB"},
      {512, "0 KB"},
      {513, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {2621440, "2 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1.0 GB"},
      {5.0 * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
  };
  for (const auto& [n, text] : cases)
    EXPECT_EQ(RaraViduzevApp::_fmt_size(n), text) << n;
}

// python3 as the oracle for the rounding and number texts: thousands of random cases at once.
TEST(Definitions, NumberTextsMatchPython) {
  // The fixed seed repeats the same cases on each run, so a reported case number can be looked up
  // again.
  std::mt19937_64 gen(20240601);
  std::uniform_real_distribution<double> angle(-1000.0, 1000.0);
  std::uniform_int_distribution<long long> bytes(0, 1LL << 42);
  std::uniform_int_distribution<int> side(1, 8000), pick(0, 3);
  std::ostringstream in;
  std::vector<std::string> ours;
  // Seventeen significant digits carry a double through text unchanged, so Python works on the
  // very same angle.
  in.precision(17);
  for (int i = 0; i < 3000; ++i) {
    double a = angle(gen);
    // Eighths are exact in binary and tie at the second decimal: 10.125 must become 10.12.
    if (pick(gen) == 0) a = std::round(a * 8) / 8;  // exact halves and quarters
    // About a quarter of the sizes are odd multiples of 512. Those below 1 MB fall exactly between
    // two KB values, as 5 * 512 = 2560 does.
    const long long n = pick(gen) == 0 ? 512LL * (1 + 2 * (bytes(gen) % 4096)) : bytes(gen);
    const int w = side(gen), h = side(gen);
    in << a << " " << n << " " << w << " " << h << "\n";
    const auto box = _rotated_bbox_size(w, h, a);
    ours.push_back(_fmt_angle(a) + "|" + RaraViduzevApp::_fmt_size(static_cast<double>(n)) + "|" +
                   std::to_string(box.first) + "x" + std::to_string(box.second));
  }
  qor::test::TempDir dir;
  test::write_file(dir.path() / "cases", in.str());
  // Reads one case per line and prints one line in the same angle|size|WxH layout as the strings
  // in ours, so the two sides compare as plain text in order.
  const std::string script = R"(
import math, sys
def fmt_angle(v):
    f = v % 360.0
    n = round(f)
    if abs(f - n) < 1e-9:
        return str(int(n))
    return ("%.2f" % f).rstrip("0").rstrip(".")
def fmt_size(n):
    if n >= 1073741824: return "{:.1f} GB".format(n / 1073741824)
    if n >= 1048576: return "{:.0f} MB".format(n / 1048576)
    return "{:.0f} KB".format(n / 1024)
def bbox(w, h, a):
    a = a % 360.0
    if abs(a) < 1e-6: return (w, h)
    if abs(a - 90) < 1e-6 or abs(a - 270) < 1e-6: return (h, w)
    if abs(a - 180) < 1e-6: return (w, h)
    t = math.radians(a)
    return (round(abs(w * math.cos(t)) + abs(h * math.sin(t))), round(abs(w * math.sin(t)) + abs(h * math.cos(t))))
for line in open(sys.argv[1]):
    a, n, w, h = line.split()
    b = bbox(int(w), int(h), float(a))
    print(fmt_angle(float(a)) + "|" + fmt_size(int(n)) + "|%dx%d" % b)
)";
  std::istringstream expected(test::python(script, {(dir.path() / "cases").string()}));
  std::string line;
  std::size_t i = 0, mismatches = 0;
  for (; std::getline(expected, line) && i < ours.size(); ++i)
    if (line != ours[i] && ++mismatches <= 5)
      ADD_FAILURE() << "case " << i << ": python " << line << " ours " << ours[i];
  // Catches a script that stopped early or printed nothing, which the loop alone would pass over.
  EXPECT_EQ(i, ours.size());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace qorconvert
