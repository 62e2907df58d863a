// Running a test case of this very test program on a machine without fonts: a child process in a
// private mount namespace with an empty file system over every folder fontconfig and the font lookup
// read fonts or font caches from. Needs the right to make a mount namespace (root, as CI runs).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace raster::testing {

inline constexpr const char* kNoFontsVariable = "QOR_TEST_WITHOUT_FONTS";
inline constexpr int kNoNamespace = 77;

// True inside the child that run_without_fonts starts.
inline bool without_fonts() {
  return std::getenv(kNoFontsVariable) != nullptr;
}

// The font and font-cache folders of this machine and user that exist.
inline std::vector<std::string> font_folders_to_hide() {
  std::vector<std::string> dirs = {"/usr/share/fonts", "/usr/local/share/fonts", "/var/cache/fontconfig"};
  const char* home = std::getenv("HOME");
  auto env_or = [&](const char* var, const char* below_home) -> std::string {
    if (const char* v = std::getenv(var); v && *v) return v;
    return home && *home ? std::string(home) + below_home : std::string();
  };
  if (home && *home) dirs.push_back(std::string(home) + "/.fonts");
  if (std::string d = env_or("XDG_DATA_HOME", "/.local/share"); !d.empty()) dirs.push_back(d + "/fonts");
  if (std::string d = env_or("XDG_CACHE_HOME", "/.cache"); !d.empty()) dirs.push_back(d + "/fontconfig");
  if (const char* data = std::getenv("XDG_DATA_DIRS"); data && *data) {
    std::string list = data;
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) dirs.push_back(list.substr(start, end - start) + "/fonts");
      start = end + 1;
    }
  }
  std::vector<std::string> out;
  for (const auto& d : dirs) {
    std::error_code ec;
    if (std::filesystem::is_directory(d, ec)) out.push_back(d);
  }
  return out;
}

// Runs this program's cases matching `filter` (disabled ones included) without fonts. Returns the
// child's exit status (0: the cases passed), or kNoNamespace when the namespace or its mounts are
// not permitted here.
inline int run_without_fonts(const std::string& filter) {
  // Everything the child needs is made before the fork: it only makes system calls.
  const std::vector<std::string> hide = font_folders_to_hide();
  const std::string filter_arg = "--gtest_filter=" + filter;
  const char* argv[] = {"test", filter_arg.c_str(), "--gtest_also_run_disabled_tests", nullptr};
  const std::string marker = std::string(kNoFontsVariable) + "=1";
  std::vector<const char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(marker.c_str());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return kNoNamespace;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(kNoNamespace);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoNamespace);
    for (const auto& d : hide)
      if (mount("none", d.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=755") != 0) _exit(kNoNamespace);
    execve("/proc/self/exe", const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return kNoNamespace;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace raster::testing
