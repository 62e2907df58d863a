// Once a Tk interpreter is up, fontconfig hints the face it falls back to for the full-width plus and
// minus by the face's own instructions, and every other face as the system's configuration says.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

#include "tk/tk.h"

namespace {

struct Rendered {
  std::string file;
  int hint_style = -1;
};

// The face `config` renders for the family `family` holding the character `c`, and its hint style.
Rendered rendered(FcConfig* config, const char* family, FcChar32 c) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcCharSetDestroy(chars);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  Rendered out;
  if (!match) return out;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
    out.file = reinterpret_cast<const char*>(file);
  FcPatternGetInteger(match, FC_HINT_STYLE, 0, &out.hint_style);
  FcPatternDestroy(match);
  return out;
}

TEST(FallbackFaces, TheWidePlusFaceKeepsItsOwnHintingAndNoOtherFaceChanges) {
  tk::Interp interp;
  // The configuration as the system alone gives it, beside the one Tk's fonts take.
  FcConfig* system = FcInitLoadConfigAndFonts();
  ASSERT_NE(system, nullptr);
  struct Case {
    const char* family;
    FcChar32 c;
    bool wide_sign;  // the full-width plus or minus
  };
  for (const Case& c :
       {Case{"Noto Sans", 0xff0b, true}, Case{"Noto Sans", 0xff0d, true}, Case{"Noto Sans", 'A', false},
        Case{"Noto Sans", 0x2192, false}, Case{"DejaVu Sans", 0x25b6, false}}) {
    SCOPED_TRACE(std::string(c.family) + " U+" + std::to_string(c.c));
    const Rendered ours = rendered(nullptr, c.family, c.c);
    const Rendered theirs = rendered(system, c.family, c.c);
    EXPECT_EQ(ours.file, theirs.file);
    if (c.wide_sign) {
      EXPECT_NE(ours.file.find("DroidSansFallback"), std::string::npos) << ours.file;
      EXPECT_EQ(ours.hint_style, FC_HINT_FULL);
    } else {
      EXPECT_EQ(ours.hint_style, theirs.hint_style);
    }
  }
  FcConfigDestroy(system);
}

}  // namespace
