// The panel searches each of its fonts once: a font its widgets let go of and take again, or that the
// timeline's captions take anew at each redraw, would be searched for among the installed fonts again
// each time (a good part of the window's start). Every search Tk makes goes through fontconfig's
// FcFontSort, which this test program stands in front of to note the fonts asked for.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"

namespace {

// The fonts searched for, as fontconfig names their patterns, and how often.
std::map<std::string, int>& searches() {
  static std::map<std::string, int> s;
  return s;
}

}  // namespace

extern "C" FcFontSet* FcFontSort(FcConfig* config, FcPattern* p, FcBool trim, FcCharSet** csp,
                                 FcResult* result) {
  using Sort = FcFontSet* (*)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*);
  static const auto real = reinterpret_cast<Sort>(::dlsym(RTLD_NEXT, "FcFontSort"));
  if (FcChar8* name = FcPatternFormat(p, reinterpret_cast<const FcChar8*>("%{family[0]} %{size} %{weight} %{slant}"))) {
    ++searches()[reinterpret_cast<const char*>(name)];
    std::free(name);
  }
  return real(config, p, trim, csp, result);
}

namespace qorgenerator {
namespace {

TEST(FontSearches, ThePanelSearchesEachFontOnceAndTheTimelinesRedrawsSearchNone) {
  ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
  qor::test::TempDir dir("qorgen-fonts");
  ::setenv("APPDATA", dir.path().c_str(), 1);
  DPI_SCALE = 1.0;
  auto interp = std::make_unique<tk::Interp>();
  searches().clear();
  auto tab = std::make_unique<QORGeneratorTab>(*interp, ".qg");
  interp->call({"pack", ".qg", "-fill", "both", "-expand", 1});
  interp->call({"wm", "geometry", ".", "1400x860"});
  interp->update();
  ASSERT_FALSE(searches().empty()) << "no font search seen: the stand-in is not in use";
  // The panel's own fonts once each. Tk's default fonts for classic widgets, entries and menus
  // (TkDefaultFont, TkTextFont, TkMenuFont) are three fonts that ask for the same face: one search
  // each.
  for (const auto& [font, count] : searches()) {
    const bool ours = font.starts_with("Noto Sans ") || font.starts_with("Segoe UI ") || font.starts_with("Consolas ");
    EXPECT_EQ(count, ours ? 1 : 3) << font;
  }
  // Each change of the range draws the timeline anew, captions included: no search at all.
  const std::map<std::string, int> after_start = searches();
  for (const char* start : {"01:00:00:01", "01:00:00:02", "02:00:00:00"}) {
    tab->var("v_ltc_start").set(start);
    interp->update();
  }
  EXPECT_EQ(searches(), after_start);
  tab.reset();
  interp.reset();
}

}  // namespace
}  // namespace qorgenerator
