// Running the Pillow reference scripts from tests and benchmarks: Debian's python3 with python3-pil.
#pragma once

#include <cstdio>
#include <string>

namespace raster::testing {

inline const char* kPython = "/usr/bin/python3";

// Standard output of a shell command (the scripts' paths are our own).
inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool have_pil() {
  return run(std::string(kPython) + " -c 'import PIL; print(1)' 2>/dev/null").rfind("1", 0) == 0;
}

}  // namespace raster::testing
