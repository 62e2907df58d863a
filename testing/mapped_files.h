// What a process has mapped into its memory, as the kernel lists it: for tests that check which
// libraries and font files a program has loaded.
#pragma once

#include <chrono>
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
