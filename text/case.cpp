#include "text/case.h"

#include <utf8proc.h>

#include <array>
#include <optional>

#include "text/utf8.h"

namespace text {

namespace {

bool is_real_code_point(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

utf8proc_category_t category(char32_t c) {
  return is_real_code_point(c) ? utf8proc_category(static_cast<utf8proc_int32_t>(c)) : UTF8PROC_CATEGORY_CN;
}

// A letter that has case (the "Cased" property): upper, lower or title case, or one that
// maps to another case.
bool is_cased(char32_t c) {
  if (!is_real_code_point(c)) return false;
  const auto cat = category(c);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  const auto cp = static_cast<utf8proc_int32_t>(c);
  return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

// Characters skipped when looking for the letters around a sigma ("Case_Ignorable").
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0x5E:
    case 0x60:
    case 0xA8:
    case 0xAD:
    case 0xAF:
    case 0xB4:
    case 0xB7:
    case 0xB8:
    case 0x387:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  const auto cat = category(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// A capital sigma is final when a cased letter comes before it and none after it,
// skipping case-ignorable characters on both sides.
bool is_final_sigma(const std::u32string& u, std::size_t i) {
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (is_case_ignorable(u[j])) continue;
    before = is_cased(u[j]);
    break;
  }
  if (!before) return false;
  for (std::size_t k = i + 1; k < u.size(); ++k) {
    if (is_case_ignorable(u[k])) continue;
    return !is_cased(u[k]);
  }
  return true;
}

// ASCII text lower-cased, for both the mapping and the folding (ASCII has no special cases in
// either, and a sigma's neighbours only matter when a sigma is there); none for other text. Most
// names are ASCII, and the full tables stay unread for them.
std::optional<std::string> ascii_lower(std::string_view utf8) {
  std::string out(utf8);
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) return std::nullopt;
    if (b >= 'A' && b <= 'Z') ch = static_cast<char>(b - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string lower(std::string_view utf8) {
  if (std::optional<std::string> ascii = ascii_lower(utf8)) return std::move(*ascii);
  const std::u32string u = to_u32(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char32_t c = u[i];
    if (!is_real_code_point(c)) {
      append_utf8(out, c);  // an undecodable byte goes back out as it came
    } else if (c == 0x130) {
      // The one lower-case mapping that grows: dotted capital I keeps its dot.
      append_utf8(out, 'i');
      append_utf8(out, 0x307);
    } else if (c == 0x3A3) {
      append_utf8(out, is_final_sigma(u, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string casefold(std::string_view utf8) {
  if (std::optional<std::string> ascii = ascii_lower(utf8)) return std::move(*ascii);
  const std::u32string u = to_u32(utf8);
  std::string out;
  out.reserve(utf8.size());
  std::array<utf8proc_int32_t, 8> buf;
  for (char32_t c : u) {
    if (!is_real_code_point(c)) {
      append_utf8(out, c);
      continue;
    }
    int last_boundclass = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf.data(),
                                                       static_cast<utf8proc_ssize_t>(buf.size()),
                                                       UTF8PROC_CASEFOLD, &last_boundclass);
    if (n <= 0 || n > static_cast<utf8proc_ssize_t>(buf.size())) {
      append_utf8(out, c);
      continue;
    }
    for (utf8proc_ssize_t k = 0; k < n; ++k)
      append_utf8(out, static_cast<char32_t>(buf[k]));
  }
  return out;
}

}  // namespace text
