// Fontconfig's sorted font lists, worked out once per request.
//
// Tk sorts every installed face against each font it opens (FcFontSort), and two fonts with one
// description (TkDefaultFont and TkTextFont, or a font opened again after its last user let it go)
// are each sorted on their own: a window's start sorted the same few requests a dozen times, each
// sort walking every face's score and character set. The answer depends only on the configuration
// and on the request, value for value and binding for binding, so the first answer is kept and later
// identical requests get a copy of it.
//
// Threads: any; the kept answers are guarded by one lock, and fontconfig's own sort runs outside it.
#pragma once

#include <fontconfig/fontconfig.h>

namespace raster {

// What FcFontSort(config, pattern, trim, charset, result) answers, worked out by fontconfig on the
// first request of its kind for the configuration and copied from then on. The set (and *charset,
// when asked for) belong to the caller, as fontconfig's own would.
FcFontSet* sorted_fonts(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** charset, FcResult* result);

// Two requests fontconfig would answer alike: the same objects in the same order, each with the
// same values and bindings (a weak family sorts differently from a strong one).
bool same_request(const FcPattern* a, const FcPattern* b);

// How many answers are kept; for tests.
int kept_font_sorts();

}  // namespace raster
