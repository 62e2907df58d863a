// The filter texts: escaping for quoted filter options and drawtext's expansion, the cutting
// of a filter chain, the colour check, the number and rate forms and the message form of a text.
#include "qorgenerator/core/filter_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qorgenerator/tests/comma_locale.h"
#include "qorgenerator/tests/media_helpers.h"

namespace qorgenerator {
namespace {

TEST(FpsStr, KeysAndOtherRates) {
  // Rates that are keys come out as whole numbers or as fractions over 1001; others keep their
  // short decimal form. 23.98 is close to 23.976 but is no key, so it stays "23.98".
  const std::vector<std::pair<double, std::string>> cases{
      {23.976, "24000/1001"}, {24, "24"}, {25, "25"},   {29.97, "30000/1001"}, {30, "30"}, {50, "50"},
      {59.94, "60000/1001"},  {60, "60"}, {25.0, "25"}, {12.5, "12.5"},        {48, "48"}, {23.98, "23.98"}};
  for (const auto& [fps, text] : cases)
    EXPECT_EQ(_fps_str(fps), text) << fps;
}

TEST(FpsStr, NumbersIgnoreTheLocale) {
  testing::CommaLocale comma;
  // Without the comma locale in force the checks below would pass and prove nothing, so a failed
  // setup stops the test.
  ASSERT_EQ(comma.error(), "");
  EXPECT_EQ(_fps_str(12.5), "12.5");
  EXPECT_EQ(fmt_fixed(0.04, 6), "0.040000");
}

TEST(HexToRgb, Forms) {
  using T = std::array<int, 3>;
  EXPECT_EQ(_hex_to_rgb("#00e676"), (T{0, 230, 118}));
  EXPECT_EQ(_hex_to_rgb("00E676"), (T{0, 230, 118}));
  // Leading '#' signs may be absent or repeated; the six digits after them count, here 00, e6 =
  // 230 and 76 = 118.
  EXPECT_EQ(_hex_to_rgb("##00e676"), (T{0, 230, 118}));
  EXPECT_EQ(_hex_to_rgb("#ff3b5c"), (T{255, 59, 92}));
  // Malformed text gives white instead of an error, and the three-digit form counts as malformed
  // in this function.
  for (const char* bad : {"#fff", "#00e6761", "", "#gg0000", "zzzzzz"})
    EXPECT_EQ(_hex_to_rgb(bad), (T{255, 255, 255})) << bad;
  EXPECT_EQ(_hex_to_rgb(std::nullopt), (T{255, 255, 255}));
}

TEST(EscapeDrawtext, Table) {
  // The escapes are undone in two steps once the value stands in single quotes. For "it's" the
  // graph parser closes the quote, reads an escaped quote and reopens, leaving it\'s, and the
  // option parser turns that into it's. Blanks at either end are escaped because the parser trims
  // bare ones.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"10:30", "10\\:30"},   {"a,b", "a\\,b"}, {"C:\\Fonts\\x.ttf", "C\\:\\\\Fonts\\\\x.ttf"},
      {"it's", "it\\'\\''s"}, {"", ""},         {" x ", "\\ x\\ "},
      {"[a];b%", "[a];b%"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(_escape_drawtext(in), out) << in;
  // Percent signs matter only to drawtext's own expansion, so they have this separate function and
  // pass unchanged through the table above.
  EXPECT_EQ(escape_drawtext_expansion("100% \\"), "100\\% \\\\");
}

TEST(SplitFilterChain, Table) {
  // Empty parts are kept, so "" gives one part and "a," gives two. In the case with x the two
  // backslashes are one escaped backslash, which leaves the comma after them free to split; a lone
  // backslash at the end stays as it is.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"", {""}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"geq=r='if(a\\,b\\,c)',null", {"geq=r='if(a\\,b\\,c)'", "null"}},
      {"x\\\\,y", {"x\\\\", "y"}},
      {"a\\", {"a\\"}},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(_split_filter_chain(in), out) << in;
    // Joining the parts with commas must restore the input, which shows that splitting neither
    // drops nor unescapes anything.
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i)
      joined += (i ? "," : "") + out[i];
    EXPECT_EQ(joined, in);
  }
}

TEST(FilterColor, OnlyKnownForms) {
  EXPECT_EQ(filter_color("white"), "white");
  EXPECT_EQ(filter_color("Red"), "red");
  EXPECT_EQ(filter_color("#FF3B5C"), "#ff3b5c");
  EXPECT_EQ(filter_color("black@0.5"), "black@0.5");
  EXPECT_EQ(filter_color("#000000@.25"), "#000000@0.25");
  // ffmpeg has no "grey": it is written as the "gray" it draws.
  EXPECT_EQ(filter_color("Grey@0.5"), "gray@0.5");
  // Runs the real ffmpeg, so the rewritten name is proved against the program that has to accept
  // it.
  testing::run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=" + filter_color("grey") + ":s=2x2",
                   "-frames:v", "1", "-f", "null", "-"});
  // Characters with a meaning in a filter graph are refused by throwing, since passed through they
  // could end the option or start another filter. An opacity above 1 is refused too.
  for (const char* bad :
       {"white;x", "white,drawbox", "#fff", "#gg0000", "", "black@2", "black@x", "red:enable=0"}) {
    EXPECT_THROW(filter_color(bad), std::invalid_argument) << bad;
  }
}

TEST(OpaqueColorHex, TheFormsBothDrawingsRead) {
  // Short hex forms grow by doubling each digit, so "#0aF" becomes "#00aaff". Unlike filter_color,
  // a refusal is an empty optional and not an exception, and an opacity suffix is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"#FF3B5C", "#ff3b5c"}, {"#fff", "#ffffff"}, {"#0aF", "#00aaff"},  {"Red", "#ff0000"},
      {"GREEN", "#008000"},   {"grey", "#808080"}, {"pink", "#ffc0cb"},  {"transparent", std::nullopt},
      {"#ffff", std::nullopt}, {"#gg0000", std::nullopt}, {"", std::nullopt}, {"red@0.5", std::nullopt},
      {"#fff:x", std::nullopt}, {" red", std::nullopt}, {"lime", std::nullopt}, {"#", std::nullopt}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(opaque_color_hex(in), out) << in;
}

TEST(ColourField, ReadsWhatTheTimerReadsAndFallsBackToTheFieldsDefault) {
  struct Case {
    const char* text;
    const char* fallback;
    const char* out;
  };
  // Each row is text, fallback and result. Blanks around the text are trimmed and '#' is optional.
  // A fallback is read by the same rules, so " #ABC " gives "#aabbcc", and white is the last
  // resort when both are unreadable.
  const Case cases[] = {
      {"#f00", "#000000", "#ff0000"},      {"Orange", "#000000", "#ffa500"},    {" #2040C0\t", "#000000", "#2040c0"},
      {"00e676", "#000000", "#00e676"},    {"##00E676", "#000000", "#00e676"},  {"grey", "#000000", "#808080"},
      {"darkorange", "#000000", "#000000"}, {"#12345", "#ff6b6b", "#ff6b6b"},   {"", "#00e676", "#00e676"},
      {"red@0.5", "#000000", "#000000"},   {"transparent", "#123456", "#123456"}, {"#fff;x", "#000000", "#000000"},
      {"bogus", "also bogus", "#ffffff"},  {"bogus", " #ABC ", "#aabbcc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour_field_hex(c.text, c.fallback), c.out) << c.text;
    const auto rgb = colour_field_rgb(c.text, c.fallback);
    // The RGB form must agree with the hex form, so that both ways of drawing a field show one
    // colour.
    EXPECT_EQ(rgb, _hex_to_rgb(std::string_view(c.out))) << c.text;
  }
  // Whatever it is given, the result is a colour ffmpeg takes in a graph as it stands.
  EXPECT_EQ(filter_color(colour_field_hex("x'],[y", "#000000")), "#000000");
}

TEST(OpaqueColorHex, NamesHoldFfmpegsValues) {
  // Each name is drawn by ffmpeg's colour source and read back as RGB.
  for (const char* name :
       {"white", "black", "red", "green", "blue", "yellow", "cyan", "magenta", "gray", "grey", "orange", "purple", "pink"}) {
    // ffmpeg knows the grey only as "gray".
    const std::string drawn = std::string(name) == "grey" ? "gray" : name;
    const std::string frame =
        testing::rgb_frames({"-f", "lavfi", "-i", "color=c=" + drawn + ":s=2x2,format=rgb24"});
    // Four pixels of three bytes each make 12; a short frame must stop here before a pixel is read
    // from it.
    ASSERT_EQ(frame.size(), 12u) << name;
    const testing::Rgb px = testing::pixel(frame, 2, 0, 0);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", px.r, px.g, px.b);
    EXPECT_EQ(opaque_color_hex(name), std::string(hex)) << name;
  }
}

TEST(PyRepr, QuotesAndEscapes) {
  // Single quotes are used unless the text holds a single quote and no double one; with both
  // present, the single quote is escaped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"abc", "'abc'"},          {"it's", "\"it's\""},      {"a'b\"c", "'a\\'b\"c'"},
      {"C:\\x", "'C:\\\\x'"},  {"a\nb\tc\r", "'a\\nb\\tc\\r'"}, {std::string("\x01\x7f", 2), "'\\x01\\x7f'"},
      {"", "''"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(py_repr(in), out) << in;
}

TEST(NumberForms, FixedAndShortest) {
  EXPECT_EQ(fmt_d(-12), "-12");
  EXPECT_EQ(fmt_f4(0.5), "0.5000");
  EXPECT_EQ(fmt_f6(1.0 / 3.0), "0.333333");
  // Six significant digits are kept: 1234567 needs seven and turns into exponent form, while
  // 0.0001 is the smallest power of ten still written out.
  const std::vector<std::pair<double, std::string>> g{
      {0.5, "0.5"}, {100, "100"}, {1234567, "1.23457e+06"}, {0.25, "0.25"}, {-0.0001, "-0.0001"}};
  for (const auto& [x, out] : g)
    EXPECT_EQ(fmt_g(x), out) << x;
}

TEST(EscapeOptionText, TrailingBlankBeforeMoreOfTheValue) {
  // The flag tells whether more of the value follows. If so, the last blank is not at the end,
  // cannot be trimmed and stays bare; a leading blank is escaped either way.
  EXPECT_EQ(escape_option_text(" a ", false), "\\ a\\ ");
  EXPECT_EQ(escape_option_text(" a ", true), "\\ a ");
  EXPECT_EQ(escape_option_text("a:b,c'd\\", true), "a\\:b\\,c\\'\\''d\\\\");
}

}  // namespace
}  // namespace qorgenerator
