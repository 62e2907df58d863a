// How the faces Tk falls back to for signs are hinted.

#include <fontconfig/fontconfig.h>

#include <mutex>

#include "tk/internal.h"

namespace tk {

namespace {

// Tk draws a sign its font lacks from the face fontconfig falls back to. For the full-width plus and
// minus that start some labels ("\uff0b  Add pair", the zoom buttons) that is the one installed face
// that has them, Droid Sans Fallback, a face of some 49,000 glyphs for Chinese, Japanese and Korean.
// At the slight hinting the system asks for, FreeType hints it with its auto-hinter, which on the
// first glyph reads some 2.4 MiB of the file to learn which glyphs serve which script; those pages
// stay resident in every window that shows one plus. The face carries hinting instructions of its
// own, which read about 0.4 MiB and give the same advances: the programs ask for them for this face
// alone.
constexpr const char* kFallbackHinting = R"(<?xml version="1.0"?>
<fontconfig>
  <match target="font">
    <test name="family"><string>Droid Sans Fallback</string></test>
    <edit name="hintstyle" mode="assign"><const>hintfull</const></edit>
  </match>
</fontconfig>
)";

}  // namespace

void hint_fallback_faces() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Added to the configuration fontconfig loads at its first use, which Tk's fonts then take. A
    // configuration that cannot take it leaves the faces as the system hints them.
    FcConfig* config = FcConfigGetCurrent();
    if (config)
      FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFallbackHinting), FcFalse);
  });
}

}  // namespace tk
