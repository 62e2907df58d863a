// Small helpers for tests that build real folder trees in a temporary folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qorsync::testing {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qorsync-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Folders a test made unreadable must be opened up again before they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Writes `content` to `path` (creating its folders) and sets its modification time to `mtime`
// seconds since the epoch when given (>= 0).
inline void put(const fs::path& path, const std::string& content, double mtime = -1) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (mtime >= 0) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = ts[1].tv_nsec =
        static_cast<long>((mtime - static_cast<double>(static_cast<time_t>(mtime))) * 1e9);
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
  }
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file below `root`, as relative paths, not following links.
inline std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink()) out.insert(fs::relative(e.path(), root).string());
  }
  return out;
}

inline platform::ProcessResult run(std::vector<std::string> argv,
                                   std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env_set = std::move(env);
  spec.timeout = std::chrono::seconds(60);
  spec.stderr_tail_bytes = 100000;
  return platform::run_process(spec);
}

}  // namespace qorsync::testing
