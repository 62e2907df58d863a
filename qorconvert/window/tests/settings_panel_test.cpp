// The settings card and the codec chooser. The index against real ffmpeg output (awk as the oracle)
// and its fixed rows; then, in the real main window on a display of the test's own (at QOR_TEST_DPI
// dots per inch, the window at its start-up size): every codec route's columns, copy check, button
// text and greyed inputs, and the picker typed into with real keys (xdotool).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"

#ifndef QOR_TEST_DPI
// The density goes into the display's creation and so into the window's scaling. Sizes are
// therefore expected through px() and scale_geometry(), which lets the same test run at another
// density given by the build.
#define QOR_TEST_DPI 96
#endif

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits newline-ended text, as command output is: "a\nb\n" gives {"a", "b"} and empty text gives
// no lines. A last piece without its newline is dropped, so only whole lines count.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t a = 0, b; (b = s.find('\n', a)) != std::string::npos; a = b + 1)
    out.push_back(s.substr(a, b - a));
  return out;
}

TEST(CodecIndex, VideoEncodersAsFfmpegListsThem) {
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-hide_banner", "-encoders"};
  const std::string out = platform::run_process(spec).out;
  ASSERT_FALSE(out.empty());
  platform::ProcessSpec awk;
  // The oracle skips ffmpeg's legend up to the dashed separator, then takes the name (second
  // field) of each row whose flags begin with V. LC_ALL=C makes sort compare bytes, the order
  // std::string has; a language's own collation could place underscores and digits differently and
  // fail the comparison.
  awk.argv = {"sh", "-c",
              "ffmpeg -hide_banner -encoders 2>/dev/null | awk '/------/{f=1;next} f && $1 ~ /^V/ {print "
              "$2}' | LC_ALL=C sort -u"};
  EXPECT_EQ(sorted_encoder_list(parse_video_encoders(out)), lines_of(platform::run_process(awk).out));
  // No separator: nothing, so the fallback list stands in (sorted, 26 names).
  EXPECT_TRUE(parse_video_encoders("V..... libx264  H.264\n").empty());
  // An empty list stands for an ffmpeg that could not be read, and selects the built-in names.
  const std::vector<std::string> fallback = sorted_encoder_list({});
  EXPECT_EQ(fallback.size(), 26u);
  EXPECT_TRUE(std::is_sorted(fallback.begin(), fallback.end()));
  // Given unsorted and with a duplicate: the result is ordered and holds each name once, "libx264"
  // before the longer name it begins.
  EXPECT_EQ(sorted_encoder_list({"libx264rgb", "libx264", "libx264"}),
            (std::vector<std::string>{"libx264", "libx264rgb"}));
}

TEST(CodecIndex, GroupsEntriesAndHaystacks) {
  // Built from the fallback names, not from the installed ffmpeg, so that the counts below are the
  // same on every machine. The 13 groups are 12 curated ones and the catch-all, which comes last.
  const CodecSearchIndex idx = build_codec_search_index(sorted_encoder_list({}), {});
  ASSERT_EQ(idx.size(), 13u);
  EXPECT_EQ(idx[0].title, "Resolume (HAP / DXV)");
  // A haystack is one lower-case string: the value, the explanation, further search words and, for
  // a curated group, its title. A search for the group's name therefore finds its entries too.
  EXPECT_EQ(idx[0].entries[0].haystack,
            "hap hap \u2014 gpu-accelerated, smallest files. the default for resolume. hap resolume gpu "
            "resolume (hap / dxv)");
  // The curated entries do not depend on which encoders ffmpeg has. The picker test further down
  // counts on the same 31 when it works out how many buttons the full list shows.
  std::size_t curated = 0;
  for (std::size_t i = 0; i < 12; ++i)
    curated += idx[i].entries.size();
  EXPECT_EQ(curated, 31u);
  ASSERT_EQ(idx[12].title, "All ffmpeg encoders");
  // Of the 26 fallback names only this one is left over; the catch-all takes just what no curated
  // group already offers.
  ASSERT_EQ(idx[12].entries.size(), 1u);
  EXPECT_EQ(idx[12].entries[0].value, "ffvhuff");
  EXPECT_EQ(idx[12].entries[0].explanation, "FFmpeg HuffYUV \u2014 lossless.");
  EXPECT_EQ(idx[12].entries[0].haystack, "ffvhuff ffmpeg huffyuv \u2014 lossless. all encoders");
  // Custom targets; an encoder without a hint; hap/dxv never in the catch-all; no value twice.
  const CodecSearchIndex with =
      build_codec_search_index({"dxv", "hap", "libx264", "zz_enc"},
                               {{.id = "0a1b2c3d", .name = ""}, {.id = "ffff0000", .name = "Stage"}});
  // The custom targets add a group between the 12 curated ones and the catch-all, which moves from
  // index 12 to 13. Their value is "ame:" and the id, the form the codec setting holds; an empty
  // name is shown as "AME".
  ASSERT_EQ(with.size(), 14u);
  EXPECT_EQ(with[12].title, "Your AME codecs");
  EXPECT_EQ(with[12].entries[0].value, "ame:0a1b2c3d");
  EXPECT_EQ(with[12].entries[0].explanation, "Custom AME preset \"AME\"");
  EXPECT_EQ(with[12].entries[0].haystack, "ame ame adobe media encoder custom");
  EXPECT_EQ(with[12].entries[1].haystack, "stage ame adobe media encoder custom");
  // Four encoders went in and one remains: "dxv" and "hap" are kept out, "libx264" is in a curated
  // group. The two blanks in its haystack stand around the empty explanation.
  ASSERT_EQ(with[13].entries.size(), 1u);
  EXPECT_EQ(with[13].entries[0].haystack, "zz_enc  all encoders");
  // Search: words in any order and case, all of them; groups without hits vanish.
  EXPECT_EQ(search_terms("  GPU  H264 "), (std::vector<std::string>{"gpu", "h264"}));
  // The three hits all lie in one group, and the group comes back with only its matching entries.
  // The reversed words below must give the same three.
  const auto hits = filter_codec_index(idx, search_terms("GPU  H264"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "H.264 / AVC");
  EXPECT_EQ(hits[0].entries.size(), 3u);
  EXPECT_EQ(filter_codec_index(idx, search_terms("h264 gpu"))[0].entries.size(), 3u);
  EXPECT_TRUE(filter_codec_index(idx, search_terms("nothing-like-this")).empty());
  EXPECT_EQ(search_terms("\u00c9CRAN\u2003x"),
            (std::vector<std::string>{"\u00e9cran", "x"}));  // Unicode case and space
  // A wheel notch is a delta of 120. Turning up is positive but scrolls towards the start, so the
  // sign flips: 240 gives -2. Half a notch, 60, moves nothing.
  struct W {
    int delta, units;
  };
  for (const W w : {W{120, -1}, W{-120, 1}, W{240, -2}, W{60, 0}, W{-240, 2}})
    EXPECT_EQ(wheel_units(w.delta), w.units);
}

// With "keep", the encoder for a WAV output is chosen by probing the source, so real files of each
// sample format are written first and the choice is compared with the format they were written in.
TEST(EncoderArguments, WavFormatKeepsTheSourceSampleFormatAsFfprobeSeesIt) {
  qor::test::TempDir dir;
  struct Case {
    const char* name;
    // For the audio cases these arguments follow a generated sine input; the video case brings its
    // own input here and has no sound, which makes "keep" fall back to 16 bits.
    std::vector<std::string> codec;  // how the source is written
    const char* want;
  };
  const std::vector<Case> cases = {
      {"s16.wav", {"-c:a", "pcm_s16le"}, "pcm_s16le"},
      {"s24.wav", {"-c:a", "pcm_s24le"}, "pcm_s24le"},
      {"s32.wav", {"-c:a", "pcm_s32le"}, "pcm_s32le"},
      {"f32.wav", {"-c:a", "pcm_f32le"}, "pcm_f32le"},
      {"f64.wav", {"-c:a", "pcm_f64le"}, "pcm_f64le"},
      {"u8.wav", {"-c:a", "pcm_u8"}, "pcm_u8"},
      {"video.mkv", {"-an", "-f", "lavfi", "-i", "color=s=64x64:d=0.2"}, "pcm_s16le"},
  };
  ConvertSettings s;
  s.ffprobe_path = "ffprobe";
  s.wav_fmt = "keep";
  for (const Case& c : cases) {
    platform::ProcessSpec make;
    make.argv = {"ffmpeg", "-y", "-v", "error"};
    // The sine input must come before the codec arguments, since ffmpeg applies "-c:a" to the
    // output only when it stands after the input. The video case is left without it, or its file
    // would no longer be made from the picture alone.
    if (std::string(c.name) != "video.mkv")
      make.argv.insert(make.argv.end(), {"-f", "lavfi", "-i", "sine=d=0.2"});
    make.argv.insert(make.argv.end(), c.codec.begin(), c.codec.end());
    make.argv.push_back((dir.path() / c.name).string());
    // Checked on its own, so that a source ffmpeg could not write is not mistaken for a wrong
    // choice of format.
    ASSERT_EQ(platform::run_process(make).exit_code, 0) << c.name;
    EXPECT_EQ(_wav_pcm_codec(s, nullptr, dir.path() / c.name), c.want) << c.name;
  }
  // The writer's choice then round-trips: ffprobe sees the same format in the output as in the source.
  platform::ProcessSpec out;
  // 24 bits is the telling case: ffmpeg writes 16-bit WAV when no encoder is named, so pcm_s24le
  // in the output can only come from the argument.
  out.argv = {"ffmpeg",
              "-y",
              "-v",
              "error",
              "-i",
              (dir.path() / "s24.wav").string(),
              "-c:a",
              _wav_pcm_codec(s, nullptr, dir.path() / "s24.wav"),
              (dir.path() / "back.wav").string()};
  ASSERT_EQ(platform::run_process(out).exit_code, 0);
  platform::ProcessSpec probe;
  probe.argv = {"ffprobe",           "-v",  "error",   "-show_entries",
                "stream=codec_name", "-of", "csv=p=0", (dir.path() / "back.wav").string()};
  EXPECT_EQ(platform::run_process(probe).out, "pcm_s24le\n");
  // Per-file values: blanks allowed, only the three count; "24" needs no probe; "keep" without a source.
  FileOverrides ov;
  // The file's own value wins over the setting: " keep " is trimmed and accepted, so the float
  // source stays float although the setting says 16.
  ov.wav_fmt = " keep ";
  s.wav_fmt = "16";
  EXPECT_EQ(_wav_pcm_codec(s, &ov, dir.path() / "f32.wav"), "pcm_f32le");
  // Case matters: "KEEP" is not one of the accepted values, so it is ignored and the setting's 16
  // applies to the same float source.
  ov.wav_fmt = "KEEP";
  EXPECT_EQ(_wav_pcm_codec(s, &ov, dir.path() / "f32.wav"), "pcm_s16le");
  // The file does not exist, which shows that a fixed depth is answered without looking at the
  // source.
  ov.wav_fmt = "24";
  EXPECT_EQ(_wav_pcm_codec(s, &ov, dir.path() / "nowhere.wav"), "pcm_s24le");
  s.wav_fmt = "keep";
  EXPECT_EQ(_wav_pcm_codec(s, nullptr, {}), "pcm_s16le");
  // Infinity, NaN, zero and negative speeds have no tempo filter, and 1.0000005 is close enough to
  // 1 to need none. All of them give an empty chain.
  for (const double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 0.0, -2.0, 1.0000005})
    EXPECT_EQ(_atempo_chain(bad), "") << bad;
  // One atempo step goes no lower than 0.5, so a slower speed is split: 0.1 / 0.5 = 0.2, then 0.4,
  // then 0.8, which fits the last step. Multiplied together, 0.5 * 0.5 * 0.5 * 0.8 is 0.1 again.
  EXPECT_EQ(_atempo_chain(0.1), "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.800000");
}

// Runs the real main window inside the test process, on the private display and with its settings
// in a temporary folder. Tests reach its widgets by their Tk paths and its state through app().
// Events are handled only while a test calls update() or run_until(), so each wait also drives the
// program.
class SettingsCardTest : public ::testing::Test {
 protected:
  // The order matters. APPDATA must point at the temporary folder before the config folder is made
  // and the app starts, or the user's own settings would be used. The display must be up before
  // the interpreter, which connects to it. The last wait is needed because widgets have no usable
  // position or size until they are shown.
  SettingsCardTest() : appdata_("APPDATA", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(QOR_TEST_DPI, "2200x1600x24").ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    interp_->call({"wm", "geometry", ".", scale_geometry("1100x740") + "+0+0"});
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", ".outer.set"}) == "1"; }, 20s));
    set_c_ = ".outer.set.cv.inner.view.c";
  }
  // The app is built on the interpreter and so goes first. The environment and the temporary
  // folder are members declared earlier and outlive both.
  ~SettingsCardTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  // The names of the card's columns in packing order, which is their order from left to right.
  // Only the last part of each path is kept: ".outer.set.cv.inner.view.c.codec" becomes "codec".
  std::vector<std::string> packed() {
    std::vector<std::string> out;
    for (const std::string& p : tk().call_list({"pack", "slaves", set_c_}))
      out.push_back(p.substr(p.rfind('.') + 1));
    return out;
  }
  std::string state(const std::string& w) { return tk().call({w, "cget", "-state"}); }
  // Valid only while appdata_ is in force, since the path is the one the program derives from
  // APPDATA.
  fs::path config() { return dir_.path() / "QOR Convert" / "qorconvert_config.json"; }

  // Declaration order is also construction order: appdata_ takes its value from dir_, so dir_ has
  // to stand first.
  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
  std::string set_c_;
};

TEST_F(SettingsCardTest, EveryCodecRouteShowsAtMostOneColumnAndLocksWhatItShould) {
  // One target that locks the card by its own no_prores, one that does not, and one with an empty
  // name for the button text.
  app().ame_custom = {{.id = "00aa11bb", .name = "Stage", .no_prores = true},
                      {.id = "22cc33dd", .name = "Web"},
                      {.id = "44ee55ff", .name = ""}};
  struct Route {
    std::string codec;
    std::string column;  // "" for none
    bool copy_check;
    std::string button;
    bool locked;
    // Runs after the loop has put the shared switches back and before the codec change is handled,
    // so a route can turn on what it needs without affecting the next one.
    std::function<void()> setup = [] {};
  };
  const std::vector<Route> routes = {
      {"hap", "hapchunks", true, "  More codecs\u2026  ", false},
      {"hap_q", "hapchunks", true, "  More codecs\u2026  ", false},
      {"dxv", "dxvalpha", true, "  More codecs\u2026  ", false},
      {"dxv", "dxvalpha", true, "  More codecs\u2026  ", true,
       [&] {
         // DXV is locked here with both its switch and the "ame" alpha route set; NotchLC below is
         // locked by its switch alone.
         app().dxv_no_prores_var.set_bool(true);
         app().dxv_alpha_var.set("ame");
       }},
      {"wav", "wavfmt", false, "  \u25be wav  ", false},
      {"notchlc", "alpharoute", true, "  \u25be notchlc  ", false},
      {"notchlc", "alpharoute", true, "  \u25be notchlc  ", true,
       [&] { app().notchlc_no_prores_var.set_bool(true); }},
      {"ame:00aa11bb", "alpharoute", false, "  \u25be AME: Stage  ", true},
      {"ame:22cc33dd", "alpharoute", false, "  \u25be AME: Web  ", false},
      {"ame:deadbeef", "alpharoute", false, "  \u25be ame:deadbeef  ", false},
      {"ame:44ee55ff", "alpharoute", false, "  \u25be AME:   ", false},  // the stored name, empty
      {"libx264", "", false, "  \u25be libx264  ", false},
      {"prores_ks", "", false, "  \u25be prores_ks  ", false},
  };
  // "Custom" brings up the frame with the width entry, whose state is checked for each route.
  // Setting a variable does not raise the combobox's selection event, so its handler is called by
  // hand.
  app().scale_display_var.set("Custom");
  app()._on_scale_combo();
  const std::string copy = *app()._copy_chk;
  const std::string codec_col = set_c_ + ".codec";
  for (const Route& r : routes) {
    // Without this reset the lock set up by one route would carry over to the routes after it.
    app().dxv_no_prores_var.set_bool(false);
    app().notchlc_no_prores_var.set_bool(false);
    app().dxv_alpha_var.set("hap_alpha");
    app().codec_var.set(r.codec);
    r.setup();
    app()._on_codec_change();
    app()._on_codec_change();  // the same codec again changes nothing
    const std::vector<std::string> p = packed();
    // The nine fixed columns, in order. A route's own column follows them behind a separator.
    // Comparing the whole list also catches a column left behind by the previous route.
    std::vector<std::string> base = {"codec", "vl1",   "alphakey", "vl2", "scale",
                                     "vl3",   "audio", "parallel", "vl4"};
    if (!r.column.empty()) base.insert(base.end(), {"condsep", r.column});
    EXPECT_EQ(p, base) << r.codec;
    // The copy check sits inside the codec column and not beside it, so it is looked for among
    // that column's children, where it must come last.
    const auto in_col = tk().call_list({"pack", "slaves", codec_col});
    EXPECT_EQ(std::find(in_col.begin(), in_col.end(), copy) != in_col.end(), r.copy_check) << r.codec;
    if (r.copy_check) EXPECT_EQ(in_col.back(), copy);
    EXPECT_EQ(app()._codec_button->text(), r.button) << r.codec;
    // An unlocked combobox is "readonly", which lets a user choose but not type; checks and
    // entries are "normal". Both turn "disabled" when locked.
    const std::string off = r.locked ? "disabled" : "normal";
    EXPECT_EQ(state(set_c_ + ".scale.cb"), r.locked ? "disabled" : "readonly") << r.codec;
    EXPECT_EQ(state(set_c_ + ".alphakey.alpha"), r.locked ? "disabled" : "readonly") << r.codec;
    EXPECT_EQ(state(set_c_ + ".alphakey.key"), r.locked ? "disabled" : "readonly") << r.codec;
    EXPECT_EQ(state(set_c_ + ".audio.strip"), off) << r.codec;
    EXPECT_EQ(state(*app()._custom_frame + ".we.entry"), off) << r.codec;
    EXPECT_EQ(state(set_c_ + ".parallel.cb"), "readonly") << r.codec;  // never locked
  }
  // The traces grey and release at once.
  app().codec_var.set("notchlc");
  app()._on_codec_change();
  // Nothing but the variable is set here: no codec change is handled in between, so the state must
  // follow from the write itself.
  app().notchlc_no_prores_var.set_bool(true);
  EXPECT_EQ(state(set_c_ + ".audio.keep"), "disabled");
  app().notchlc_no_prores_var.set_bool(false);
  EXPECT_EQ(state(set_c_ + ".audio.keep"), "normal");
  EXPECT_EQ(tk().call({"winfo", "manager", *app()._custom_frame}), "pack");
}

TEST_F(SettingsCardTest, CodecPickerSearchesWithRealKeysAndPicks) {
  // The picker lists the installed ffmpeg's encoders, and the counts below are worked out from
  // them.
  ASSERT_TRUE(app().ffmpeg_path);
  // Opened by the codec button, as a click does.
  ASSERT_TRUE(tk().run_until(
      [&] {
        return tk().call({"winfo", "viewable", *app()._codec_btn}) == "1";
      },
      20s));
  tk().call({"event", "generate", *app()._codec_btn, "<Button-1>"});
  std::string win;
  ASSERT_TRUE(tk().run_until(
      [&] {
        // The window is found by class and title because its path is chosen by the program. It
        // must also be viewable before its size is read.
        for (const std::string& w : tk().call_list({"winfo", "children", "."}))
          if (tk().call({"winfo", "class", w}) == "Toplevel" &&
              tk().call({"wm", "title", w}) == "Choose a codec")
            win = w;
        return !win.empty() && tk().call({"winfo", "viewable", win}) == "1";
      },
      20s));
  tk().update();
  EXPECT_EQ(tk().call({"winfo", "width", win}), std::to_string(px(700)));
  EXPECT_EQ(tk().call({"winfo", "height", win}), std::to_string(px(620)));
  EXPECT_EQ(tk().call({"wm", "minsize", win}), std::to_string(px(560)) + " " + std::to_string(px(460)));
  // The grab keeps the main window from taking clicks while the picker is open. It is waited for,
  // as it may come after the window is shown.
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"grab", "current"}) == win; }, 5s));
  const std::string inner = win + ".body.cv.inner";
  // The list as it stands now. Rows without a ".b" child, such as headings, are passed over. It is
  // read afresh at each call because a search changes the rows.
  auto buttons = [&] {
    std::vector<std::string> out;
    for (const std::string& row : tk().call_list({"pack", "slaves", inner}))
      if (tk().window_exists(row + ".b")) out.push_back(row + ".b");
    return out;
  };
  const std::size_t all = buttons().size();
  EXPECT_EQ(all, 31 + build_codec_search_index(app()._video_encoders(), {}).back().entries.size());
  // Typed as a user types: each key narrows the list.
  auto& d = qor::test::PrivateDisplay::get(QOR_TEST_DPI, "2200x1600x24");

  const std::string entry = win + ".search.entry";
  // The picker asks for the focus in its field; with no window manager on this display the test
  // hands the window the input focus as a window manager would.
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus", "-lastfor", win}) == entry; }, 5s));
  tk().call({"focus", "-force", entry});
  tk().update();
  // xdotool works in screen coordinates; five pixels in from the corner lies inside the field.
  const int ex = std::stoi(tk().call({"winfo", "rootx", entry})) + 5;
  const int ey = std::stoi(tk().call({"winfo", "rooty", entry})) + 5;
  ASSERT_TRUE(d.xdotool({"mousemove", "--sync", std::to_string(ex), std::to_string(ey), "click", "1"}));
  ASSERT_TRUE(d.xdotool({"type", "--delay", "30", "h264 gpu"}));
  // Keys travel through the X server and arrive one by one while events are handled, so the test
  // waits for the whole text before it counts. The update after it lets the list catch up with the
  // last key.
  ASSERT_TRUE(tk().run_until(
      [&] {
        return tk().call({entry, "get"}) == "h264 gpu";
      },
      10s))
      << "[" << tk().call({entry, "get"}) << "] focus " << tk().call({"focus"}) << " grab "
      << tk().call({"grab", "current"});
  tk().update();
  std::size_t want = 0;  // nvenc, qsv, amf, and what the installed ffmpeg adds (vaapi)
  for (const auto& g : filter_codec_index(app()._codec_search_index(), {"h264", "gpu"}))
    want += g.entries.size();
  // The installed ffmpeg may add hits of its own, so the exact number is computed from the app's
  // index and only the three curated ones are demanded outright.
  EXPECT_GE(want, 3u);
  EXPECT_EQ(buttons().size(), want);
  tk().call({entry, "delete", 0, "end"});
  tk().update();
  EXPECT_EQ(buttons().size(), all);
  // The blanks are dropped for the search but stay in the message below, which quotes the field as
  // typed.
  ASSERT_TRUE(d.xdotool({"type", "--delay", "30", "  zzz"}));
  ASSERT_TRUE(tk().run_until([&] { return tk().call({entry, "get"}) == "  zzz"; }, 10s));
  tk().update();
  EXPECT_TRUE(buttons().empty());
  const auto kids = tk().call_list({"pack", "slaves", inner});
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(tk().call({kids[0], "cget", "-text"}), "No codec found for \"  zzz\".");
  // Escape closes without a pick.
  ASSERT_TRUE(d.xdotool({"key", "Escape"}));
  ASSERT_TRUE(tk().run_until([&] { return !tk().window_exists(win); }, 10s));
  EXPECT_EQ(app().codec_var.get(), "hap");

  // A pick from the main window: the codec, the card, the button and the settings file.
  app()._open_codec_picker();
  std::string win2;
  for (const std::string& w : tk().call_list({"winfo", "children", "."}))
    if (tk().call({"winfo", "class", w}) == "Toplevel" && tk().call({"wm", "title", w}) == "Choose a codec")
      win2 = w;
  ASSERT_FALSE(win2.empty());
  // Writing the field's variable starts the search just as typing does, without needing the input
  // focus.
  tk().call({"set", tk().call({win2 + ".search.entry", "cget", "-textvariable"}), "libx264 software"});
  tk().update();
  // The loop keeps the last button it meets, so the search words have to be narrow enough to leave
  // the wanted codec there.
  std::string x264;
  for (const std::string& row : tk().call_list({"pack", "slaves", win2 + ".body.cv.inner"}))
    if (tk().window_exists(row + ".b")) x264 = row + ".b";
  ASSERT_FALSE(x264.empty());
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", x264}) == "1"; }, 10s));
  tk().call({"event", "generate", x264, "<Button-1>"});
  tk().update();
  EXPECT_FALSE(tk().window_exists(win2));
  EXPECT_EQ(app().codec_var.get(), "libx264");
  EXPECT_EQ(app()._codec_button->text(), "  \u25be libx264  ");
  EXPECT_EQ(
      test::python("import json,sys; print(json.load(open(sys.argv[1]))['codec'])", {config().string()}),
      "libx264\n");
  EXPECT_EQ(packed().back(), "vl4");  // no codec column for libx264

  // A pick for another variable (the per-file dialog's): only that variable and the callback.
  struct stat before {};
  // Taken after the first pick has saved the settings. An unchanged modification time at the end,
  // seconds and nanoseconds both, shows that the second pick wrote nothing.
  ASSERT_EQ(::stat(config().c_str(), &before), 0);
  tk::Var mine(tk(), "hap");
  std::string called;
  // The callback notes the value before it throws, so the checks can tell that it ran, that the
  // variable was set and that the window closed all the same.
  app()._open_codec_picker(&mine, std::nullopt, [&](const std::string& v) {
    called = v;
    throw std::runtime_error("a failing callback does not keep the window open");
  });
  std::string win3;
  for (const std::string& w : tk().call_list({"winfo", "children", "."}))
    if (tk().call({"winfo", "class", w}) == "Toplevel" && tk().call({"wm", "title", w}) == "Choose a codec")
      win3 = w;
  ASSERT_FALSE(win3.empty());
  tk().call({"set", tk().call({win3 + ".search.entry", "cget", "-textvariable"}), "libx264 software"});
  std::string again;
  for (const std::string& row : tk().call_list({"pack", "slaves", win3 + ".body.cv.inner"}))
    if (tk().window_exists(row + ".b")) again = row + ".b";
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", again}) == "1"; }, 10s));
  tk().call({"event", "generate", again, "<Button-1>"});
  tk().update();
  EXPECT_FALSE(tk().window_exists(win3));
  EXPECT_EQ(mine.get(), "libx264");
  EXPECT_EQ(called, "libx264");
  EXPECT_EQ(app().codec_var.get(), "libx264");
  struct stat after {};
  ASSERT_EQ(::stat(config().c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

}  // namespace
}  // namespace qorconvert
