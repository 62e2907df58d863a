// Linked into each program: every face opened by name in the process, the window system's text
// faces included (Xft opens them with FT_New_Face), is read through raster::open_font_file rather
// than mapped. The program exports this definition, so the shared libraries bind to it.
#include "raster/font_file.h"

extern "C" FT_Error FT_New_Face(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
  return raster::open_font_file(library, path, index, face);
}
