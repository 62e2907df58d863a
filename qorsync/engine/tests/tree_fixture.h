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
#include "testing/temp_dir.h"

namespace qorsync::testing {

namespace fs = std::filesystem;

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
