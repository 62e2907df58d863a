// Where the programs let libX11 keep its parsed compose table, and when they leave it alone. The cases
// run as the unprivileged user "nobody" where the suite runs as the superuser: libX11 keeps such a
// cache only for an ordinary user, and so do the programs.
#include "platform/compose_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The mode bits and owner of `path` as stat(1) gives them ("700 nobody"), or its error.
std::string mode_and_owner(const fs::path& path) {
  ProcessSpec spec;
  spec.argv = {"stat", "-c", "%a %U %F", path.string()};
  const ProcessResult r = run_process(spec);
  return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : "error: " + r.err_tail;
}

TEST(ComposeCache, AnOrdinaryUserGetsAPrivateFolderUnlessTheFolderOrTheSettingSaysOtherwise) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg_cache;  // relative to the case's folder when not absolute
    std::optional<std::string> preset;     // XCOMPOSECACHE already set
    const char* before;                    // what stands at the folder's place: "", "open", "file", "link"
    bool used;
    const char* folder;  // where the cache folder is, relative to the case's folder
  };
  const Case cases[] = {
      {"home's cache", std::nullopt, std::nullopt, "", true, "home/.cache/QOR Convert/compose"},
      {"XDG_CACHE_HOME", "xdg", std::nullopt, "", true, "xdg/QOR Convert/compose"},
      {"relative XDG_CACHE_HOME", "rel", std::nullopt, "", true, "home/.cache/QOR Convert/compose"},
      {"the user's own setting", std::nullopt, "/somewhere/else", "", false, "home/.cache/QOR Convert/compose"},
      {"a folder others may write to", std::nullopt, std::nullopt, "open", false,
       "home/.cache/QOR Convert/compose"},
      {"a file in its place", std::nullopt, std::nullopt, "file", false, "home/.cache/QOR Convert/compose"},
      {"a link in its place", std::nullopt, std::nullopt, "link", false, "home/.cache/QOR Convert/compose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qor::test::TempDir dir;
    const fs::path root = dir.path();
    if (::geteuid() == 0) ASSERT_EQ(::chown(root.c_str(), qor::test::NOBODY_UID, qor::test::NOGROUP_GID), 0);
    const bool absolute = c.xdg_cache && c.xdg_cache->front() != 'r';
    const auto [code, said] = qor::test::as_unprivileged([&](std::string& out) {
      ::setenv("HOME", (root / "home").c_str(), 1);
      if (c.xdg_cache)
        ::setenv("XDG_CACHE_HOME", absolute ? (root / *c.xdg_cache).c_str() : c.xdg_cache->c_str(), 1);
      else
        ::unsetenv("XDG_CACHE_HOME");
      if (c.preset)
        ::setenv("XCOMPOSECACHE", c.preset->c_str(), 1);
      else
        ::unsetenv("XCOMPOSECACHE");
      const fs::path place = root / c.folder;
      std::error_code ec;
      const std::string before = c.before;
      if (!before.empty()) fs::create_directories(place.parent_path(), ec);
      if (before == "open") fs::create_directory(place, ec), ::chmod(place.c_str(), 0777);
      if (before == "file") (void)!::close(::creat(place.c_str(), 0600));
      if (before == "link") fs::create_directory(root / "elsewhere", ec), fs::create_directory_symlink(root / "elsewhere", place, ec);
      const fs::path used = use_compose_cache();
      const char* env = std::getenv("XCOMPOSECACHE");
      out = used.string() + "\n" + (env ? env : "(unset)");
      return 0;
    });
    ASSERT_EQ(code, 0) << said;
    const std::string folder = (root / c.folder).string();
    if (c.used) {
      EXPECT_EQ(said, folder + "\n" + folder);
      // A folder of the user's that only the user may enter: libX11 passes over any other.
      const std::string stat = mode_and_owner(root / c.folder);
      EXPECT_EQ(stat.substr(0, 4), "700 ") << stat;
      EXPECT_TRUE(stat.ends_with(" directory")) << stat;
      if (::geteuid() == 0) EXPECT_NE(stat.find(" nobody "), std::string::npos) << stat;
    } else {
      EXPECT_EQ(said, "\n" + (c.preset ? *c.preset : std::string("(unset)")));
      if (std::string(c.before).empty()) EXPECT_FALSE(fs::exists(root / c.folder));
    }
    if (std::string(c.before) == "open") EXPECT_EQ(mode_and_owner(root / c.folder).substr(0, 4), "777 ");
  }
}

TEST(ComposeCache, TheSuperuserGetsNoneAndNoFolderIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "not the superuser";
  qor::test::TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XCOMPOSECACHE");
  EXPECT_TRUE(use_compose_cache().empty());
  EXPECT_EQ(std::getenv("XCOMPOSECACHE"), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / ".cache"));
}

}  // namespace
}  // namespace platform
