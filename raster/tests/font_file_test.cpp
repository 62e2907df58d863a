// Faces read through streams hold their file by a descriptor of their own, never a standard
// stream's number that a library left free.
#include "raster/font_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace raster {
namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Whether descriptor `fd` is open, and on what (the link /proc keeps of it).
std::string what_is(int fd) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

TEST(FontFile, AFaceOpenedWithStandardInputClosedLeavesItsNumberFree) {
  if (!std::filesystem::exists(kFont)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ::close(0);
  FT_Face face = nullptr;
  const FT_Error err = open_font_file(lib, kFont, 0, &face);
  const std::string on_zero = what_is(0);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(on_zero, "") << "the face took descriptor 0";
  EXPECT_GT(face->num_glyphs, 0);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST(FontFile, FilesThatAreNoFontsFailAsFreeTypeSays) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  EXPECT_EQ(open_font_file(lib, "/nonexistent/font.ttf", 0, &face), FT_Err_Cannot_Open_Resource);
  EXPECT_EQ(open_font_file(lib, "/dev/null", 0, &face), FT_Err_Cannot_Open_Stream);  // not a regular file
  EXPECT_EQ(open_font_file(lib, "/proc/self", 0, &face), FT_Err_Cannot_Open_Stream);
  FT_Done_FreeType(lib);
}

}  // namespace
}  // namespace raster
