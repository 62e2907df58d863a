#include "tk/font_sorts.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace tk {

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

// One request and, once its sort is done, the answer.
struct Kept {
  Kept(FcConfig* c, FcPattern* r, FcBool t, bool cs)
      : config(FcConfigReference(c)), request(r), trim(t), wants_charset(cs) {}
  ~Kept() {
    if (request) FcPatternDestroy(request);
    if (fonts) FcFontSetDestroy(fonts);
    if (charset) FcCharSetDestroy(charset);
    if (config) FcConfigDestroy(config);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  FcConfig* config;  // referenced, so that no later configuration can take its address
  FcPattern* request;
  FcBool trim;
  bool wants_charset;
  bool ready = false;          // the sort is done
  bool failed = false;         // ...but left nothing to copy (out of memory): ask fontconfig
  FcFontSet* fonts = nullptr;  // null when fontconfig answered with none
  FcCharSet* charset = nullptr;
  FcResult result = FcResultNoMatch;
};

std::mutex kept_lock;
std::condition_variable sorted;
std::vector<std::shared_ptr<Kept>> kept;  // in the order first asked

// Answers from a configuration that is no longer the current one are let go: a rescan of the fonts
// makes a new configuration, and the old one's answers would only hold it alive. A sort still under
// way keeps its own entry until it is done.
void forget_other_configs(FcConfig* current) {
  std::erase_if(kept, [current](const std::shared_ptr<Kept>& k) { return k->config != current; });
}

FcFontSet* answer_from(const Kept& k, FcCharSet** charset, FcResult* result) {
  FcFontSet* copy = k.fonts ? copy_of(k.fonts) : nullptr;
  if (k.fonts && !copy) return nullptr;
  if (charset) *charset = FcCharSetCopy(k.charset);
  if (result) *result = k.result;
  return copy;
}

// ---- The record: one request a line -------------------------------------------------------------
// "<t|-><c|->" (trimmed, character set asked for), then for each object " name=value,value...", each
// value its type (i, d, s or b), its binding (s strong, w weak) and its text: decimal, hexadecimal
// floating point, the bytes with blanks, controls, non-ASCII and the separators as %XX, or 0/1/2.

constexpr std::size_t kMostRequests = 64;
constexpr std::size_t kMostRecord = 64 * 1024;

bool plain_byte(unsigned char c) {
  return c > 0x20 && c < 0x7f && c != '%' && c != ',' && c != '=' && c != ' ';
}

bool write_value(std::string& out, const FcValue& v, FcValueBinding binding) {
  if (binding != FcValueBindingStrong && binding != FcValueBindingWeak) return false;
  const char bind = binding == FcValueBindingStrong ? 's' : 'w';
  char buf[64];
  switch (v.type) {
    case FcTypeInteger: {
      out += 'i';
      out += bind;
      const auto r = std::to_chars(buf, buf + sizeof buf, v.u.i);
      out.append(buf, r.ptr);
      return true;
    }
    case FcTypeDouble: {
      out += 'd';
      out += bind;
      const auto r = std::to_chars(buf, buf + sizeof buf, v.u.d, std::chars_format::hex);
      if (r.ec != std::errc()) return false;
      out.append(buf, r.ptr);
      return true;
    }
    case FcTypeBool:
      out += 'b';
      out += bind;
      out += static_cast<char>('0' + (v.u.b == FcTrue ? 1 : v.u.b == FcFalse ? 0 : 2));
      return true;
    case FcTypeString: {
      out += 's';
      out += bind;
      static const char hex[] = "0123456789ABCDEF";
      for (const FcChar8* p = v.u.s; *p; ++p) {
        if (plain_byte(*p)) {
          out += static_cast<char>(*p);
        } else {
          out += '%';
          out += hex[*p >> 4];
          out += hex[*p & 15];
        }
      }
      return true;
    }
    default:
      return false;  // a matrix, a character or language set, a face, a range: not kept in a line
  }
}

bool write_request(std::string& out, const Kept& k) {
  std::string line;
  line += k.trim ? 't' : '-';
  line += k.wants_charset ? 'c' : '-';
  FcPatternIter it;
  FcPatternIterStart(k.request, &it);
  for (bool more = FcPatternIterIsValid(k.request, &it); more; more = FcPatternIterNext(k.request, &it)) {
    const char* object = FcPatternIterGetObject(k.request, &it);
    if (!object) return false;
    line += ' ';
    line += object;
    line += '=';
    const int n = FcPatternIterValueCount(k.request, &it);
    for (int i = 0; i < n; ++i) {
      FcValue v;
      FcValueBinding b;
      if (FcPatternIterGetValue(k.request, &it, i, &v, &b) != FcResultMatch) return false;
      if (i > 0) line += ',';
      if (!write_value(line, v, b)) return false;
    }
  }
  out += line;
  out += '\n';
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool add_value(FcPattern* p, const std::string& object, std::string_view text) {
  if (text.size() < 2) return false;
  const char type = text[0], bind = text[1];
  if (bind != 's' && bind != 'w') return false;
  const std::string_view body = text.substr(2);
  FcValue v{};
  std::string decoded;
  switch (type) {
    case 'i': {
      int i = 0;
      const auto r = std::from_chars(body.data(), body.data() + body.size(), i);
      if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return false;
      v.type = FcTypeInteger;
      v.u.i = i;
      break;
    }
    case 'd': {
      double d = 0;
      const auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::hex);
      if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return false;
      v.type = FcTypeDouble;
      v.u.d = d;
      break;
    }
    case 'b':
      if (body.size() != 1 || body[0] < '0' || body[0] > '2') return false;
      v.type = FcTypeBool;
      v.u.b = body[0] == '0' ? FcFalse : body[0] == '1' ? FcTrue : FcDontCare;
      break;
    case 's':
      for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '%') {
          if (!plain_byte(static_cast<unsigned char>(body[i]))) return false;
          decoded += body[i];
          continue;
        }
        if (i + 2 >= body.size()) return false;
        const int hi = hex_digit(body[i + 1]), lo = hex_digit(body[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;  // no byte 0 inside a text
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
      }
      v.type = FcTypeString;
      v.u.s = reinterpret_cast<const FcChar8*>(decoded.c_str());
      break;
    default:
      return false;
  }
  return bind == 's' ? FcPatternAdd(p, object.c_str(), v, FcTrue) != 0
                     : FcPatternAddWeak(p, object.c_str(), v, FcTrue) != 0;
}

// A request of the record, or null for a line that is not one.
FcPattern* read_request(std::string_view line, FcBool& trim, bool& wants_charset) {
  if (line.size() < 2 || (line[0] != 't' && line[0] != '-') || (line[1] != 'c' && line[1] != '-'))
    return nullptr;
  trim = line[0] == 't' ? FcTrue : FcFalse;
  wants_charset = line[1] == 'c';
  FcPattern* p = FcPatternCreate();
  if (!p) return nullptr;
  std::size_t pos = 2;
  bool ok = true;
  while (ok && pos < line.size()) {
    if (line[pos] != ' ') {
      ok = false;
      break;
    }
    const std::size_t end = std::min(line.find(' ', pos + 1), line.size());
    const std::string_view element = line.substr(pos + 1, end - pos - 1);
    pos = end;
    const std::size_t eq = element.find('=');
    // Object names are fontconfig's own: short words of lower-case letters and digits.
    ok = eq != std::string_view::npos && eq > 0 && eq <= 32;
    for (std::size_t i = 0; ok && i < eq; ++i)
      ok = (element[i] >= 'a' && element[i] <= 'z') || (element[i] >= '0' && element[i] <= '9');
    if (!ok) break;
    const std::string object(element.substr(0, eq));
    std::string_view values = element.substr(eq + 1);
    // Values separated by commas, none of them empty.
    for (bool last = false; ok && !last;) {
      const std::size_t comma = values.find(',');
      last = comma == std::string_view::npos;
      ok = add_value(p, object, values.substr(0, last ? values.size() : comma));
      if (!last) values = values.substr(comma + 1);
    }
  }
  if (!ok) {
    FcPatternDestroy(p);
    return nullptr;
  }
  return p;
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
    if (!oa || !ob ||
        FcStrCmp(reinterpret_cast<const FcChar8*>(oa), reinterpret_cast<const FcChar8*>(ob)) != 0)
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

FcFontSet* sorted_fonts(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** charset,
                        FcResult* result) {
  FcConfig* const used = FcConfigReference(config);
  if (!used || !pattern) {
    if (used) FcConfigDestroy(used);
    return fontconfig_sort()(config, pattern, trim, charset, result);
  }
  const bool wants_charset = charset != nullptr;
  std::shared_ptr<Kept> mine;
  {
    std::unique_lock<std::mutex> lock(kept_lock);
    forget_other_configs(used);
    std::shared_ptr<Kept> found;  // held while waiting, whatever becomes of the list
    for (const std::shared_ptr<Kept>& k : kept)
      if (k->trim == trim && k->wants_charset == wants_charset && same_request(k->request, pattern)) {
        found = k;
        break;
      }
    if (found) {
      // The same request under way on another thread (the sorts ahead of the start): its answer.
      sorted.wait(lock, [&found] { return found->ready; });
      if (!found->failed) {
        FcFontSet* copy = answer_from(*found, charset, result);
        if (copy || !found->fonts) {
          FcConfigDestroy(used);
          return copy;
        }
      }
      // Out of memory: fontconfig answers, and nothing more is kept.
    } else if (FcPattern* request = FcPatternDuplicate(pattern)) {
      mine = std::make_shared<Kept>(used, request, trim, wants_charset);
      kept.push_back(mine);
    }
  }
  FcResult got = FcResultNoMatch;
  FcCharSet* got_charset = nullptr;
  FcFontSet* fonts = fontconfig_sort()(used, pattern, trim, wants_charset ? &got_charset : nullptr, &got);
  FcConfigDestroy(used);
  if (result) *result = got;
  if (wants_charset) *charset = got_charset;
  if (mine) {
    FcFontSet* keep = fonts ? copy_of(fonts) : nullptr;
    FcCharSet* keep_charset = got_charset ? FcCharSetCopy(got_charset) : nullptr;
    std::lock_guard<std::mutex> lock(kept_lock);
    mine->fonts = keep;
    mine->charset = keep_charset;
    mine->result = got;
    mine->failed = (fonts && !keep) || (wants_charset && got_charset && !keep_charset);
    mine->ready = true;
    if (mine->failed) std::erase(kept, mine);
    sorted.notify_all();
  }
  return fonts;
}

std::string font_requests_record(std::size_t most) {
  FcConfig* current = FcConfigReference(nullptr);
  std::string out;
  std::lock_guard<std::mutex> lock(kept_lock);
  std::size_t n = 0;
  for (const std::shared_ptr<Kept>& k : kept) {
    if (n >= most) break;
    if (k->config != current || !k->ready) continue;
    n += write_request(out, *k);
  }
  if (current) FcConfigDestroy(current);
  return out;
}

void sort_ahead(std::string_view record) {
  record = record.substr(0, kMostRecord);
  std::size_t done = 0;
  while (!record.empty() && done < kMostRequests) {
    const std::size_t end = std::min(record.find('\n'), record.size());
    const std::string_view line = record.substr(0, end);
    record = end < record.size() ? record.substr(end + 1) : std::string_view();
    FcBool trim = FcTrue;
    bool wants_charset = false;
    FcPattern* p = read_request(line, trim, wants_charset);
    if (!p) continue;
    ++done;
    FcCharSet* charset = nullptr;
    FcResult result;
    if (FcFontSet* set = sorted_fonts(nullptr, p, trim, wants_charset ? &charset : nullptr, &result))
      FcFontSetDestroy(set);
    if (charset) FcCharSetDestroy(charset);
    FcPatternDestroy(p);
  }
}

int kept_font_sorts() {
  std::lock_guard<std::mutex> lock(kept_lock);
  return static_cast<int>(kept.size());
}

void forget_font_sorts() {
  std::lock_guard<std::mutex> lock(kept_lock);
  kept.clear();
}

}  // namespace tk
