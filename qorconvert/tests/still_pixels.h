// PNG stills of every colour type, bit depth and transparency, made and judged by still_pixels.py
// beside this header (Python's zlib writes them, Pillow reads them): the table of the stills users
// have, for the tests that probe and convert them; and stills the imaging library writes itself
// (a keyed 1-bit PNG, JPEGs of every colour space), and large ones that are small on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/test_dirs.h"

namespace qorconvert::test {

// Debian's python3, which has Pillow.
inline constexpr const char* kPillowPython = "/usr/bin/python3";

struct StillKind {
  std::string name;
  int colour_type = 0;  // as the PNG header names it: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int depth = 8;
  bool transparent = false;  // a tRNS chunk (grey, RGB and palette files only)
  bool interlaced = false;
  int width = 80, height = 60;
  // Whether the still shows transparency: an alpha channel or a tRNS chunk.
  bool alpha() const { return transparent || colour_type == 4 || colour_type == 6; }
};

// GoogleTest names a case by its still.
inline void PrintTo(const StillKind& k, std::ostream* os) {
  *os << k.name;
}

// Every colour type at each of its depths, with a tRNS chunk and without where the type takes one;
// each once at 80 x 60 written row by row, and once at 77 x 57 (which the converters scale to
// sides of multiples of 4) interlaced.
inline std::vector<StillKind> still_kinds() {
  struct Type {
    const char* name;
    int colour_type;
    std::vector<int> depths;
    bool takes_trns;
  };
  const Type types[] = {{"grey", 0, {1, 2, 4, 8, 16}, true},
                        {"palette", 3, {1, 2, 4, 8}, true},
                        {"rgb", 2, {8, 16}, true},
                        {"grey_alpha", 4, {8, 16}, false},
                        {"rgba", 6, {8, 16}, false}};
  std::vector<StillKind> out;
  for (const Type& t : types)
    for (const int depth : t.depths)
      for (const bool trns : {false, true}) {
        if (trns && !t.takes_trns) continue;
        for (const bool odd : {false, true}) {
          StillKind k;
          k.name = std::string(t.name) + std::to_string(depth) + (trns ? "_trns" : "") +
                   (odd ? "_odd_interlaced" : "");
          k.colour_type = t.colour_type;
          k.depth = depth;
          k.transparent = trns;
          k.interlaced = odd;
          if (odd) {
            k.width = 77;
            k.height = 57;
          }
          out.push_back(k);
        }
      }
  return out;
}

inline std::string still_pixels_script() {
  return (qor::test::source_dir() / "tests" / "still_pixels.py").string();
}

inline platform::ProcessResult run_still_pixels(std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.argv = {kPillowPython, still_pixels_script()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(60);
  spec.stderr_tail_bytes = 4000;
  return platform::run_process(spec);
}

// Writes the still of `kind` at `path`; false when the script fails.
inline bool make_still(const std::filesystem::path& path, const StillKind& kind) {
  const platform::ProcessResult r =
      run_still_pixels({"make", path.string(), std::to_string(kind.colour_type), std::to_string(kind.depth),
                        kind.transparent ? "1" : "0", kind.interlaced ? "1" : "0", std::to_string(kind.width),
                        std::to_string(kind.height)});
  return r.exit_code == 0 && std::filesystem::exists(path);
}

// Writes a still of the cells with the imaging library's own writer at `path` (still_pixels.py
// "pillow": "one_bit_key", "grey_jpeg", "rgb_jpeg", "cmyk_jpeg", "ycck_jpeg"); false when it fails.
inline bool make_pillow_still(const std::filesystem::path& path, const std::string& kind, int w = 80, int h = 60) {
  const platform::ProcessResult r =
      run_still_pixels({"pillow", path.string(), kind, std::to_string(w), std::to_string(h)});
  return r.exit_code == 0 && std::filesystem::exists(path);
}

// Writes a large still that is small on disk (still_pixels.py "large"): a 1-bit grey PNG of stripes
// (`kind` "png") or a grey baseline JPEG of flat blocks ("jpeg"); false when it fails.
inline bool make_large_still(const std::filesystem::path& path, const std::string& kind, long long w, long long h) {
  const platform::ProcessResult r =
      run_still_pixels({"large", path.string(), kind, std::to_string(w), std::to_string(h)});
  return r.exit_code == 0 && std::filesystem::exists(path);
}

}  // namespace qorconvert::test
