// Two pictures of a window judged by Pillow (Debian's python3): for tests that draw a thing their own
// way and Tk's way and expect the very same pixels.
#pragma once

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace qor::test {

// Pillow's verdict on the pictures `a` and `b`: "<same size> <box of the differing pixels, or None>
// <how many colours a holds>", as "True None 431"; or why Pillow could not say.
inline std::string same_pixels(const std::filesystem::path& a, const std::filesystem::path& b) {
  platform::ProcessSpec judge;
  judge.argv = {"/usr/bin/python3", "-c",
                "import sys\n"
                "from PIL import Image, ImageChops\n"
                "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
                "print(a.size == b.size, ImageChops.difference(a, b).getbbox(), len(a.getcolors(1 << 20)))\n",
                a.string(), b.string()};
  const platform::ProcessResult j = platform::run_process(judge);
  return j.exit_code == 0 ? j.out : "Pillow failed: " + j.err_tail;
}

}  // namespace qor::test
