#include "raster/font_sorts.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <vector>

namespace raster {

namespace {

using SortFn = FcFontSet* (*)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*);

// Fontconfig's own sort. A program that puts sorted_fonts in FcFontSort's place is itself the first
// definition a call finds, so the library's is the next one.
SortFn fontconfig_sort() {
  static const SortFn fn = [] {
    if (auto* next = reinterpret_cast<SortFn>(::dlsym(RTLD_NEXT, "FcFontSort"))) return next;
    // Not found after this object: ask the library itself, never this definition again.
    void* library = ::dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    auto* own = library ? reinterpret_cast<SortFn>(::dlsym(library, "FcFontSort")) : nullptr;
    return own ? own : &FcFontSort;
  }();
  return fn;
}

struct Kept {
  FcConfig* config;  // referenced, so that no later configuration can take its address
  FcPattern* request;
  FcBool trim;
  FcFontSet* fonts;    // null when fontconfig answered with none
  FcCharSet* charset;  // only for a request that asked for it
  FcResult result;
};

std::mutex kept_lock;
std::vector<Kept> kept;

FcFontSet* copy_of(const FcFontSet* fonts) {
  FcFontSet* copy = FcFontSetCreate();
  if (!copy) return nullptr;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPatternReference(fonts->fonts[i]);
    if (!FcFontSetAdd(copy, fonts->fonts[i])) {
      FcPatternDestroy(fonts->fonts[i]);
      FcFontSetDestroy(copy);
      return nullptr;
    }
  }
  return copy;
}

void release(Kept& k) {
  FcPatternDestroy(k.request);
  if (k.fonts) FcFontSetDestroy(k.fonts);
  if (k.charset) FcCharSetDestroy(k.charset);
  FcConfigDestroy(k.config);
}

// Answers from a configuration that is no longer the current one are let go: a rescan of the fonts
// makes a new configuration, and the old one's answers would only hold it alive.
void forget_other_configs(FcConfig* current) {
  for (auto it = kept.begin(); it != kept.end();) {
    if (it->config != current) {
      release(*it);
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool same_request(const FcPattern* a, const FcPattern* b) {
  if (a == b) return true;
  if (FcPatternObjectCount(a) != FcPatternObjectCount(b)) return false;
  FcPatternIter ia, ib;
  FcPatternIterStart(a, &ia);
  FcPatternIterStart(b, &ib);
  bool more_a = FcPatternIterIsValid(a, &ia), more_b = FcPatternIterIsValid(b, &ib);
  while (more_a && more_b) {
    const char* oa = FcPatternIterGetObject(a, &ia);
    const char* ob = FcPatternIterGetObject(b, &ib);
    if (!oa || !ob || FcStrCmp(reinterpret_cast<const FcChar8*>(oa), reinterpret_cast<const FcChar8*>(ob)) != 0)
      return false;
    const int n = FcPatternIterValueCount(a, &ia);
    if (n != FcPatternIterValueCount(b, &ib)) return false;
    for (int i = 0; i < n; ++i) {
      FcValue va, vb;
      FcValueBinding ba, bb;
      if (FcPatternIterGetValue(a, &ia, i, &va, &ba) != FcResultMatch ||
          FcPatternIterGetValue(b, &ib, i, &vb, &bb) != FcResultMatch)
        return false;
      if (ba != bb || !FcValueEqual(va, vb)) return false;
    }
    more_a = FcPatternIterNext(a, &ia);
    more_b = FcPatternIterNext(b, &ib);
  }
  return more_a == more_b;
}

FcFontSet* sorted_fonts(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** charset, FcResult* result) {
  FcConfig* const used = FcConfigReference(config);
  if (!used || !pattern) {
    if (used) FcConfigDestroy(used);
    return fontconfig_sort()(config, pattern, trim, charset, result);
  }
  const bool wants_charset = charset != nullptr;
  {
    std::lock_guard<std::mutex> lock(kept_lock);
    forget_other_configs(used);
    for (const Kept& k : kept) {
      if (k.trim != trim || (k.charset != nullptr) != wants_charset || !same_request(k.request, pattern)) continue;
      FcFontSet* copy = k.fonts ? copy_of(k.fonts) : nullptr;
      if (k.fonts && !copy) break;  // out of memory: let fontconfig answer
      if (wants_charset) *charset = FcCharSetCopy(k.charset);
      if (result) *result = k.result;
      FcConfigDestroy(used);
      return copy;
    }
  }
  FcResult got = FcResultNoMatch;
  FcCharSet* got_charset = nullptr;
  FcFontSet* fonts = fontconfig_sort()(used, pattern, trim, wants_charset ? &got_charset : nullptr, &got);
  if (result) *result = got;
  if (wants_charset) *charset = got_charset;
  FcPattern* request = FcPatternDuplicate(pattern);
  FcFontSet* keep = fonts ? copy_of(fonts) : nullptr;
  if (!request || (fonts && !keep) || (wants_charset && !got_charset)) {
    // Nothing kept: the caller has fontconfig's answer as it stands.
    if (request) FcPatternDestroy(request);
    if (keep) FcFontSetDestroy(keep);
    FcConfigDestroy(used);
    return fonts;
  }
  std::lock_guard<std::mutex> lock(kept_lock);
  forget_other_configs(used);
  kept.push_back({used, request, trim, keep, wants_charset ? FcCharSetCopy(got_charset) : nullptr, got});
  return fonts;
}

int kept_font_sorts() {
  std::lock_guard<std::mutex> lock(kept_lock);
  return static_cast<int>(kept.size());
}

}  // namespace raster
