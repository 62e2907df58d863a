// The window system takes the compose cache folder the programs give it: Tk's start leaves the
// parsed table there, and the next start maps it instead of parsing the text file again. As the
// superuser (as in CI) the starts run as the user "nobody", since libX11 keeps no cache for the
// superuser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/compose_cache.h"
#include "testing/mapped_files.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;

TEST(ComposeCache, TkLeavesTheParsedTableThereAndTheNextStartMapsIt) {
  qor::test::TempDir dir;
  const fs::path root = dir.path();
  // The display's key, where the other user may read it.
  const fs::path key = root / "Xauthority";
  if (const char* xauth = std::getenv("XAUTHORITY"); xauth && fs::exists(xauth)) fs::copy_file(xauth, key);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), qor::test::NOBODY_UID, qor::test::NOGROUP_GID), 0);
    if (fs::exists(key)) ASSERT_EQ(::chown(key.c_str(), qor::test::NOBODY_UID, qor::test::NOGROUP_GID), 0);
  }
  // One program's start: the folder it was given, the cache files in it afterwards (name and mode),
  // and whether the start has one of them mapped.
  auto start = [&](std::string& out) {
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XCOMPOSECACHE");
    // A locale with a compose table, whatever the suite runs under.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (fs::exists(key)) ::setenv("XAUTHORITY", key.c_str(), 1);
    const fs::path folder = platform::use_compose_cache();
    if (folder.empty()) {
      out = "no folder";
      return 1;
    }
    try {
      tk::Interp interp;
      interp.update();
      std::ostringstream files;
      bool mapped = false;
      for (const auto& e : fs::directory_iterator(folder)) {
        files << e.path().filename().string() << " " << std::oct
              << (static_cast<unsigned>(e.status().permissions()) & 0777) << std::dec << " "
              << fs::file_size(e.path()) << "\n";
        mapped = mapped || qor::test::mapped_files().find(e.path().string()) != std::string::npos;
      }
      out = files.str() + (mapped ? "mapped" : "not mapped");
    } catch (const std::exception& e) {
      out = e.what();
      return 2;
    }
    return 0;
  };
  const auto [first_code, first] = qor::test::as_unprivileged(start);
  ASSERT_EQ(first_code, 0) << first;
  // One table, written for this user alone; it is the parse's result, so this start read the file.
  std::istringstream lines(first);
  std::string name;
  std::string mode;
  long long size = 0;
  lines >> name >> mode >> size;
  EXPECT_EQ(mode, "600") << first;
  EXPECT_GT(size, 10000) << first;

  const auto [second_code, second] = qor::test::as_unprivileged(start);
  ASSERT_EQ(second_code, 0) << second;
  EXPECT_TRUE(second.starts_with(name + " 600 ")) << second;
  EXPECT_TRUE(second.ends_with("\nmapped")) << second;
}

}  // namespace
