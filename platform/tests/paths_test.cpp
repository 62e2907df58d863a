/*
 * Checks how the user folders and the program's own location follow from environment variables,
 * the password entry and /proc, and which cache files are cleared away. Tests that depend on a
 * variable set it through a scope object, which puts the old value back when the scope closes, so
 * one case does not leak into the next. The environment belongs to the whole process, so these
 * scopes must not overlap with threads that read it.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform {
namespace {

// Sets or unsets one environment variable for the scope, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer getenv gave. A variable
    // that was not set leaves old_ empty, so the destructor unsets it again instead of leaving it
    // as an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, AppdataPrecedence) {
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::string expected;
  };
  // An empty value counts like an unset one: with APPDATA "" and XDG_CONFIG_HOME "/x/config" the
  // second row expects "/x/config".
  const std::vector<Case> cases = {
      {"/a/roaming", "/x/config", "/h/user", "/a/roaming"},
      {"", "/x/config", "/h/user", "/x/config"},
      {std::nullopt, "/x/config", "/h/user", "/x/config"},
      {std::nullopt, "", "/h/user", "/h/user/.config"},
      {std::nullopt, std::nullopt, "/h/user", "/h/user/.config"},
      {"/with space/Roaming", std::nullopt, std::nullopt, "/with space/Roaming"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(appdata_dir(), std::filesystem::path(c.expected));
  }
}

TEST(Paths, HomeFallsBackToThePasswordEntry) {
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  for (std::optional<std::string> home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv h("HOME", home);
    EXPECT_EQ(home_dir(), std::filesystem::path(pw->pw_dir));
    ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(appdata_dir(), std::filesystem::path(pw->pw_dir) / ".config");
  }
}

TEST(Paths, ExecutableAndProgramFolder) {
  const auto exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_paths_test");
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
  EXPECT_EQ(program_dir(), exe.parent_path());
  static_assert(is_packed_build());
}

// Without the program's cache folder nothing is made; a file named as the old records were, but
// read-only, goes too (it is the folder's entry that is removed).
TEST(Paths, RetiredCacheFilesMakeNoFolderAndGoWhateverTheirMode) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qor-retired-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ScopedEnv cache("XDG_CACHE_HOME", dir.string());
  remove_retired_cache_files();
  EXPECT_FALSE(fs::exists(dir / "QOR Convert"));
  fs::create_directories(dir / "QOR Convert");
  const fs::path record = dir / "QOR Convert" / "font-requests-QorSync";
  std::ofstream(record) << "t- Noto Sans 9\n";
  fs::permissions(record, fs::perms::owner_read);
  remove_retired_cache_files();
  // symlink_status looks at the entry itself, so even a dangling link left under that name would
  // count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
  EXPECT_TRUE(fs::is_directory(dir / "QOR Convert"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
