/*
 * Checks the start-up helpers by calling them directly, with no window opened: picking files from
 * the command line, building the crash texts, writing the crash log and storing the graphics
 * preference. The text builders are compared with exact strings. The crash log and preference
 * tests read back what the call left behind, using a temporary folder and environment values
 * scoped to each test.
 */
#include "qorconvert/window/startup.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/system.h"
#include "qorconvert/tests/test_support.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Startup, CommandLinePaths) {
  const char* argv[] = {"qorconvert", "a.mov", "-v", "--flag=x", "missing.mov", "a.mov", "", "-", "b c.mp4"};
  // The program name, "-v", "--flag=x" and the lone "-" drop out. Order, the repeated "a.mov", the
  // empty argument and a name with a space are kept.
  EXPECT_EQ(argv_files(9, argv), (std::vector<std::string>{"a.mov", "missing.mov", "a.mov", "", "b c.mp4"}));
  EXPECT_TRUE(argv_files(1, argv).empty());
}

TEST(Startup, CrashTexts) {
  // The expected strings are in UTC, and tzset makes the C library take up the changed TZ before
  // any time is formatted.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  // 1741944413 is 20161 whole days plus 34013 seconds, which is 09:26:53 on 2025-03-14.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1741944413));
  EXPECT_EQ(iso_timestamp(t + 589793us), "2025-03-14T09:26:53.589793");
  EXPECT_EQ(iso_timestamp(t), "2025-03-14T09:26:53");  // no fraction when it is zero
  EXPECT_EQ(iso_timestamp(t + 1us), "2025-03-14T09:26:53.000001");
  EXPECT_EQ(crash_log_text("2025-03-14T09:26:53", "line 1\nKind: boom"),
            "2025-03-14T09:26:53\n\nline 1\nKind: boom");
  // The box shows just the last line that is not blank, trimmed, so the "step" line above it is
  // left out.
  EXPECT_EQ(crash_box_text("step\n  tk::Error: no display\n\n  ", "/cfg/qorconvert_crash.log"),
            "tk::Error: no display\n\nFull details:\n/cfg/qorconvert_crash.log");

  // The line break inside the message must become a space, or the last line, which the box text is
  // taken from, would hold only "broken".
  const std::string report = error_report(std::runtime_error("settings\nbroken"), "building the application");
  const std::string last = report.substr(report.find_last_of('\n') + 1);
  EXPECT_EQ(last, "std::runtime_error: settings broken");
  EXPECT_NE(report.find("building the application"), std::string::npos);
  const std::string tcl = error_report(tk::Error("bad theme", "bad theme\n    while executing"), "styles");
  EXPECT_TRUE(tcl.ends_with("\ntk::Error: bad theme")) << tcl;
  EXPECT_NE(tcl.find("while executing"), std::string::npos);
}

TEST(Startup, CrashPathWritesTheLogWithoutADisplay) {
  qor::test::TempDir dir;
  test::ScopedEnv display("DISPLAY", ":9876");
  crash_path("step\nstd::runtime_error: boom", dir.path());
  const std::optional<std::string> log = test::read_file(dir.path() / "qorconvert_crash.log");
  ASSERT_TRUE(log);
  // The fraction is optional because a time on a whole second is written without one.
  EXPECT_TRUE(std::regex_match(
      *log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\n\nstep\nstd::runtime_error: boom\n)")))
      << *log;
  // A folder that can't take the log: nothing written, nothing thrown.
  crash_path("x", dir.path() / "missing" / "deeper");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(Startup, GpuPreference) {
  qor::test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  const char* key_path = "SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences";
  auto value = [&](const std::string& name) {
    auto key = platform::registry::Key::create(platform::registry::Hive::current_user, key_path);
    return key ? key->query(name) : std::nullopt;
  };
  const platform::registry::Value wanted = std::string("GpuPreference=2;");

  prefer_high_performance_gpu_for("/opt/qor/qorconvert");
  EXPECT_EQ(value("/opt/qor/qorconvert"), wanted);

  // Another number, extra text after the right one, an integer and raw bytes are each replaced, so
  // a match on the prefix alone would fail here.
  for (const platform::registry::Value& other :
       {platform::registry::Value{std::string("GpuPreference=1;")},
        platform::registry::Value{std::string("GpuPreference=2;extra")}, platform::registry::Value{2u},
        platform::registry::Value{std::vector<std::uint8_t>{1, 2}}}) {
    platform::registry::Key::create(platform::registry::Hive::current_user, key_path)
        ->set("/opt/qor/qorconvert", other);
    prefer_high_performance_gpu_for("/opt/qor/qorconvert");
    EXPECT_EQ(value("/opt/qor/qorconvert"), wanted);
  }
  // A development launcher named python... is never given the preference.
  prefer_high_performance_gpu_for("/usr/bin/Python3.11");
  // The capital P shows that the name check ignores case.
  EXPECT_EQ(value("/usr/bin/Python3.11"), std::nullopt);
  // An empty path only has to return without throwing.
  prefer_high_performance_gpu_for("");
}

}  // namespace
}  // namespace qorconvert
