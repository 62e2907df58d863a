// Texts that go into ffmpeg filter graphs and error messages: the escaping of text for a
// quoted filter option and for drawtext's expansion, the cutting of a comma-joined chain,
// the colour check, the locale-free number forms, the rate text and the printable form of
// a text in messages. The pattern sources and the command builders both write with these.
//
// Threads: pure functions of their arguments and the constant tables; any thread.
//
// Number texts are written locale-free ("%.4f" keeps its dot whatever LC_NUMERIC says).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorgenerator {

// ---------------------------------------------------------------------------------------
// Message texts and numbers
// ---------------------------------------------------------------------------------------

// A text in the printable form error messages use: 'abc', or "it's" when it holds a single
// quote and no double quote; backslashes, the quote and control characters escaped.
std::string py_repr(std::string_view s);

// "%.{decimals}f" without locale.
std::string fmt_fixed(double x, int decimals);
// "%g" without locale (six significant digits, shortest form).
std::string fmt_g(double x);
// The number forms of filter texts: "%d", "%.4f" (positions, pitches, factors) and "%.6f"
// (durations).
inline std::string fmt_d(long long v) {
  return std::to_string(v);
}
inline std::string fmt_f4(double v) {
  return fmt_fixed(v, 4);
}
inline std::string fmt_f6(double v) {
  return fmt_fixed(v, 6);
}

// The rate text for "rate=" and "-r": "25", "30000/1001"; "%g" for a rate that is no key.
std::string _fps_str(double fps);
// "#rrggbb" (any number of leading "#", either case) to three components; anything
// unreadable gives white. Never throws.
std::array<int, 3> _hex_to_rgb(std::optional<std::string_view> h);

// ---------------------------------------------------------------------------------------
// Text in filter graphs
// ---------------------------------------------------------------------------------------

// Escapes text for use between the single quotes of a filter option ('%s'): the result
// survives both the graph parser and the option parser. `keep_trailing_blank`: the text is
// followed by more of the same value, so its last blank is not at the end and needs no
// protection.
std::string escape_option_text(std::string_view s, bool keep_trailing_blank);
// Escapes a whole option value for use between its single quotes, so that every character,
// quotes, colons, commas, semicolons, brackets and backslashes included, reaches the filter as
// typed. Commas stay backslash-escaped, so `_split_filter_chain` never cuts inside it.
std::string _escape_drawtext(std::string_view s);
// Escapes drawtext's own expansion characters ("\" and "%") of text that is drawn with
// expansion on, so that "100%" or a backslash is drawn as typed.
std::string escape_drawtext_expansion(std::string_view s);
// Cuts a comma-joined chain at the commas no backslash escapes; backslash pairs are kept.
std::vector<std::string> _split_filter_chain(std::string_view s);
// A colour for a filter option: "#rrggbb" (written back in lower case) or one of a fixed set
// of names, optionally followed by "@" and an opacity from 0 to 1. Anything else throws
// std::invalid_argument "invalid colour: '...'", so no stored text can add to the graph.
std::string filter_color(std::string_view color);
// An opaque colour in the one form the clip and the raster preview both draw alike: "#rrggbb",
// "#rgb" (each digit doubled, as the preview reads it) or a name of `filter_color`'s set other
// than "transparent", in any case, given back as "#rrggbb" in lower case with the value ffmpeg
// gives that name. Nothing for any other text (an opacity suffix included).
std::optional<std::string> opaque_color_hex(std::string_view color);
// The colour a colour field's text stands for, read alike by the clip, the live preview and the
// field's swatch: the text without its surrounding blanks as `opaque_color_hex` reads it, or six hex
// digits after any number of "#" (as `_hex_to_rgb` takes them); otherwise `fallback` (the field's
// default) read the same way, and white when that is no colour either. Always "#rrggbb" in lower
// case, so it is safe in a filter graph.
std::string colour_field_hex(std::string_view text, std::string_view fallback);
// The same colour as three components.
std::array<int, 3> colour_field_rgb(std::string_view text, std::string_view fallback);

}  // namespace qorgenerator
