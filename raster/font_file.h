// Font files read with pread as FreeType asks for their parts, rather than mapped whole.
//
// FreeType maps a font file it opens by name. Each part it then touches (the character map, the
// metrics, a glyph's outline) brings in the pages around it as well, for every face our text opens
// (about half a megabyte for the pixel map's label font). Read through a stream, FreeType copies the
// tables it keeps and reads each glyph's outline when it draws it: the same bytes, so the same
// pixels, and only those parts take memory. The window system's own faces (Tk's) are FreeType's to
// open as it opens them.
//
// Threads: any; a face is used as FreeType's own rules say (one thread at a time per face).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

namespace raster {

// Opens face `index` of the font file `path` as FT_New_Face does (the same errors, the same face),
// read through a stream that holds the file open until the face is done with (or fails to open).
FT_Error open_font_file(FT_Library library, const char* path, FT_Long index, FT_Face* face);

}  // namespace raster
