// The second half of the pattern catalogue as texts: Timer formats, the Timer card, the
// name-and-resolution label, the moving lines, the diagonal bars, PLUGE and multiburst.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorgenerator/patterns/catalogue.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/fonts.h"

namespace qorgenerator {
namespace {

// The builders paste this text and kDur in unchanged, so the size in the text and the numeric
// width and height they also take are independent. The colour test passes 64 x 64 and still
// expects "s=1920x1080".
const std::string kSz = "s=1920x1080:rate=25";
const std::string kDur = "d=10.000000";

TEST(TimerFormats, WorkedValues) {
  struct Row {
    double r;
    long long fps;
    // The order must follow TC_FORMATS, because the loop below pairs the two by index. A format
    // added there needs a text in each row, or the loop reads past the end of this vector.
    std::vector<std::string> texts;  // hms_f, hms, hm, ms, m, s
  };
  // The frame field is round(r * fps) mod fps, while the other fields are floored. At 25 fps 0.5 s
  // is 12.5 frames, which gives 13, and 59.99 s is 1499.75, which rounds to 1500 and shows frame
  // 00 beside second 59. The leading field never wraps: 360000 s is 100 hours or 6000 minutes, and
  // 3725.5 s in the "s" format is 3725.
  const std::vector<Row> rows{
      {0, 25, {"00:00:00:00", "00:00:00", "00:00", "00:00", "00", "00"}},
      {0.5, 25, {"00:00:00:13", "00:00:00", "00:00", "00:00", "00", "00"}},
      {59.96, 25, {"00:00:59:24", "00:00:59", "00:00", "00:59", "00", "59"}},
      {59.99, 25, {"00:00:59:00", "00:00:59", "00:00", "00:59", "00", "59"}},
      {3725.5, 25, {"01:02:05:13", "01:02:05", "01:02", "62:05", "62", "3725"}},
      {86399.99, 30, {"23:59:59:00", "23:59:59", "23:59", "1439:59", "1439", "86399"}},
      {360000, 25, {"100:00:00:00", "100:00:00", "100:00", "6000:00", "6000", "360000"}},
  };
  for (const Row& row : rows)
    for (std::size_t i = 0; i < TC_FORMATS.size(); ++i)
      EXPECT_EQ(_format_timer_value(row.r, TC_FORMATS[i], row.fps), row.texts[i])
          << row.r << " " << TC_FORMATS[i];
  // A negative time is held at zero instead of being shown with a sign.
  EXPECT_EQ(_format_timer_value(-5, TC_FORMAT_HMSF, 25), "00:00:00:00");
  // An unknown or empty format falls back to hours, minutes and seconds, so a record holding a
  // stale format name still draws a clock.
  EXPECT_EQ(_format_timer_value(3725.5, "nonsense", 25), "01:02:05");
  EXPECT_EQ(_format_timer_value(3725.5, "", 25), "01:02:05");
  // A rate of 0 must not reach the modulus as a zero divisor; the frame field then stays at 00,
  // where 25 fps would give 13.
  EXPECT_EQ(_format_timer_value(0.5, TC_FORMAT_HMSF, 0), "00:00:00:00");
  // The division yields infinity, which has no digits to print, so it is refused with an exception
  // and not clamped as a negative time is.
  EXPECT_THROW(_format_timer_value(1.0 / 0.0, TC_FORMAT_S, 25), std::invalid_argument);
}

TEST(TimerFormats, EncoderTexts) {
  // Inside drawtext a bare colon ends the option and a bare comma ends the filter, so both are
  // written with a backslash. The "d" and "2" arguments of eif print a whole number padded to two
  // digits, matching the padding of _format_timer_value.
  EXPECT_EQ(
      _build_timer_drawtext_expr("t", TC_FORMAT_HMSF, 25),
      "%{eif\\:floor((t)/3600)\\:d\\:2}\\:%{eif\\:floor(mod((t)\\,3600)/60)\\:d\\:2}\\:%{eif\\:floor(mod((t)"
      "\\,60))\\:d\\:2}\\:%{eif\\:mod(round((t)*25)\\,25)\\:d\\:2}");
  // The caller's expression comes with its comma already escaped and is put in as it stands; a
  // second escape would change it. The parentheses around it keep the division by 60 applying to
  // the whole expression.
  EXPECT_EQ(
      _build_timer_drawtext_expr("min(t\\,10.000)", TC_FORMAT_MS, 25),
      "%{eif\\:floor((min(t\\,10.000))/60)\\:d\\:2}\\:%{eif\\:floor(mod((min(t\\,10.000))\\,60))\\:d\\:2}");
  // The leading field has no mod, so seconds alone run on past 59, as in the 3725 of the table
  // above.
  EXPECT_EQ(_build_timer_drawtext_expr("t", TC_FORMAT_S, 25), "%{eif\\:floor((t))\\:d\\:2}");
  // An expression holding the letter R is inserted, never searched again.
  EXPECT_EQ(_build_timer_drawtext_expr("R", TC_FORMAT_M, 25), "%{eif\\:floor((R)/60)\\:d\\:2}");
  // The fallback must be the same as that of _format_timer_value, or the preview value and the
  // encoded clock would differ for an unknown format.
  EXPECT_EQ(_build_timer_drawtext_expr("t", "xx", 25), _build_timer_drawtext_expr("t", TC_FORMAT_HMS, 25));
  // The component expressions carry the placeholder R and plain commas; the insertion of the time
  // and the escaping come later, in the drawtext text. The last component is the frame field, with
  // the rate written in as a number.
  EXPECT_EQ(_timer_component_exprs(TC_FORMAT_HMSF, 30).back().first, "mod(round(R*30),30)");
}

TEST(TimerCard, WorkedChainAndOptions) {
  // The font depends on the machine. With none found the fontfile option is left out altogether,
  // so the expected text is built the same way and the exact comparison below holds in both cases.
  const std::string font = _default_font_path().value_or("");
  const std::string ff = font.empty() ? "" : ":fontfile='" + _escape_drawtext(font) + "'";
  PatternSource s = _text_timecode_source(kSz, kDur, 1920, 1080, 10, PatternOptions::object(), 25);
  EXPECT_EQ(s.source, "color=c=#000000:s=1920x1080:rate=25:d=10.000000,format=rgb24");
  // The text is centred by subtracting half of its measured size from the position, and
  // expansion=none makes drawtext print it literally, with no "%{...}" evaluated.
  EXPECT_EQ(*s.extra_vf, "drawtext=text='QOR GENERATOR':expansion=none" + ff +
                             ":fontsize=86:fontcolor=#ffffff:bordercolor=black:borderw=2:x=W*0.5000-text_w/"
                             "2:y=H*0.5000-text_h/2");
  // Gives the filter chain alone for a 1920 px wide card; height, duration and rate are the values
  // the cases vary. The rate becomes a whole frame count in the chain, 29.97 giving 30, and 0
  // falls back to 25.
  auto chain = [](PatternOptions o, long long h = 1080, double dur = 10, double fps = 25) {
    return *_text_timecode_source(kSz, kDur, 1920, h, dur, o, fps).extra_vf;
  };
  auto has = [](const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; };
  // The alpha step must come before drawtext: it scales the alpha of what has been drawn so far,
  // so in the other order the text would fade with the background.
  EXPECT_TRUE(
      chain({{"bg_alpha", 50}}).starts_with("format=rgba,colorchannelmixer=aa=0.5000,drawtext=text="));
  EXPECT_TRUE(chain({{"bg_alpha", 100}}).starts_with("drawtext="));
  // From 99.9 up the background counts as opaque and the alpha step is dropped; 99.89 just below
  // still gets it, as 0.9989.
  EXPECT_TRUE(chain({{"bg_alpha", 99.9}}).starts_with("drawtext="));
  EXPECT_TRUE(chain({{"bg_alpha", 99.89}}).starts_with("format=rgba,colorchannelmixer=aa=0.9989,"));
  // A negative alpha is clamped to 0, fully transparent, and the step stays in the chain.
  EXPECT_TRUE(chain({{"bg_alpha", -5}}).starts_with("format=rgba,colorchannelmixer=aa=0.0000,"));
  // 0.5 % of 480 px is 2.4 px, which is raised to the smallest font size of 8.
  EXPECT_TRUE(has(chain({{"text_size_pct", 0.5}}, 480), ":fontsize=8:"));
  // 5400 is five times the height of 1080, so the percentage stops at 500 whatever larger value is
  // given.
  EXPECT_TRUE(has(chain({{"text_size_pct", 1000}}), ":fontsize=5400:"));
  // Positions are fractions of the frame held to 0..1. They place the centre of the text, so at 0
  // its left half lies outside the frame.
  EXPECT_TRUE(has(chain({{"pos_x", -0.2}}), ":x=W*0.0000-text_w/2"));
  EXPECT_TRUE(has(chain({{"pos_x", 1.7}}), ":x=W*1.0000-text_w/2"));
  // A thickness of zero or less leaves out both border options instead of writing a width of 0.
  for (auto t : {PatternOptions(0), PatternOptions(-3)})
    EXPECT_FALSE(has(chain({{"tc_thickness", t}}), "border"));
  // A fractional number is cut, not rounded, to whole pixels.
  EXPECT_TRUE(has(chain({{"tc_thickness", 2.7}}), ":borderw=2:"));
  // Both ends of the count pass through the time unit: 5 minutes become 300.000 seconds, and the
  // clock shows 300 - t until it reaches the stop value.
  PatternOptions down{
      {"text_mode", "count_down"}, {"countdown_start", 5}, {"countdown_stop", 0}, {"time_unit", "minutes"}};
  EXPECT_TRUE(has(chain(down), "(max(300.000-t\\,0.000))"));
  // A stop above the start is lowered to the start. Here max(10 - t, 10) stands at 10 for the
  // whole clip and the count cannot run upwards.
  EXPECT_TRUE(has(chain({{"text_mode", "count_down"}, {"countdown_start", 10}, {"countdown_stop", 20}}),
                  "(max(10.000-t\\,10.000))"));
  // A negative start is raised to 0, so the clock stands at zero from the first frame.
  EXPECT_TRUE(has(chain({{"text_mode", "count_down"}, {"countdown_start", -4}}), "(max(0.000-t\\,0.000))"));
  // With no stop option the count ends at the clip's duration, here 12.5 s.
  EXPECT_TRUE(has(chain({{"text_mode", "count_up"}}, 1080, 12.5), "(min(t\\,12.500))"));
  EXPECT_TRUE(
      has(chain({{"text_mode", "count_up"}, {"time_unit", "hours"}}, 1080, 12.5), "(min(t\\,45000.000))"));
  // The colon between %H and %M is read twice, first by the option parser and then where drawtext
  // splits the arguments of "%{...}". It therefore needs three backslashes in the filter text,
  // written as six here, while the colon after localtime needs one.
  EXPECT_TRUE(chain({{"text_mode", "realtime_tc"}, {"tc_format", "hm"}})
                  .starts_with("drawtext=text='%{localtime\\:%H\\\\\\:%M}':"));
  EXPECT_TRUE(chain({{"text_mode", "realtime_tc"}, {"tc_format", "zz"}})
                  .starts_with("drawtext=text='%{localtime\\:%H\\\\\\:%M\\\\\\:%S}':"));
  // Every frame-rate case of the whole-frame count.
  for (auto [fps, fr] :
       std::vector<std::pair<double, std::string>>{{29.97, "30"}, {48, "48"}, {12.5, "12"}, {0, "25"}})
    EXPECT_TRUE(has(chain({{"text_mode", "count_up"}}, 1080, 10, fps), "*" + fr + ")\\," + fr + ")")) << fps;
  // Numbers that are not numbers are the caller's error.
  EXPECT_THROW(chain({{"bg_alpha", "half"}}), std::invalid_argument);
  // The number 2.7 is cut to 2 above, but the text "2.5" is an error: a text must itself be a
  // whole number.
  EXPECT_THROW(chain({{"tc_thickness", "2.5"}}), std::invalid_argument);
  // The text "inf" reads as a number but gives a count without an end that can be written into the
  // expression, so it fails like text that is no number.
  EXPECT_THROW(chain({{"text_mode", "count_up"}, {"countup_stop", "inf"}}), std::invalid_argument);
}

TEST(TimerCard, ColoursAndTextsCannotChangeTheGraph) {
  // A comma begins a new filter in the graph text and a colon begins a new option, so these values
  // would do more than name a colour if pasted in. Each is replaced whole by its default, black
  // for the background and white for the text.
  PatternOptions o{{"bg_color", "red,movie=/etc/passwd"}, {"text_color", "#fff:fontfile=/x"}};
  PatternSource s = _text_timecode_source(kSz, kDur, 64, 64, 1, o, 25);
  EXPECT_EQ(s.source, "color=c=#000000:s=1920x1080:rate=25:d=10.000000,format=rgb24");
  EXPECT_NE(s.extra_vf->find(":fontcolor=#ffffff:"), std::string::npos);
  // Names match in any letter case, and hex digits come out in lower case.
  PatternOptions named{{"bg_color", "Red"}, {"text_color", "#00FF00"}};
  PatternSource n = _text_timecode_source(kSz, kDur, 64, 64, 1, named, 25);
  // Names and the short form are written as the "#rrggbb" the preview draws too.
  EXPECT_EQ(n.source.substr(0, 16), "color=c=#ff0000:");
  EXPECT_NE(n.extra_vf->find(":fontcolor=#00ff00:"), std::string::npos);
  // Each digit of the short form is doubled, so "#fff" becomes "#ffffff".
  PatternOptions short_form{{"bg_color", "#fff"}, {"text_color", "grey"}};
  PatternSource f = _text_timecode_source(kSz, kDur, 64, 64, 1, short_form, 25);
  EXPECT_EQ(f.source.substr(0, 16), "color=c=#ffffff:");
  EXPECT_NE(f.extra_vf->find(":fontcolor=#808080:"), std::string::npos);
  // "transparent" has no "#rrggbb" form and gives the default black; see-through backgrounds come
  // from bg_alpha instead. The "@0.5" suffix does not reach the chain either.
  PatternOptions see_through{{"bg_color", "transparent"}, {"text_color", "white@0.5"}};
  PatternSource t = _text_timecode_source(kSz, kDur, 64, 64, 1, see_through, 25);
  EXPECT_EQ(t.source.substr(0, 16), "color=c=#000000:");
  EXPECT_NE(t.extra_vf->find(":fontcolor=#ffffff:"), std::string::npos);
}

TEST(TimeUnits, ConversionsAndAnimation) {
  // The value may be a number or numeric text: "2" minutes are 2 * 60 = 120 seconds.
  EXPECT_EQ(_time_unit_to_seconds(PatternOptions("2"), TIME_UNIT_MINUTES), 120.0);
  // Negative times become 0 before any clock uses them.
  EXPECT_EQ(_time_unit_to_seconds(PatternOptions(-3), TIME_UNIT_HOURS), 0.0);
  // An unknown unit counts as seconds, so the value passes through unscaled.
  EXPECT_EQ(_time_unit_to_seconds(PatternOptions(4), "fortnights"), 4.0);
  EXPECT_THROW(_time_unit_to_seconds(PatternOptions("soon"), TIME_UNIT_SECONDS), std::invalid_argument);
  // The Timer's answer depends on its options: without a record its text is static, and a clock
  // mode makes it animated.
  EXPECT_FALSE(_pattern_is_animated("text_timecode"));
  EXPECT_TRUE(_pattern_is_animated("text_timecode", PatternOptions{{"text_mode", "realtime_tc"}}));
  EXPECT_FALSE(_pattern_is_animated("moving_testsrc"));
  // These are two different questions. The test pattern is not listed as animated, yet its picture
  // changes every frame, so a renderer must ask this one; following the other would freeze a
  // single frame for the whole clip.
  EXPECT_TRUE(_pattern_renders_animated("moving_testsrc"));
  EXPECT_TRUE(_pattern_is_animated("move_grid"));
  EXPECT_FALSE(_pattern_is_animated("smpte_bars"));
  EXPECT_FALSE(_pattern_renders_animated("smpte_bars"));
}

TEST(Label, ShortNames) {
  // The short name leaves out a closing remark in parentheses, which keeps the label to one short
  // line.
  EXPECT_EQ(pattern_short_name("step_wedge"), "Grayscale Step Wedge");
  EXPECT_EQ(pattern_short_name("ebu_bars_100"), "EBU Bars 100%");
  EXPECT_EQ(pattern_short_name("move_hline"), "Moving Line \u2014 horizontal");
  EXPECT_EQ(pattern_short_name("text_timecode"), "Timer");
  EXPECT_EQ(pattern_short_name("smpte_bars"), "SMPTE Bars");
  EXPECT_EQ(pattern_short_name("move_diag_bars"),
            "Moving Colour Bars \u2014 diagonal, looping bottom \u2192 top");
  // An id that is not in the catalogue serves as its own name. Outer spaces go and the last group
  // is cut only because a space stands before it, so "(x)", which is joined to the word, stays.
  EXPECT_EQ(pattern_short_name(" custom(x) (y)"), "custom(x)");
}

TEST(Label, MeasuringFallsBackToTheEstimate) {
  // Without a font the width is estimated as 0.56 of the size per character, cut to a whole
  // number: 10 * 54 * 0.56 = 302.4 gives 302. The height is the font size.
  EXPECT_EQ(_measure_text("SMPTE Bars", std::nullopt, 54), (std::pair<double, double>{302, 54}));
  // Characters are counted, not bytes: two dashes give 11, although they take six bytes in UTF-8.
  EXPECT_EQ(_measure_text("\u2014\u2014", std::nullopt, 10), (std::pair<double, double>{11, 10}));
  // An empty text still has a width of 1, so later arithmetic never meets a zero width.
  EXPECT_EQ(_measure_text("", std::nullopt, 10), (std::pair<double, double>{1, 10}));
  // A font that cannot be opened falls back to the estimate and raises no error; 5.6 is cut to 5.
  EXPECT_EQ(_measure_text("x", std::string("/no/such/font.ttf"), 10), (std::pair<double, double>{5, 10}));
}

TEST(Label, OffAndContents) {
  // The label is off unless the record turns it on, so a null record gives an empty result and not
  // an empty filter text.
  EXPECT_FALSE(_global_label_filter("smpte_bars", 1920, 1080, nullptr));
  EXPECT_FALSE(_global_label_filter("smpte_bars", 1920, 1080, PatternOptions{{"label", false}}));
  // The content value must match exactly. Even the trailing space in "both " makes it unknown, and
  // an unknown value means no label at all, not the default one.
  for (const char* bad : {"", "both ", "all"})
    EXPECT_FALSE(_global_label_filter("smpte_bars", 1920, 1080,
                                      PatternOptions{{"label", true}, {"label_content", bad}}));
  // Switches the label on and splits the chain into its filters: index 0 is the box behind the
  // text, 1 the first line of text and 2 the resolution when both lines are shown.
  auto chain = [](PatternOptions o, std::string_view pattern = "smpte_bars", long long w = 1920,
                  long long h = 1080) {
    o["label"] = true;
    return _split_filter_chain(*_global_label_filter(pattern, w, h, o));
  };
  EXPECT_EQ(chain({}).size(), 3u);
  EXPECT_EQ(chain({{"label_content", "name_only"}}).size(), 2u);
  auto res = chain({{"label_content", "resolution_only"}});
  // This must be an ASSERT, since the next lines index the vector.
  ASSERT_EQ(res.size(), 2u);
  EXPECT_NE(res[1].find("text='1920 x 1080 px'"), std::string::npos);
  // Alone, the resolution keeps its smaller size: 65 % of 54 is 35.1, cut to 35.
  EXPECT_NE(res[1].find(":fontsize=35:"), std::string::npos);
  // The diagonal bars' name holds a comma: still three filters.
  EXPECT_EQ(chain({}, "move_diag_bars").size(), 3u);
  // Every value sits at or beyond an edge: 150 % alpha is held to 1.000, a box alpha of 0 still
  // writes the box so the filter count stays the same, a zero thickness drops the border, and an
  // empty colour gives the default white.
  auto o = chain({{"label_alpha", 150}, {"label_bg_alpha", 0}, {"label_thickness", 0}, {"label_color", ""}});
  EXPECT_NE(o[0].find("color=black@0.0000:t=fill"), std::string::npos);
  EXPECT_NE(o[1].find(":fontcolor=#ffffff@1.000:x="), std::string::npos);
  EXPECT_EQ(o[1].find("border"), std::string::npos);
  EXPECT_NE(chain({{"label_alpha", -20}})[1].find("#ffffff@0.000"), std::string::npos);
  // A custom name is trimmed first, and one that is blank after that counts as not given, so the
  // pattern's own name returns.
  EXPECT_NE(chain({{"label_name", "  My Wall  "}})[1].find("text='My Wall'"), std::string::npos);
  EXPECT_NE(chain({{"label_name", "   "}})[1].find("text='SMPTE Bars'"), std::string::npos);
  EXPECT_NE(chain({}, "no_such_id")[1].find("text='no_such_id'"), std::string::npos);
  // 5 % of 2160 is 108 px, and four times that is 432.
  EXPECT_NE(chain({{"label_scale_pct", 400}}, "smpte_bars", 3840, 2160)[1].find(":fontsize=432:"),
            std::string::npos);
  // 1000 % ends at the same 432 px as 400 %. The resolution line shows it: 65 % of 432 is 280.8,
  // cut to 280.
  EXPECT_NE(chain({{"label_scale_pct", 1000}}, "smpte_bars", 3840, 2160)[2].find(":fontsize=280:"),
            std::string::npos);
  // A scale of 0 does not hide the label; the size stops at 11 px, as it does for the 100 x 60
  // frame below.
  EXPECT_NE(chain({{"label_scale_pct", 0}})[1].find(":fontsize=11:"), std::string::npos);
  // A colour that could add to the graph is replaced by the default; names keep "%" literal.
  EXPECT_NE(chain({{"label_color", "red:fontfile=/x"}})[1].find(":fontcolor=#ffffff@0.900:"),
            std::string::npos);
  EXPECT_NE(chain({}, "ebu_bars_100")[1].find("text='EBU Bars 100%':expansion=none:"), std::string::npos);
  EXPECT_THROW(chain({{"label_thickness", "2.5"}}), std::invalid_argument);
  EXPECT_THROW(chain({{"label_scale_pct", "big"}}), std::invalid_argument);
}

// The layout with the estimate instead of a font: the worked numbers of the label.
std::pair<double, double> estimate(const std::string& t, long long size, const void*) {
  // Passing no font forces the estimate, so the numbers below are the same on every machine,
  // whichever fonts it has.
  return _measure_text(t, std::nullopt, size);
}

TEST(Label, WorkedLayoutsWithTheEstimate) {
  auto lay = [](std::string_view pattern, long long w, long long h,
                PatternOptions o = PatternOptions::object()) {
    // The result is dereferenced unchecked, so this helper is only for options that do give a
    // label.
    return *label_layout(pattern, w, h, o, estimate, nullptr);
  };
  // The block is the 54 px name, a gap of 9 and the 35 px resolution, 98 px high. It is centred at
  // (1920 - 302) / 2 = 809 and (1080 - 98) / 2 = 491. The narrower resolution is centred within
  // the block, 809 + (302 - 274) / 2 = 823, and starts at 491 + 54 + 9 = 554.
  LabelLayout a = lay("smpte_bars", 1920, 1080);
  EXPECT_EQ(a.fsize, 54);
  EXPECT_EQ(a.res_fsize, 35);
  EXPECT_EQ(a.name_w, 302);
  EXPECT_EQ(a.res_w, 274);
  EXPECT_EQ(a.gap, 9);
  EXPECT_EQ(a.block_w, 302);
  EXPECT_EQ(a.block_h, 98);
  EXPECT_EQ(a.pad, 18);
  EXPECT_DOUBLE_EQ(a.wash_pad, 12.6);
  EXPECT_EQ(a.bx, 809.0);
  EXPECT_EQ(a.by, 491.0);
  EXPECT_EQ(a.res_x(), 823.0);
  EXPECT_EQ(a.res_y(), 554.0);
  EXPECT_NEAR(a.wash_alpha, 0.5294, 1e-4);
  // On a small frame the lower limits take over: 5 % of 60 is 3 px, so the font is 11 px, the
  // resolution 8 and the padding 6. The block is 11 + 2 + 8 = 21 high, which puts its top at 19.5.
  LabelLayout b = lay("solid_red", 100, 60);
  EXPECT_EQ(b.fsize, 11);
  EXPECT_EQ(b.res_fsize, 8);
  EXPECT_EQ(b.gap, 2);
  EXPECT_EQ(b.pad, 6);
  // 6 * 0.7 in double arithmetic falls just below 4.2, and the exact comparison pins that value.
  EXPECT_EQ(b.wash_pad, 4.199999999999999);
  EXPECT_EQ(b.bx, 7);
  EXPECT_EQ(b.by, 19.5);
  EXPECT_EQ(b.res_x(), 25.5);
  // Half pixels are kept: (1919 - 302) / 2 stays 808.5.
  EXPECT_EQ(lay("smpte_bars", 1919, 1080).bx, 808.5);
  LabelLayout c =
      lay("smpte_bars", 1920, 1080, {{"label_position", "top_right"}, {"label_content", "name_only"}});
  // The padding of 18 separates the block from the frame's edges: 1920 - 302 - 18 = 1600.
  EXPECT_EQ(c.bx, 1600);
  EXPECT_EQ(c.by, 18);
  EXPECT_EQ(c.block_h, 54);
  EXPECT_EQ(c.gap, 0);
  LabelLayout r = lay("smpte_bars", 1920, 1080, {{"label_content", "resolution_only"}});
  // With no name above it the resolution begins at the top of the block; a leftover name height or
  // gap would push it down.
  EXPECT_EQ(r.res_y(), r.by);
  // A custom position without coordinates is the centre of the frame.
  EXPECT_EQ(lay("smpte_bars", 1920, 1080, {{"label_position", "custom_xy"}}).bx, 809.0);
  EXPECT_FALSE(label_layout("smpte_bars", 8, 8, PatternOptions{{"label_content", "x"}}, estimate, nullptr));
}

TEST(MovingLines, WorkedExamplesAndOptions) {
  // The line's centre runs down at 120 px per second and wraps at the height: at T = 1 it is at
  // row 120, at T = 9 at 1080 mod 1080 = 0. The comparison is strict, so a centre on row 120
  // colours rows 117 to 123, and the rest keeps the dark 24.
  EXPECT_EQ(
      _move_hline_source(kSz, kDur, 1920, 1080, PatternOptions::object()),
      "color=c=gray:s=1920x1080:rate=25:d=10.000000,format=rgb24,geq=r='if(lt(abs(Y-mod(T*120.0000\\,H))\\,4)"
      "\\,0\\,24)':g='if(lt(abs(Y-mod(T*120.0000\\,H))\\,4)\\,230\\,24)':b='if(lt(abs(Y-mod(T*120.0000\\,H))"
      "\\,4)\\,118\\,24)'");
  // The defaults divide each side by five: 1080 / 5 = 216 and 1920 / 5 = 384. The two tests are
  // added and compared with 0, so a crossing, where the sum is 2, is coloured like a single line.
  const std::string grid = _move_grid_source(kSz, kDur, 1920, 1080, PatternOptions::object());
  EXPECT_NE(grid.find("r='if(gt(lt(mod(Y-T*120.0000\\,216.0000)\\,3)+lt(mod(X-T*120.0000\\,384.0000)\\,3)\\,"
                      "0)\\,0\\,24)'"),
            std::string::npos);
  auto has = [](const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; };
  // A thickness of 0 is raised to 1; "less than 0" would never hold and the line would vanish.
  EXPECT_TRUE(has(_move_vline_source(kSz, kDur, 1920, 1080, PatternOptions{{"thickness", 0}}),
                  "lt(abs(X-mod(T*120.0000\\,W))\\,1)"));
  // The spacing is a fraction, not a whole pixel count: 1080 / 7 = 154.2857. Seven periods fill
  // the height, so the pattern meets itself at the wrap.
  EXPECT_TRUE(has(_move_hlines_multi_source(kSz, kDur, 1920, 1080, PatternOptions{{"count", 7}}),
                  "lt(mod(Y-T*120.0000\\,154.2857)\\,3)"));
  EXPECT_TRUE(
      has(_move_hlines_multi_source(kSz, kDur, 1920, 1080, PatternOptions{{"count", 1000}}), "\\,2.0000)"));
  // A count below one is taken as one, which makes the spacing the full width.
  EXPECT_TRUE(
      has(_move_vlines_multi_source(kSz, kDur, 1920, 1080, PatternOptions{{"count", -2}}), "\\,1920.0000)"));
  // Speed is read as any number, so the text "90" serves; thickness is read as a whole number, and
  // 2.9 is cut to 2.
  EXPECT_TRUE(has(_move_hline_source(kSz, kDur, 1, 1, PatternOptions{{"thickness", 2.9}, {"speed", "90"}}),
                  "T*90.0000\\,H))\\,2)"));
  EXPECT_THROW(_move_hline_source(kSz, kDur, 1, 1, PatternOptions{{"thickness", "2.9"}}),
               std::invalid_argument);
  // "nan" parses as a number but would leave a word in the expression, so it is refused.
  EXPECT_THROW(_move_hline_source(kSz, kDur, 1, 1, PatternOptions{{"speed", "nan"}}), std::invalid_argument);
  // An empty colour, or one with a character that is no hex digit, raises no error and gives a
  // green of 255, that of the white default.
  for (const char* c : {"", "#0f0", "#00e67g"})
    EXPECT_TRUE(has(_move_vline_source(kSz, kDur, 1, 1, PatternOptions{{"color", c}}), "\\,255\\,24)':b="))
        << c;
  // The leading "#" is optional: e6 is 230.
  EXPECT_TRUE(
      has(_move_vline_source(kSz, kDur, 1, 1, PatternOptions{{"color", "00e676"}}), "\\,230\\,24)':b="));
}

TEST(DiagonalBars, WorkedExampleAndOptions) {
  // X+Y is constant along a diagonal, which slants the bars. Each is a tenth of the height wide,
  // 108 px, and seven make the period of 756. At T = 0 the pixel (200, 100) gives 300 / 108, so
  // band 2, the third bar.
  const std::string band = "mod(floor(mod(X+Y-T*90.0000\\,756)/108)\\,7)";
  // The nested conditions form a staircase: the first limit above the band number chooses the
  // value. Band 2 fails "< 1" and "< 2", passes "< 3" and gets red 0.
  std::string red = "if(lt(" + band + "\\,1)\\,192\\,if(lt(" + band + "\\,2)\\,192\\,if(lt(" + band +
                    "\\,3)\\,0\\,if(lt(" + band + "\\,4)\\,0\\,if(lt(" + band + "\\,5)\\,192\\,if(lt(" +
                    band + "\\,6)\\,192\\,0))))))";
  const std::string s = _move_diag_bars_source(kSz, kDur, 1920, 1080, PatternOptions::object());
  EXPECT_TRUE(s.starts_with("color=c=black:" + kSz + ":" + kDur + ",format=rgb24,geq=r='" + red + "':g='"))
      << s;
  auto has = [](const std::string& t, const std::string& part) { return t.find(part) != std::string::npos; };
  EXPECT_TRUE(has(_move_diag_bars_source(kSz, kDur, 3840, 2160, {}), "\\,1512)/216)"));
  // The period must remain seven times the bar width at every size, here 7 * 8 = 56, or the
  // colours would jump where it wraps.
  EXPECT_TRUE(has(_move_diag_bars_source(kSz, kDur, 80, 80, {}), "\\,56)/8)"));
  EXPECT_TRUE(
      has(_move_diag_bars_source(kSz, kDur, 8, 8, PatternOptions{{"speed", -45}}), "X+Y-T*-45.0000\\,"));
  // Speeds are written with four decimals, rounded.
  EXPECT_TRUE(
      has(_move_diag_bars_source(kSz, kDur, 8, 8, PatternOptions{{"speed", 12.34567}}), "T*12.3457\\,"));
  EXPECT_TRUE(
      has(_move_diag_bars_source(kSz, kDur, 8, 8, PatternOptions{{"bar_width", 10.9}}), "\\,70)/10)"));
  // Bars are at least 4 px wide, which also keeps a zero width from becoming a division by zero in
  // the expression.
  for (auto bw : {PatternOptions(2), PatternOptions(0), PatternOptions(-5)})
    EXPECT_TRUE(has(_move_diag_bars_source(kSz, kDur, 8, 8, PatternOptions{{"bar_width", bw}}), "\\,28)/4)"));
  EXPECT_THROW(_move_diag_bars_source(kSz, kDur, 8, 8, PatternOptions{{"bar_width", "12.5"}}),
               std::invalid_argument);
}

TEST(GreyCharts, FixedExpressions) {
  // The strips stand side by side, each condition relying on the one before having failed. In a
  // frame 100 px wide, column 44 gets 12, column 47 gets 16 and column 52 gets 20, with 128 around
  // them. Chroma at 128 is neutral grey.
  EXPECT_EQ(
      _pluge_source("s=8x8:rate=25", "d=0.040000"),
      "color=c=gray:s=8x8:rate=25:d=0.040000,format=gray,geq=lum='if(lt(X\\,W*0.42)\\,128\\,if(lt(X\\,W*0.46)"
      "\\,12\\,if(lt(X\\,W*0.50)\\,16\\,if(lt(X\\,W*0.54)\\,20\\,128))))':cb=128:cr=128");
  // The width is cut into 13 columns and the bursts fill the odd ones, 1/13 to 2/13 first, with
  // plain 128 between them. X*13/W-1 runs from 0 to 1 across its burst, so the factor after 2*PI
  // is the number of cycles there. The swing of 127 around 128 stays within 1 to 255.
  EXPECT_EQ(_multiburst_source("s=8x8:rate=25", "d=0.040000"),
            "color=c=gray:s=8x8:rate=25:d=0.040000,format=gray,geq=lum='"
            "if(gte(X\\,W*0.076923)*lt(X\\,W*0.153846)\\,128+127*cos(2*PI*4*(X*13/W-1))\\,"
            "if(gte(X\\,W*0.230769)*lt(X\\,W*0.307692)\\,128+127*cos(2*PI*8*(X*13/W-3))\\,"
            "if(gte(X\\,W*0.384615)*lt(X\\,W*0.461538)\\,128+127*cos(2*PI*16*(X*13/W-5))\\,"
            "if(gte(X\\,W*0.538462)*lt(X\\,W*0.615385)\\,128+127*cos(2*PI*24*(X*13/W-7))\\,"
            "if(gte(X\\,W*0.692308)*lt(X\\,W*0.769231)\\,128+127*cos(2*PI*32*(X*13/W-9))\\,"
            "if(gte(X\\,W*0.846154)*lt(X\\,W*0.923077)\\,128+127*cos(2*PI*48*(X*13/"
            "W-11))\\,128))))))':cb=128:cr=128");
}

}  // namespace
}  // namespace qorgenerator
