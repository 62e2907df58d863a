// Small helpers the converter's tests share: environment overrides, files, polling, free ports and
// python3 as an oracle (temporary folders are the suite's, testing/temp_dir.h).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace qorconvert::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// One settings folder (APPDATA) and one folder of stand-in programs at the front of PATH for the
// whole test program. The first call sets both, before any converter of the program starts; every
// call empties them again, so each test starts from no settings and no stand-ins. A converter's
// tool check goes on in the background after its test has ended, and reads the environment: so no
// test changes the environment itself once a converter has started.
struct ProcessFolders {
  std::filesystem::path appdata;
  std::filesystem::path bin;
};
inline const ProcessFolders& fresh_process_folders() {
  static const qor::test::TempDir root;
  static const ProcessFolders folders = [] {
    ProcessFolders f{root.path() / "appdata", root.path() / "bin"};
    std::filesystem::create_directories(f.appdata);
    std::filesystem::create_directories(f.bin);
    ::setenv("APPDATA", f.appdata.c_str(), 1);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (f.bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    return f;
  }();
  for (const std::filesystem::path& dir : {folders.appdata, folders.bin}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      std::filesystem::remove_all(e.path(), ec);
  }
  return folders;
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` until it holds or `timeout` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A loopback port that nothing listens on right now.
using qor::test::free_port;

// Runs python3 with `script`; its standard output.
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
  platform::ProcessSpec spec;
  spec.argv = {"python3", "-c", script};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec).out;
}

// Ids of this process's children that are still running (not zombies).
inline std::vector<int> child_pids() {
  std::vector<int> out;
  const std::string me = std::to_string(::getpid());
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::optional<std::string> stat = read_file(it->path() / "stat");
    if (!stat) continue;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 > stat->size()) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

// The converter's executable, built beside the tests.
inline std::filesystem::path program() {
  return platform::program_dir() / "qorconvert";
}

// The converter's executable started in `dir` with a settings folder of its own there ("appdata")
// and a single-instance port nothing else uses, for at most a minute.
inline platform::ProcessSpec program_in(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "appdata");
  platform::ProcessSpec spec;
  spec.argv = {program().string()};
  spec.cwd = dir;
  spec.env_set = {{"APPDATA", (dir / "appdata").string()}, {"QORCONVERT_SI_PORT", std::to_string(free_port())}};
  spec.timeout = std::chrono::seconds(60);
  return spec;
}

}  // namespace qorconvert::test
