/*
 * Works out folders from the environment, the password entry and /proc/self/exe, keeping nothing
 * between calls. cache_dir() and appdata_dir() fall back to home_dir(), which ends at "/", so
 * these three give a non-empty path; the lookups of executables give an empty result instead. Only
 * remove_retired_cache_files() changes the disk.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace {
const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
}  // namespace

std::filesystem::path home_dir() {
  if (const char* h = non_empty_env("HOME")) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so `found` is checked too. Its strings
  // lie in `buf`; the returned path copies them.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::filesystem::path cache_dir() {
  if (const char* c = non_empty_env("XDG_CACHE_HOME"); c && *c == '/') return c;
  return home_dir() / ".cache";
}

void remove_retired_cache_files() {
  const std::filesystem::path dir = cache_dir() / "QOR Convert";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  // After a failed fdopendir the descriptor is still ours to close; after success closedir closes
  // it.
  if (!listing) {
    ::close(fd);
    return;
  }
  // Names are gathered first and unlinked after the loop, as removing entries while readdir runs
  // may change what it lists.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with("font-requests-")) continue;
    // Judged by what the name itself is, a link not followed.
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  for (const std::string& name : names)
    ::unlinkat(fd, name.c_str(), 0);
  ::closedir(listing);
}

std::filesystem::path appdata_dir() {
  if (const char* a = non_empty_env("APPDATA")) return a;
  if (const char* x = non_empty_env("XDG_CONFIG_HOME")) return x;
  return home_dir() / ".config";
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path program_dir() {
  auto exe = executable_path();
  return exe.empty() ? exe : exe.parent_path();
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_env) {
  namespace fs = std::filesystem;
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // The last entry sets `start` to size + 1, which ends the loop. With "/usr/bin::bin" (13
  // characters) `start` goes 0, 9, 10, 14: "/usr/bin" is searched, the empty entry and "bin" are
  // skipped.
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    const fs::path dir(std::string(path_env.substr(start, end - start)));
    start = end + 1;
    if (!dir.is_absolute()) continue;
    const fs::path candidate = dir / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
