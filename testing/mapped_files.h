// What a process has mapped into its memory, as the kernel lists it: for tests that check which
// libraries and font files a program has loaded.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace qor::test {

// The text of /proc/<pid>/maps ("self": this process); empty when it cannot be read.
inline std::string mapped_files(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/maps");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// True when this process holds the font file `name` (a file name, no folder) open or mapped.
inline bool face_open(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
    if (fs::read_symlink(fd.path(), ec).filename() == name) return true;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with("/" + name)) return true;
  return false;
}

// The libraries `program` names to be loaded with it, as binutils reads them: readelf's NEEDED lines
// (none when readelf fails, which a check for libc among them meets).
inline std::string needed_libraries(const std::string& program) {
  platform::ProcessSpec spec;
  spec.argv = {"readelf", "-d", program};
  spec.timeout = std::chrono::seconds(60);
  const platform::ProcessResult r = platform::ChildProcess(spec).wait();
  std::string out;
  std::istringstream lines(r.exit_code == 0 ? r.out : std::string());
  for (std::string line; std::getline(lines, line);)
    if (line.find("(NEEDED)") != std::string::npos) out += line + "\n";
  return out;
}

// True when this process has a file whose path holds `part` mapped.
inline bool has_mapped(const std::string& part) {
  return mapped_files().find(part) != std::string::npos;
}

}  // namespace qor::test
