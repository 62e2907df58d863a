// Linked into each program: the window system's text layer (Tk's fonts) sorts the installed faces
// through this definition, which the program exports, so identical requests are sorted once and the
// sorts made ahead of the start are found (tk/font_sorts.h).
#include "tk/font_sorts.h"

extern "C" FcFontSet* FcFontSort(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** charset,
                                 FcResult* result) {
  return tk::sorted_fonts(config, pattern, trim, charset, result);
}
