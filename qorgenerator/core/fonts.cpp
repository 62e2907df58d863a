#include "qorgenerator/core/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qorgenerator/core/definitions.h"
#include "text/case.h"

namespace fs = std::filesystem;

namespace qorgenerator {

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// True when FreeType opens the file as a font.
bool font_loads(const std::string& path) {
  if (path.empty() || !is_regular_file(path)) return false;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face = nullptr;
  bool ok = FT_New_Face(lib, path.c_str(), 0, &face) == 0;
  if (ok) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return ok;
}

std::optional<std::string> fontconfig_match(const char* family) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  std::optional<std::string> found;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (pat) {
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &result);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        found = reinterpret_cast<const char*>(file);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  FcConfigDestroy(config);
  return found;
}

// The font folders fontconfig is set up with, each with the folders below it, in its own order.
std::vector<fs::path> fontconfig_dirs() {
  std::vector<fs::path> out;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return out;
  if (FcStrList* list = FcConfigGetFontDirs(config)) {
    while (FcChar8* dir = FcStrListNext(list))
      out.emplace_back(reinterpret_cast<const char*>(dir));
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return out;
}

// A bare file name ("DejaVuSans.ttf", or without an extension "DejaVuSans") found in those folders.
std::optional<std::string> find_font_file(const std::string& name) {
  const std::vector<std::string> names = fs::path(name).has_extension()
                                             ? std::vector<std::string>{name}
                                             : std::vector<std::string>{name, name + ".ttf"};
  for (const fs::path& dir : fontconfig_dirs()) {
    for (const std::string& n : names) {
      std::error_code ec;
      if (fs::is_regular_file(dir / n, ec)) return (dir / n).string();
    }
  }
  return std::nullopt;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

}  // namespace

std::optional<std::string> _default_font_path() {
  for (std::string_view candidate : SYSTEM_FONT_CANDIDATES) {
    std::string path(candidate);
    // A Windows path is a relative name here; it would be looked up in the current folder.
    if (!fs::path(path).is_absolute()) continue;
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<LoadedFont> _pil_font(const std::optional<std::string>& font_path, double fontsize) {
  int size = 1;
  if (std::isfinite(fontsize)) size = static_cast<int>(std::max(1.0, std::trunc(std::min(fontsize, 1e6))));
  auto make = [&](const std::string& path) { return LoadedFont{path, size}; };
  if (font_path && font_loads(*font_path)) return make(*font_path);
  // A bare name, as in "arial.ttf", is looked up in the system's font folders.
  if (font_path && !font_path->empty() && font_path->find('/') == std::string::npos) {
    if (auto found = find_font_file(*font_path); found && font_loads(*found)) return make(*found);
  }
  if (auto def = _default_font_path(); def && font_loads(*def)) return make(*def);
  for (const char* family : {"Arial", "Noto Sans", "DejaVu Sans"}) {
    if (auto matched = fontconfig_match(family); matched && font_loads(*matched)) return make(*matched);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> list_installed_fonts() {
  // The folders fontconfig reads (it lists every folder below its roots itself), each read flat:
  // no directory link is followed, so a link loop cannot hold the walk.
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<std::string> names;
  for (const fs::path& dir : fontconfig_dirs()) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code fec;
      if (!it->is_regular_file(fec)) continue;
      std::string ext = lower_ext(it->path());
      if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // a stable order whatever the file system's
    for (const fs::path& f : files) {
      std::string name = f.stem().string();
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      found.emplace_back(name, f.string());
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return text::lower(a.first) < text::lower(b.first); });
  return found;
}

std::pair<long long, long long> fit_aspect(long long w, long long h, double ar) {
  if (ar >= static_cast<double>(w) / static_cast<double>(h))
    return {w, std::max(1LL, static_cast<long long>(static_cast<double>(w) / ar))};
  return {std::max(1LL, static_cast<long long>(static_cast<double>(h) * ar)), h};
}

}  // namespace qorgenerator
