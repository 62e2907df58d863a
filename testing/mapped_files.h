// What a process has mapped into its memory, as the kernel lists it: for tests that check which
// libraries and font files a program has loaded.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qor::test {

// The text of /proc/<pid>/maps ("self": this process); empty when it cannot be read.
inline std::string mapped_files(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/maps");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// True when this process has a file whose path holds `part` mapped.
inline bool has_mapped(const std::string& part) {
  return mapped_files().find(part) != std::string::npos;
}

}  // namespace qor::test
