// Font files read with pread as FreeType asks for their parts, rather than mapped whole.
//
// FreeType maps a font file it opens by name. Each part it then touches (the character map, the
// metrics, a glyph's outline) brings in the pages around it as well, for every face, and the
// fallback faces a window needs for a few symbols cost more memory that way than the whole text
// layer does. Read through a stream, FreeType copies the tables it keeps and reads each glyph's
// outline when it draws it: the same bytes, so the same pixels, and only those parts take memory.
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
