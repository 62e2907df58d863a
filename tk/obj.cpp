// Objects, lists, texts and errors: the parts of the binding that need no interpreter.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "tk/internal.h"

namespace tk {

void init_tcl_process() {
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}

// --- Texts ------------------------------------------------------------------------------------------
//
// Tcl 8.6 keeps strings in its own UTF-8: NUL as the two bytes C0 80, and (built with 16-bit
// characters, as Debian's is) a character beyond U+FFFF as two three-byte surrogates. Texts are turned
// into that form on the way in and back into plain UTF-8 on the way out.
//
// Bytes that are not UTF-8 (a Latin-1 file name, a cut-off sequence, an encoded surrogate) never reach
// Tcl as they are: Tcl's own string code reads past the end of a cut-off sequence. Each such byte b
// goes in as the lone low surrogate U+DC00 + b (U+DC80..U+DCFF, the "surrogate escape" that Python
// uses for file names) and comes back out as the byte b, so the text returns unchanged.

namespace {

// The length of the well-formed UTF-8 sequence at `p` (one to four bytes), or 0 when the byte there
// does not start one. Surrogates and code points past U+10FFFF are not well formed.
int utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  if (b < 0x80) return 1;
  auto cont = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return end - p > i && p[i] >= lo && p[i] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void append_unit(std::string& out, unsigned unit) {
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

constexpr unsigned kEscapeFirst = 0xDC80, kEscapeLast = 0xDCFF;

// The code unit of a three-byte surrogate at `p` (ED A0..BF xx), or 0.
unsigned surrogate_at(const unsigned char* p, const unsigned char* end) {
  if (end - p < 3 || p[0] != 0xED || (p[1] & 0xE0) != 0xA0 || (p[2] & 0xC0) != 0x80) return 0;
  return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

}  // namespace

std::optional<std::string> tcl_form(std::string_view text, FormOf source) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* first = p;
  while (first != end && *first != 0 && *first < 0x80)
    ++first;
  // Well-formed three-byte characters and shorter ones need no change either.
  while (first != end && *first != 0 && *first < 0xF0) {
    const int n = utf8_length(first, end);
    if (n == 0) break;
    first += n;
  }
  if (first == end) return std::nullopt;

  // Tcl's form: NUL as C0 80, a four-byte character as its two surrogates of three bytes each (what
  // Tcl's own UTF-8 decoder makes; some string commands crash on four-byte sequences), and a byte
  // that starts no character as its escape (or, in a key's text, U+FFFD). A key's text may hold
  // Tcl's own forms already: they stay.
  const bool key = source == FormOf::key;
  std::string modified(text.data(), static_cast<std::size_t>(first - p));
  modified.reserve(text.size() + 8);
  for (p = first; p != end;) {
    const unsigned char b = *p;
    const int n = utf8_length(p, end);
    const bool tcl_nul = end - p >= 2 && b == 0xC0 && p[1] == 0x80;
    if (key && (tcl_nul || surrogate_at(p, end) != 0)) {
      modified.append(reinterpret_cast<const char*>(p), tcl_nul ? 2 : 3);
      p += tcl_nul ? 2 : 3;
      continue;
    }
    if (b == 0) {
      modified += "\xC0\x80";
    } else if (n == 0) {
      if (key) {
        modified += "\xEF\xBF\xBD";
      } else {
        append_unit(modified, 0xDC00u | b);
      }
      ++p;
      continue;
    } else if (n == 4) {
      unsigned cp = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      cp -= 0x10000u;
      append_unit(modified, 0xD800u | (cp >> 10));
      append_unit(modified, 0xDC00u | (cp & 0x3FFu));
    } else {
      modified.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }
    p += n;
  }
  if (key && modified == text) return std::nullopt;
  return modified;
}

Tcl_Obj* new_text_obj(std::string_view text) {
  if (std::optional<std::string> modified = tcl_form(text))
    return Tcl_NewStringObj(modified->data(), static_cast<int>(modified->size()));
  return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

// Tcl's text back to UTF-8: C0 80 is NUL, a surrogate pair the character it stands for, an escape the
// byte it stands for; any other surrogate alone, or a byte that starts no character (which only text
// made inside Tcl could hold), is U+FFFD.
std::string text_of(const char* bytes, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const auto* end = p + size;
  const auto* first = p;
  while (first != end && *first < 0x80)
    ++first;
  while (first != end) {
    const int n = utf8_length(first, end);
    if (n == 0 || *first == 0xC0 || *first == 0xED) break;
    first += n;
  }
  if (first == end) return std::string(bytes, size);

  std::string out(bytes, static_cast<std::size_t>(first - p));
  out.reserve(size);
  for (p = first; p != end;) {
    if (end - p >= 2 && p[0] == 0xC0 && p[1] == 0x80) {
      out += '\0';
      p += 2;
      continue;
    }
    const unsigned unit = surrogate_at(p, end);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const unsigned low = surrogate_at(p + 3, end);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unsigned cp = 0x10000u + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        p += 6;
        continue;
      }
    }
    if (unit >= kEscapeFirst && unit <= kEscapeLast) {
      out += static_cast<char>(unit & 0xFF);
      p += 3;
      continue;
    }
    if (unit != 0) {
      out += "\xEF\xBF\xBD";
      p += 3;
      continue;
    }
    const int n = utf8_length(p, end);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
    }
  }
  return out;
}

std::string text_of(Tcl_Obj* obj) {
  if (obj == nullptr) return {};
  int size = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &size);
  return text_of(bytes, static_cast<std::size_t>(size));
}

// --- Errors -----------------------------------------------------------------------------------------

Error::Error(const std::string& message, std::string error_info)
    : std::runtime_error(message), error_info_(std::move(error_info)) {}

Error error_from(Tcl_Interp* interp, int code) {
  std::string message = text_of(Tcl_GetObjResult(interp));
  std::string info;
  Tcl_Obj* options = Tcl_GetReturnOptions(interp, code);
  Tcl_IncrRefCount(options);
  Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
  Tcl_IncrRefCount(key);
  Tcl_Obj* value = nullptr;
  if (Tcl_DictObjGet(nullptr, options, key, &value) == TCL_OK && value != nullptr) info = text_of(value);
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  Tcl_ResetResult(interp);
  return Error(message, std::move(info));
}

void report_current_exception(const char* where) noexcept {
  try {
    throw;
  } catch (const Error& e) {
    std::fprintf(stderr, "Exception in %s: %s\n", where, e.what());
    if (!e.error_info().empty()) std::fprintf(stderr, "%s\n", e.error_info().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception in %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "Exception in %s: unknown exception\n", where);
  }
  std::fflush(stderr);
}

// --- Obj --------------------------------------------------------------------------------------------

Obj::Obj(Tcl_Obj* obj) noexcept : obj_(obj) {
  if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const char* text)
    : Obj(new_text_obj(text == nullptr ? std::string_view() : std::string_view(text))) {}
Obj::Obj(const std::string& text) : Obj(new_text_obj(text)) {}
Obj::Obj(std::string_view text) : Obj(new_text_obj(text)) {}
Obj::Obj(const Obj& other) noexcept : Obj(other.obj_) {}
Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}

Obj& Obj::operator=(const Obj& other) noexcept {
  if (this != &other) {
    Obj copy(other);
    std::swap(obj_, copy.obj_);
  }
  return *this;
}

Obj& Obj::operator=(Obj&& other) noexcept {
  if (this != &other) {
    Obj taken(std::move(other));
    std::swap(obj_, taken.obj_);
  }
  return *this;
}

Obj::~Obj() {
  if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
}

Obj Obj::from_wide(Tcl_WideInt value) {
  return Obj(Tcl_NewWideIntObj(value));
}
Obj Obj::from_double(double value) {
  return Obj(Tcl_NewDoubleObj(value));
}
Obj Obj::from_bool(bool value) {
  return Obj(Tcl_NewStringObj(value ? "1" : "0", 1));
}

Obj Obj::list(std::span<const Obj> words) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const Obj& w : words) {
    Tcl_ListObjAppendElement(nullptr, list, w.obj_ != nullptr ? w.obj_ : Tcl_NewObj());
  }
  return Obj(list);
}

Obj Obj::list(std::initializer_list<Obj> words) {
  return list(std::span<const Obj>(words.begin(), words.size()));
}

std::string Obj::str() const {
  return text_of(obj_);
}

std::vector<Obj> Obj::elements() const {
  std::vector<Obj> out;
  if (obj_ == nullptr) return out;
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_, &count, &items) != TCL_OK) {
    std::string text = str();
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    throw Error("not a well-formed list: " + text);
  }
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    out.emplace_back(items[i]);
  return out;
}

// --- Lists ------------------------------------------------------------------------------------------

std::vector<std::string> split_list(std::string_view list) {
  init_tcl_process();
  std::vector<std::string> out;
  for (const Obj& item : Obj(list).elements())
    out.push_back(item.str());
  return out;
}

std::string merge_list(const std::vector<std::string>& elements) {
  init_tcl_process();
  Obj list(Tcl_NewListObj(0, nullptr));
  for (const std::string& e : elements)
    Tcl_ListObjAppendElement(nullptr, list.get(), new_text_obj(e));
  return list.str();
}

}  // namespace tk
