#pragma once
// Runs a short Python program over lines of input and gives back its output lines, so
// that tests can compare our text forms with the interpreter's own, byte for byte.
// Each input and output line is hex-encoded, so any byte survives the trip.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace text_test {

inline bool python_available() {
  return access("/usr/bin/python3", X_OK) == 0;
}

inline std::string to_hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string from_hex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// `body` is Python code run once per input line with `s` bound to the decoded input
// text (a str, undecodable bytes kept as surrogate escapes); it must bind `r` to a str
// (or bytes), which is sent back.
inline std::vector<std::string> run_python(const std::string& body, const std::vector<std::string>& inputs) {
  std::mt19937_64 rng(std::random_device{}());
  const auto dir = std::filesystem::temp_directory_path() / ("qor_py_" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt", std::ios::binary);
    for (const auto& s : inputs)
      in << to_hex(s) << "\n";
    std::ofstream prog(dir / "prog.py", std::ios::binary);
    prog << "import sys, json, math, fnmatch\n"
            "for line in open(sys.argv[1]):\n"
            "    s = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape')\n";
    std::string indented = "    " + body;
    for (std::size_t p = 0; (p = indented.find('\n', p)) != std::string::npos; p += 5)
      indented.insert(p + 1, "    ");
    prog << indented << "\n"
         << "    if isinstance(r, str): r = r.encode('utf-8', 'surrogateescape')\n"
            "    sys.stdout.write(r.hex() + '\\n')\n";
  }
  const std::string cmd = "/usr/bin/python3 " + (dir / "prog.py").string() + " " + (dir / "in.txt").string();
  std::vector<std::string> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::string line;
    int c;
    while ((c = fgetc(p)) != EOF) {
      if (c == '\n') {
        out.push_back(from_hex(line));
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace text_test
