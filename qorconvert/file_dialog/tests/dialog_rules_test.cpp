// The per-file dialog's rules without a window: the field grammars against Python's re.fullmatch,
// the trim text, collecting a form into a record (keys, order, value forms), the checks that refuse
// a broken encode, the merge that keeps another file's own settings, geometry memory, the
// send-original decision and the codec cards.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/file_dialog/dialog_rules.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/tests/real_encode.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert::dialog {
namespace {

// Checks is_decimal, is_whole and passes_time_rule against Python's verdict on the same strings,
// so the expected values come from a live regex run and not from a table kept by hand.
TEST(DialogRules, GrammarsAgreeWithPythonRegexes) {
  const std::vector<std::string> cases = {
      "25",        "+25",  "-3",     "29.97", "29,97",  "30000/1001",  "1e2",  "1E-3",     "1e",
      ".5",        "5.",   ".",      "",      "0x10",   "inf",         "nan",  "1_000",    " 25",
      "1 2",       "+-1",  "e5",     "1.2.3", "\u0661", "00",          "1:30", "01:02:03", "00:00:01:12",
      "1:2:3:4:5", "1::2", "1.5:30", "+1:30", "1 :30",  "HH:MM:SS:FF", ":",    "12:"};
  std::string joined;
  // Every case gets a closing 0x1f, a byte that none of the cases holds. The empty case thus
  // survives as an empty piece, and the Python side drops only the extra piece after the last
  // separator.
  for (const std::string& c : cases)
    joined += c + '\x1f';
  const std::string out = test::python(
      "import re,sys\n"
      "dec=r'[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?'\n"
      "for s in sys.argv[1].split('\\x1f')[:-1]:\n"
      "  d=bool(re.fullmatch(dec,s,re.ASCII)); w=bool(re.fullmatch(r'[+-]?\\d+',s,re.ASCII))\n"
      "  g=s.split(':')\n"
      "  t=bool(s) and s!='HH:MM:SS:FF' and (d or (2<=len(g)<=4 and all(re.fullmatch(r'\\d+',x,re.ASCII) for "
      "x in g)))\n"
      "  print(int(d),int(w),int(t))\n",
      {joined});
  std::vector<std::string> lines;
  // Relies on print ending each verdict with a newline: e is set inside the substr call, and the
  // loop's step then reads it to jump past that newline.
  for (std::size_t s = 0, e; s < out.size(); s = e + 1)
    lines.push_back(out.substr(s, (e = out.find('\n', s)) - s));
  // Has to stop the test on a mismatch, since the loop below reads lines[i] for every case.
  ASSERT_EQ(lines.size(), cases.size()) << out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // std::to_string turns a bool into "1" or "0", which gives the same three-number line that
    // Python prints with int().
    const std::string mine = std::to_string(is_decimal(cases[i])) + " " + std::to_string(is_whole(cases[i])) +
                             " " + std::to_string(passes_time_rule(cases[i]));
    EXPECT_EQ(mine, lines[i]) << '"' << cases[i] << '"';
  }
}

// Runs the four field readers over the same texts. An empty optional means the reader refused the
// text; otherwise _num and _time hand back the text itself without its outer blanks, and _flt and
// _int hand back a number.
TEST(DialogRules, Validators) {
  struct Case {
    std::string text;
    std::optional<std::string> num, time;
    std::optional<double> flt;
    std::optional<long long> whole;
  };
  // The rows where the readers differ matter most. "1e2" and "1280.0" are decimals but not whole
  // numbers, "00:00:01:12" is only a time, and twenty nines pass as text and as 1e20 but give no
  // whole number because they exceed long long.
  const Case cases[] = {
      {" 25 ", "25", "25", 25.0, 25},
      {"29,97", {}, {}, {}, {}},
      {"30000/1001", {}, {}, {}, {}},
      {"source fps", {}, {}, {}, {}},
      {"1e2", "1e2", "1e2", 100.0, {}},
      {"0", "0", "0", 0.0, {}},
      {"-2", "-2", "-2", -2.0, -2},
      {"1280.0", "1280.0", "1280.0", 1280.0, {}},
      {"HH:MM:SS:FF", {}, {}, {}, {}},
      {"00:00:01:12", {}, "00:00:01:12", {}, {}},
      {"\t1:30\n", {}, "1:30", {}, {}},
      {"99999999999999999999", "99999999999999999999", "99999999999999999999", 1e20, {}},
      {"[exec touch x]", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_num(c.text), c.num) << c.text;
    EXPECT_EQ(_time(c.text), c.time) << c.text;
    EXPECT_EQ(_flt(c.text), c.flt) << c.text;
    EXPECT_EQ(_int(c.text), c.whole) << c.text;
  }
  // The second argument is what _flt returns for text it cannot read.
  EXPECT_EQ(_flt("x", 7.0), 7.0);
}

TEST(DialogRules, TrimTextInSeconds) {
  struct Case {
    std::string text;
    double fps;
    std::optional<double> seconds;
  };
  // With four groups the last one counts frames, so 00:00:01:12 is 1 + 12/25 = 1.48 s at 25 fps
  // but 1 + 12/50 = 1.24 s at 50. Groups may run past their usual range and carry over: "1:75" is
  // 60 + 75 = 135 s, and 50 frames at 25 fps are 2 s. A minus belongs to its own group, so "-1:30"
  // is -60 + 30 = -30 s.
  const Case cases[] = {
      {"", 25, {}},
      {"HH:MM:SS:FF", 25, {}},
      {"90", 25, 90.0},
      {"12.5", 25, 12.5},
      {"-5", 25, -5.0},
      {"1e2", 25, 100.0},
      {"1:30", 25, 90.0},
      {"01:00:00", 25, 3600.0},
      {"1:75", 25, 135.0},
      {"00:00:01:12", 25, 1.48},
      {"00:00:01:12", 50, 1.24},
      {"1:2:3:4:5", 25, {}},
      {"1.5:30", 25, {}},
      {"1::2", 25, {}},
      {"-1:30", 25, -30.0},
      {"1 : 30", 25, 90.0},
      {"00:00:00:50", 25, 2.0},
      {"00:00:01:30", 60, 1.5},
      {"9999999999999:0", 25, {}},
  };
  for (const Case& c : cases) {
    // parse_trim is looser than the field grammar: it reads "1 : 30" as 90 s, while
    // passes_time_rule refuses blanks inside a time.
    const std::optional<double> got = parse_trim(c.text, c.fps);
    // Both sides must agree on having a value before the next line dereferences them.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.text << " at " << c.fps;
  }
}

TEST(DialogRules, RotationAngleWrapsAsPythonDoes) {
  struct Case {
    std::string text;
    double angle;
  };
  // Angles end up in [0, 360): 450 gives 90 and -450 gives 270. C++'s fmod keeps the sign of the
  // dividend, so a bare fmod would leave -90 negative. Text that is no finite number counts as no
  // rotation.
  const Case cases[] = {{"", 0},    {"-90", 270}, {"450", 90}, {"360", 0},    {"12.5", 12.5}, {"abc", 0},
                        {"nan", 0}, {"inf", 0},   {"-0", 0},   {"-1e-20", 0}, {" 90 ", 90},   {"-450", 270}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(rotate_angle(c.text), c.angle) << c.text;
  // Python: -90 % 360 == 270; -1e-20 % 360 rounds to 360.0, which the reader folds to 0.
  EXPECT_EQ(test::python("print(-90 % 360, -1e-20 % 360)"), "270 360.0\n");
}

// The record's keys in their written order, as the output record holds them.
std::string keys_of(const FileOverrides& o) {
  // Joins the keys with commas, so that one string comparison checks which keys are present and
  // also their order.
  std::string s;
  for (const std::string& k : key_order(o))
    s += (s.empty() ? "" : ",") + k;
  return s;
}

TEST(DialogRules, UnchangedFormCollectsNothing) {
  DialogForm f = seed_form({}, "clip");
  // The placeholder texts stand in the fields as if they had been typed. Together with zero masks
  // and crops they must count as nothing entered, or merely opening and saving the dialog would
  // create overrides.
  f.fps = std::string(PH_FPS);
  f.trim_start = f.trim_end = std::string(PH_TRIM);
  f.speed = std::string(PH_SPEED);
  f.mask = {"0", "0", "0", "0"};
  f.crop = {"0", "0", "0", "0"};
  const FileOverrides o = collect(f, 1, "clip", 25.0);
  // Compares the whole record and then the key list, so neither a stray value nor a stray key can
  // slip through.
  EXPECT_EQ(o, FileOverrides{});
  EXPECT_EQ(keys_of(o), "");
}

// Fills every field read here with a value other than its default, then checks the key order, the
// converted values and the order in the saved file.
TEST(DialogRules, EveryFieldInOrderWithItsValueForm) {
  DialogForm f;
  f.codec = "hap_q";
  f.scale = "custom";
  f.cw = "1280";
  f.ch = "-2";
  f.fps = " 25 ";
  f.trim_start = "00:00:01:12";
  f.trim_end = "5";
  f.speed = "2";
  // Blank and unreadable mask cells become 0 while the others keep their value, so this gives {10,
  // 0, 0, -4}. Collecting does not refuse the negative; save_problems does that.
  f.mask = {"10", "", "x", "-4"};
  f.crop = {"100", "50", "", ""};
  f.out_stem = " final ";
  f.out_suffix = " _v2 ";
  f.out_dir = "/tmp/out";
  f.audio = "auto";
  f.alpha = "on";
  f.key = "both";
  f.action = "copy";
  f.no_prores = "on";
  f.wav_fmt = "24";
  f.dxv_alpha = "ame";
  f.alpha_route = "off";
  f.hflip = f.vflip = f.reverse = f.pingpong = true;
  f.rotate = "-90";
  f.rotate_fill = "alpha";
  // The 50 is the clip's frame rate. It is stored as _fps_hint because the 12 in the start time
  // 00:00:01:12 counts frames and means nothing without a rate.
  const FileOverrides o = collect(f, 1, "clip", 50.0);
  EXPECT_EQ(
      keys_of(o),
      "codec,custom_w,custom_h,scale_mode,fps,trim_start,trim_end,_fps_hint,speed,mask,crop,out_stem,"
      "out_suffix,out_dir,audio,alpha_force,key_mode,action,ame_no_prores,wav_fmt,dxv_alpha,ame_alpha_route,"
      "hflip,vflip,rotate,rotate_fill,reverse,pingpong");
  // Sizes and masks become integers, whereas fps stays text with its blanks trimmed. The angle is
  // stored already wrapped, -90 as 270.
  EXPECT_EQ(o.custom_w, 1280);
  EXPECT_EQ(o.custom_h, -2);
  EXPECT_EQ(o.fps, "25");
  EXPECT_EQ(o._fps_hint, 50.0);
  EXPECT_EQ(o.speed, 2.0);
  EXPECT_EQ(o.mask, (std::array<long long, 4>{10, 0, 0, -4}));
  EXPECT_EQ(o.crop, (std::array<long long, 4>{100, 50, 0, 0}));
  EXPECT_EQ(o.out_stem, "final");
  EXPECT_EQ(o.out_suffix, "_v2");
  EXPECT_EQ(o.rotate, 270.0);
  // The output record writes them in that order, with the rate the trim's frames count at; Python's
  // json reads it back.
  qor::test::TempDir dir;
  auto file = std::make_shared<FileInfo>();
  file->rel_path = "clip.mov";
  file->overrides = o;
  ASSERT_TRUE(save_manifest(dir.path(), {file}, {}));
  // A Python dict keeps insertion order, so joining its keys shows the order in which they stand
  // in the file.
  EXPECT_EQ(
      test::python("import json,sys; print(','.join(json.load(open(sys.argv[1]))['files']['clip.mov']"
                   "['overrides']))",
                   {(dir.path() / ".qorconvert.json").string()}),
      "codec,custom_w,custom_h,scale_mode,fps,trim_start,trim_end,_fps_hint,speed,mask,crop,out_stem,out_"
      "suffix,out_"
      "dir,"
      "audio,alpha_force,key_mode,action,ame_no_prores,wav_fmt,dxv_alpha,ame_alpha_route,hflip,vflip,rotate,"
      "rotate_fill,reverse,pingpong\n");
}

TEST(DialogRules, CollectEdgeCases) {
  struct Case {
    const char* what;
    std::function<void(DialogForm&)> edit;
    // How many files the dialog is open for; renaming makes sense for one file only.
    std::size_t files;
    std::string keys;
  };
  // Each row edits a freshly seeded form and names the keys that must result. A custom size with
  // one side filled keeps that side and scale_mode, but with no usable side even scale_mode is
  // dropped. A speed within a small tolerance of 1 is no override: 1.0005 is dropped and 1.002 is
  // kept.
  const Case cases[] = {
      {"scale original", [](DialogForm& f) { f.scale = "original"; }, 1, "scale_mode"},
      {"custom width only", [](DialogForm& f) { f.scale = "custom", f.cw = "1280"; }, 1,
       "custom_w,scale_mode"},
      {"custom zeros", [](DialogForm& f) { f.scale = "custom", f.cw = "0", f.ch = ""; }, 1, ""},
      {"custom decimal", [](DialogForm& f) { f.scale = "custom", f.cw = "1280.0"; }, 1, ""},
      {"end only", [](DialogForm& f) { f.trim_end = "1:30"; }, 1, "trim_end,_fps_hint"},
      {"bad trims", [](DialogForm& f) { f.trim_start = "1 :30", f.trim_end = "+1:30"; }, 1, ""},
      {"speed close to 1", [](DialogForm& f) { f.speed = "1.0005"; }, 1, ""},
      {"speed 1.002", [](DialogForm& f) { f.speed = "1.002"; }, 1, "speed"},
      {"speed 0", [](DialogForm& f) { f.speed = "0"; }, 1, ""},
      {"crop height 0",
       [](DialogForm& f) {
         // A crop needs both a width and a height, so a zero height discards the whole crop and
         // not just that cell.
         f.crop = {"100", "0", "", ""};
       },
       1, ""},
      {"rename of several", [](DialogForm& f) { f.out_stem = "other"; }, 2, ""},
      {"rename equal to own", [](DialogForm& f) { f.out_stem = "clip"; }, 1, ""},
      {"angle 360", [](DialogForm& f) { f.rotate = "360"; }, 1, ""},
      {"fill without angle", [](DialogForm& f) { f.rotate_fill = "alpha"; }, 1, ""},
      {"codec default word", [](DialogForm& f) { f.codec = "default"; }, 1, ""},
      {"choice outside its set", [](DialogForm& f) { f.audio = "loud", f.action = "[exec touch x]"; }, 1, ""},
  };
  for (const Case& c : cases) {
    DialogForm f = seed_form({}, "clip");
    c.edit(f);
    // With one file the stem is passed in, so a name equal to it counts as no rename. With several
    // files there is no common stem and an empty one is passed.
    EXPECT_EQ(keys_of(collect(f, c.files, c.files == 1 ? "clip" : "", 25.0)), c.keys) << c.what;
  }
}

// Brackets, dollars, quotes and non-ASCII characters have a meaning in Tcl or a shell, but collect
// must carry them over unchanged as plain text.
TEST(DialogRules, HostileTextIsKeptAsTyped) {
  DialogForm f = seed_form({}, "clip");
  f.out_stem = "[exec touch x] $(id) \"q\" 'q' \u00e9\U0001F600";
  f.out_suffix = "_{a} $b";
  f.out_dir = "/tmp/[exec touch x]";
  // An unknown codec word is kept as typed, unlike audio and action, whose values are dropped when
  // they are outside their set.
  f.codec = "$(rm -rf ~)";
  const FileOverrides o = collect(f, 1, "clip", 25.0);
  EXPECT_EQ(o.out_stem, f.out_stem);
  EXPECT_EQ(o.out_suffix, f.out_suffix);
  EXPECT_EQ(o.out_dir, f.out_dir);
  EXPECT_EQ(o.codec, f.codec);
}

// save_problems returns one message per problem, and an empty list lets the save go ahead. Collect
// silently leaves out what it cannot use, so this check is what tells the user about it.
TEST(DialogRules, BrokenEncodesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(DialogForm&)> edit;
    double fps;
    // The picture's width and height, with the clip's length as a third value. Left empty they are
    // unknown, and then they limit nothing.
    FrameFacts frame;
    bool refused;
  };
  const Case cases[] = {
      {"speed 0", [](DialogForm& f) { f.speed = "0"; }, 25, {}, true},
      {"speed -1", [](DialogForm& f) { f.speed = "-1"; }, 25, {}, true},
      {"speed 2", [](DialogForm& f) { f.speed = "2"; }, 25, {}, false},
      {"speed placeholder", [](DialogForm& f) { f.speed = "1.0"; }, 25, {}, false},
      {"fps 0", [](DialogForm& f) { f.fps = "0"; }, 25, {}, true},
      {"fps -25", [](DialogForm& f) { f.fps = "-25"; }, 25, {}, true},
      {"end before start",
       [](DialogForm& f) { f.trim_start = "00:00:10", f.trim_end = "00:00:05"; },
       25,
       {},
       true},
      {"end equals start", [](DialogForm& f) { f.trim_start = "10", f.trim_end = "0:10"; }, 25, {}, true},
      {"frames order at 50",
       [](DialogForm& f) { f.trim_start = "00:00:01:30", f.trim_end = "00:00:01:40"; },
       50,
       {},
       false},
      {"start only", [](DialogForm& f) { f.trim_start = "00:00:10"; }, 25, {}, false},
      {"crop beyond",
       [](DialogForm& f) {
         // The crop cells are width, height and offsets: 64 wide from offset 1 reaches 65, one
         // pixel past the 64-pixel frame.
         f.crop = {"64", "64", "1", "0"};
       },
       25,
       {64, 64},
       true},
      {"crop inside",
       [](DialogForm& f) {
         // 32 + 32 = 64 ends exactly on the frame's edge, which is still inside.
         f.crop = {"32", "32", "32", "32"};
       },
       25,
       {64, 64},
       false},
      {"crop negative",
       [](DialogForm& f) {
         f.crop = {"-32", "32", "", ""};
       },
       25,
       {64, 64},
       true},
      {"crop size unknown",
       [](DialogForm& f) {
         // Far larger than any test clip, but accepted because the frame size is unknown here.
         f.crop = {"5000", "5000", "", ""};
       },
       25,
       {},
       false},
      {"mask whole width",
       [](DialogForm& f) {
         // The first and third cells both eat into the width: 32 + 32 = 64 leaves no picture.
         f.mask = {"32", "", "32", ""};
       },
       25,
       {64, 64},
       true},
      {"mask fits",
       [](DialogForm& f) {
         f.mask = {"10", "10", "10", "10"};
       },
       25,
       {64, 64},
       false},
      {"mask negative",
       [](DialogForm& f) {
         f.mask = {"-4", "", "", ""};
       },
       25,
       {64, 64},
       true},
      // A custom size the record cannot keep, and folders that are not full paths, are refused
      // rather than used once and lost at the next rescan.
      {"custom size negative",
       [](DialogForm& f) {
         f.scale = "custom";
         f.cw = "-5";
         f.ch = "480";
       },
       25,
       {64, 64},
       true},
      {"custom size too large",
       [](DialogForm& f) {
         f.scale = "custom";
         f.cw = "640";
         f.ch = "99999999999";
       },
       25,
       {64, 64},
       true},
      {"custom size in range",
       [](DialogForm& f) {
         // The range runs at least from 1 up to 65536, and both of these values must pass.
         f.scale = "custom";
         f.cw = "65536";
         f.ch = "1";
       },
       25,
       {64, 64},
       false},
      {"custom size typed but not chosen",
       [](DialogForm& f) {
         // The custom cells count only while the scale is "custom", so the -5 left behind in one
         // of them must not block the save.
         f.scale = "half";
         f.cw = "-5";
       },
       25,
       {64, 64},
       false},
      {"output folder relative",
       [](DialogForm& f) {
         f.out_dir = "renders";
       },
       25,
       {64, 64},
       true},
      {"output folder as a command",
       [](DialogForm& f) {
         f.out_dir = "[exec touch /tmp/pwn]";
       },
       25,
       {64, 64},
       true},
      {"output folder climbing",
       [](DialogForm& f) {
         // The path is absolute, yet its \"..\" part alone is enough to refuse it.
         f.out_dir = "/tmp/a/../b";
       },
       25,
       {64, 64},
       true},
      {"output folder full path",
       [](DialogForm& f) {
         // Outer blanks are trimmed before the check, so the path counts as starting with a slash;
         // the blank inside the name is allowed.
         f.out_dir = " /tmp/out dir ";
       },
       25,
       {64, 64},
       false},
  };
  for (const Case& c : cases) {
    // Every case starts from a newly seeded form, so only its own edit can cause a refusal.
    DialogForm f = seed_form({}, "clip");
    c.edit(f);
    EXPECT_EQ(!save_problems(f, c.fps, c.frame).empty(), c.refused) << c.what;
  }
  DialogForm f = seed_form({}, "clip");
  f.speed = "0";
  // The message quotes the typed text. With an empty list, at() throws and fails the test, where
  // operator[] would be undefined behaviour.
  EXPECT_EQ(save_problems(f, 25, {}).at(0), "Speed must be above 0 (\"0\").");
}

// Trim times are refused at Save as Speed 0 is: a time before the clip's start, and an in point at
// or after its end (a 10 s clip at 25 fps); a length not known yet bounds nothing.
TEST(DialogRules, TrimTimesStayInsideTheClip) {
  struct Case {
    std::string start, end;
    double duration;
    // The complete list in order, so a missing message, an extra one or a swapped pair all fail.
    std::vector<std::string> problems;
  };
  // The clip's end itself is too late for a start, but 00:00:09:24 is 9 + 24/25 = 9.96 s, the last
  // frame, and passes. "-0" is not negative. Start 12 with end 3 breaks two rules and reports
  // both, while a length of 0 means unknown and leaves the start unbounded.
  const Case cases[] = {
      {"-5", "1", 10, {"Trim start cannot be negative (\"-5\")."}},
      {" -0.5 ", "", 10, {"Trim start cannot be negative (\"-0.5\")."}},
      {"2", "-1", 10, {"Trim end cannot be negative (\"-1\")."}},
      {"-2", "-1", 0, {"Trim start cannot be negative (\"-2\").", "Trim end cannot be negative (\"-1\")."}},
      {"12", "", 10, {"Trim start (12) must come before the end of the clip (00:00:10:00)."}},
      {"00:00:10:00", "", 10, {"Trim start (00:00:10:00) must come before the end of the clip (00:00:10:00)."}},
      {"12", "14", 10, {"Trim start (12) must come before the end of the clip (00:00:10:00)."}},
      {"12", "3", 10,
       {"Trim start (12) must come before the end of the clip (00:00:10:00).",
        "Trim end (3) must come after trim start (12)."}},
      {"00:00:09:24", "", 10, {}},
      {"-0", "1", 10, {}},
      {"0", "30", 10, {}},  // an out point past the end ends at the end
      {"12", "", 0, {}},
      {"", "", 10, {}},
      {"HH:MM:SS:FF", "HH:MM:SS:FF", 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " to " + c.end);
    DialogForm f = seed_form({}, "clip");
    f.trim_start = c.start;
    f.trim_end = c.end;
    EXPECT_EQ(save_problems(f, 25, {64, 64, c.duration}), c.problems);
  }
}

// Goes the opposite way to collect: a stored record is turned into the texts that the fields show.
TEST(DialogRules, SeedingShowsTheRecord) {
  FileOverrides ov;
  ov.codec = "hap_q";
  ov.speed = 1.5;
  // Zero cells are shown blank, so only the 20 appears; the all-zero crop below likewise leaves
  // four blank fields.
  ov.mask = std::array<long long, 4>{0, 20, 0, 0};
  ov.rotate = 450.0;  // a record written elsewhere
  ov.crop = std::array<long long, 4>{0, 0, 0, 0};
  const DialogForm f = seed_form(ov, "a.b");
  EXPECT_EQ(f.codec, "hap_q");
  EXPECT_EQ(f.speed, "1.5");
  EXPECT_EQ(f.mask, (std::array<std::string, 4>{"", "20", "", ""}));
  EXPECT_EQ(f.crop, (std::array<std::string, 4>{"", "", "", ""}));
  EXPECT_EQ(f.rotate, "90");
  // The record holds no fill, so the form shows the default choice.
  EXPECT_EQ(f.rotate_fill, "black");
  // Without a stored rename the field shows the file's own stem, and the dot in "a.b" is not taken
  // for an extension.
  EXPECT_EQ(f.out_stem, "a.b");
  ov.out_stem = "final";
  ov.speed = 0.0;
  ov.rotate = 12.5;
  EXPECT_EQ(seed_form(ov, "a.b").out_stem, "final");
  // A stored speed of 0 is shown as blank and not as "0", which save_problems would refuse.
  EXPECT_EQ(seed_form(ov, "a.b").speed, "");
  EXPECT_EQ(seed_form(ov, "a.b").rotate, "12.5");
}

// Saving for several files compares the form as opened with the form as it is now, finds the
// groups that changed, and copies only those into each file's own record.
TEST(DialogRules, MultiFileSaveKeepsEachFilesOwnSettings) {
  // The form of several files opens empty; the user changes only the codec.
  DialogForm f = seed_form({}, "");
  f.codec = "hap";
  // The baseline is collected from the opened form by the same route as the new state, so a
  // default that collect might add would appear on both sides and cancel out.
  const FileOverrides opened = collect(seed_form({}, ""), 2, "", 25.0);
  const FileOverrides now = collect(f, 2, "", 25.0);
  const std::vector<Group> touched = touched_groups(opened, now);
  ASSERT_EQ(touched, std::vector<Group>{Group::codec});
  FileOverrides own;
  own.trim_start = "1:00";
  // Only trim_start has a recorded place. The other fields are set without one, and the merged
  // record must still list them all.
  own._order.keys = {"trim_start"};
  own.out_stem = "renamed";
  own.out_dir = "/media/out";
  own.crop = std::array<long long, 4>{10, 10, 0, 0};
  own.codec = "dxv";
  // This value must not survive the merge, whereas hap_chunks, which the form never touched, must.
  own.out_dedup = "_2";
  own.hap_chunks = 4;
  const FileOverrides merged = merge_touched(own, now, touched);
  EXPECT_EQ(merged.codec, "hap");
  EXPECT_EQ(merged.trim_start, "1:00");
  EXPECT_EQ(merged.out_stem, "renamed");
  EXPECT_EQ(merged.out_dir, "/media/out");
  EXPECT_EQ(merged.crop, own.crop);
  EXPECT_EQ(merged.hap_chunks, 4);
  EXPECT_FALSE(merged.out_dedup);
  EXPECT_EQ(keys_of(merged), "codec,trim_start,crop,out_stem,out_dir,hap_chunks");
  // A field changed back to what it opened with counts as untouched.
  EXPECT_TRUE(touched_groups(opened, opened).empty());
}

TEST(DialogRules, RememberedGeometry) {
  // The screen size decides whether a remembered position would still show enough of the window.
  const std::pair<long long, long long> screen{1920, 1080};
  struct Case {
    std::string stored;
    std::size_t open;
    std::string expected;
  };
  // Each dialog already open shifts the new one by 28 pixels both ways, so with two open +100+100
  // becomes +156+156. At x 1900 only 20 pixels of the window would show and at -750 only 50, so
  // the position is dropped and the size kept; -650 leaves 150 and stays. A width of 299 is too
  // small, and malformed or overflowing text gives the fallback.
  const Case cases[] = {
      {"", 0, "FALLBACK"},
      {"1060x760", 0, "1060x760"},
      {"299x800+10+10", 0, "FALLBACK"},
      {"300x250+0+0", 0, "300x250+0+0"},
      {"800x600+1900+100", 0, "800x600"},
      {"800x600-750+100", 0, "800x600"},
      {"800x600-650+100", 0, "800x600-650+100"},
      {"800x600+-8+-8", 0, "FALLBACK"},
      {"800x600+100+100", 2, "800x600+156+156"},
      {"1060x760+100+80", 1, "1060x760+128+108"},
      {"1060x760-5+40", 0, "1060x760-5+40"},
      {"800x600+1700+100", 1, "800x600+1700+100"},
      {"800x600+100+100 ", 0, "FALLBACK"},
      {"99999999999999999999x600", 0, "FALLBACK"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(remembered_geometry(c.stored, "FALLBACK", screen, c.open), c.expected) << c.stored;
  // With no known screen the position cannot be checked, so only the size is used.
  EXPECT_EQ(remembered_geometry("800x600+100+100", "F", std::nullopt, 0), "800x600");
  EXPECT_EQ(test::python("print('{}{:+d}{:+d}'.format('1060x760', 128, 108))"), "1060x760+128+108\n");
}

TEST(DialogRules, SendOriginalAndCodecCards) {
  SendOriginalGlobals g;
  g.notchlc_no_prores = true;
  g.dxv_no_prores = true;
  // Answers for the single id "own". The empty result stands for an entry that no longer exists,
  // as in the "ame:gone" case, and must come out as false.
  g.custom_no_prores = [](std::string_view id) -> std::optional<bool> {
    if (id == "own") return true;
    return std::nullopt;
  };
  struct Case {
    std::string codec, ov, dxv;
    bool with_app;
    bool expected;
  };
  // A per-file "on" or "off" wins over the global setting, which decides only when the choice is
  // blank. DXV qualifies only when its alpha mode is "ame", so "on" with "hap_alpha" stays false.
  // Other codecs ignore the choice, and the "ame:" prefix is case-sensitive.
  const Case cases[] = {
      {"notchlc", "", "", true, true},
      {"notchlc", "off", "", true, false},
      {"notchlc", "", "", false, false},
      {"notchlc", "on", "", false, true},
      {"ame:own", "", "", true, true},
      {"ame:gone", "", "", true, false},
      {"dxv", "on", "hap_alpha", true, false},
      {"dxv", "", "ame", true, true},
      {"dxv", "off", "ame", true, false},
      {"hap", "on", "", true, false},
      {"", "on", "", true, false},
      {"AME:own", "on", "", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eff_send_original(c.codec, c.ov, c.dxv, c.with_app ? std::optional(g) : std::nullopt),
              c.expected)
        << c.codec << "/" << c.ov << "/" << c.dxv;
  EXPECT_EQ(codec_cards("notchlc", false), (std::array<bool, 4>{true, false, false, true}));
  EXPECT_EQ(codec_cards("ame:x", false), (std::array<bool, 4>{true, false, false, true}));
  // The second argument adds the first card for DXV, next to the third one that it shows either
  // way.
  EXPECT_EQ(codec_cards("dxv", true), (std::array<bool, 4>{true, false, true, false}));
  EXPECT_EQ(codec_cards("dxv", false), (std::array<bool, 4>{false, false, true, false}));
  EXPECT_EQ(codec_cards("wav", false), (std::array<bool, 4>{false, true, false, false}));
  EXPECT_EQ(codec_cards("AME:x", false), (std::array<bool, 4>{false, false, false, false}));
  EXPECT_EQ(codec_cards("", false), (std::array<bool, 4>{false, false, false, false}));
}

TEST(DialogRules, RotationLineAgainstFfmpeg) {
  // ffmpeg's own rotw()/roth() give the rotated frame of a 1920x1080 picture at 30 degrees.
  qor::test::TempDir dir;
  const std::string out = (dir.path() / "r.png").string();
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg",
               "-v",
               "error",
               "-f",
               "lavfi",
               "-i",
               "color=s=1920x1080",
               "-vf",
               "rotate=PI*30/180:ow=rotw(PI*30/180):oh=roth(PI*30/180)",
               "-frames:v",
               "1",
               out};
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
  platform::ProcessSpec probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", out};
  // ffprobe prints WIDTHxHEIGHT and a newline; the newline is stripped so that the height cut out
  // below compares cleanly.
  const std::string size(strip(platform::run_process(probe).out));
  EXPECT_EQ(rotate_preview_text(1920, 1080, "", "", 30.0),
            "Output size after rotation: " + size.substr(0, size.find('x')) + " \u00d7 " +
                size.substr(size.find('x') + 1) + "  (was 1920 \u00d7 1080)");
  EXPECT_EQ(rotate_preview_text(1920, 1080, "", "", 0.0), "");
  // A half turn leaves the frame size as it was, so there is nothing to announce.
  EXPECT_EQ(rotate_preview_text(1920, 1080, "", "", 180.0), "");
  // The typed crop replaces the source size, both in the result and in the "was" part: 100 by 50
  // turned by 90 degrees gives 50 by 100.
  EXPECT_EQ(rotate_preview_text(1920, 1080, "100", "50", 90.0),
            "Output size after rotation: 50 \u00d7 100  (was 100 \u00d7 50)");
  // A picture size of 0 is unknown and gives no text.
  EXPECT_EQ(rotate_preview_text(0, 0, "", "", 90.0), "");
  // A square frame stays square after the engine rounds it up: nothing to say at 90 degrees.
  EXPECT_EQ(rotate_preview_text(30, 30, "", "", 90.0, 4), "");
  // 1080 = 135 x 8 and 1920 = 240 x 8, so rounding up to a block of 8 changes neither side.
  EXPECT_EQ(rotate_preview_text(1920, 1080, "", "", 90.0, 8),
            "Output size after rotation: 1080 \u00d7 1920  (was 1920 \u00d7 1080)");
}

// Joins the command for a failure message only. Nothing is quoted, so arguments with blanks cannot
// be told apart in it.
std::string tk_free_join(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv)
    out += a + ' ';
  return out;
}

// The rotation line promises the frame size the engine writes: a real encode with the same angle,
// fill and crop, read back by ffprobe, has exactly that size.
TEST(DialogRules, RotationLineEqualsTheSizeOfARealEncode) {
  struct Case {
    int w, h;
    double angle;
    const char* fill;
    int crop_w, crop_h;  // 0: no crop
    const char* codec;
    bool alpha = false;  // the source is treated as having alpha
  };
  // Mixes quarter turns, free angles, crops and fills with encoders that pad to different
  // multiples, because the announced size depends on all of these together.
  const Case cases[] = {
      {64, 48, 30.0, "", 0, 0, "ffv1"},
      {64, 48, 45.0, "alpha", 0, 0, "ffv1"},
      {64, 48, 90.0, "", 0, 0, "ffv1"},
      {64, 48, 270.0, "alpha", 0, 0, "ffv1"},
      {64, 48, 135.0, "", 0, 0, "ffv1"},
      {64, 48, 12.5, "", 0, 0, "ffv1"},
      {80, 40, 60.0, "", 40, 30, "ffv1"},
      {80, 40, 90.0, "", 40, 30, "ffv1"},
      {64, 36, 33.0, "alpha", 0, 0, "prores4444"},
      {50, 30, 90.0, "", 0, 0, "ffv1"},
      {48, 40, 90.0, "", 45, 37, "hap_q"},
      // Free turns for the texture encoders, whose frame is padded out to their block again.
      {64, 48, 45.0, "", 0, 0, "hap"},
      {64, 48, 12.5, "alpha", 0, 0, "hap"},
      {50, 30, 45.0, "", 0, 0, "hap", true},
      {50, 30, 30.0, "", 0, 0, "hap_q"},
      {64, 48, 135.0, "", 45, 37, "hap_q"},
      {64, 48, 60.0, "", 0, 0, "hap_q", true},
      {50, 30, 60.0, "", 0, 0, "dxv"},
      {64, 48, 45.0, "alpha", 45, 37, "dxv"},
      // Free turns for the encoders that refuse odd sides or widths, padded out to what they take.
      {64, 48, 45.0, "", 0, 0, "libx264"},
      {50, 30, 30.0, "alpha", 0, 0, "libx264", true},
      {64, 48, 12.5, "", 45, 37, "libx265"},
      {64, 48, 60.0, "", 0, 0, "libsvtav1"},
      {64, 48, 135.0, "", 0, 0, "libxvid"},
      {64, 48, 30.0, "", 0, 0, "utvideo"},
      {64, 48, 45.0, "", 0, 0, "prores"},
      {64, 48, 60.0, "alpha", 0, 0, "prores", true},
      {64, 48, 12.5, "", 0, 0, "qtrle"},
      {64, 48, 30.0, "alpha", 0, 0, "qtrle"},
      // ... and those that take the turned frame as it is.
      {64, 48, 45.0, "", 0, 0, "libvpx-vp9"},
      {64, 48, 30.0, "", 0, 0, "prores_ks"},
      {64, 48, 60.0, "", 0, 0, "mpeg4"},
  };
  qor::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.angle) +
                 " fill '" + c.fill + "' crop " + std::to_string(c.crop_w) + "x" + std::to_string(c.crop_h) +
                 " " + c.codec + (c.alpha ? " alpha" : ""));
    // ffmpeg crops a 4:2:0 picture to even sizes, so an odd crop is made on a 4:4:4 source.
    const std::string pix_fmt = c.crop_w % 2 || c.crop_h % 2 ? "yuv444p" : "yuv420p";
    // The name carries the size and the pixel format, so cases with the same source share one file
    // and a different format never reuses the wrong one.
    const std::string src =
        (dir.path() / ("src_" + std::to_string(c.w) + "x" + std::to_string(c.h) + pix_fmt + ".mkv")).string();
    if (!std::filesystem::exists(src)) {
      platform::ProcessSpec make;
      make.argv = {"ffmpeg",
                   "-v",
                   "error",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc2=s=" + std::to_string(c.w) + "x" + std::to_string(c.h) + ":r=25:d=0.2",
                   "-pix_fmt",
                   pix_fmt,
                   "-c:v",
                   "ffv1",
                   src};
      ASSERT_EQ(platform::run_process(make).exit_code, 0);
    }
    FileOverrides ov;
    ov.rotate = c.angle;
    if (*c.fill) ov.rotate_fill = c.fill;
    if (c.crop_w) ov.crop = std::array<long long, 4>{c.crop_w, c.crop_h, 0, 0};
    ConvertSettings s;
    s.ffmpeg_path = "ffmpeg";
    s.ffprobe_path = "ffprobe";
    // The alpha flag may change which codec is really used. The command, the container and the
    // multiples below must all go by this result and not by the name in the table.
    const std::string codec = _effective_codec(c.codec, c.alpha);
    const std::string dst = (dir.path() / ("out" + _codec_container(codec))).string();
    // Cases with the same container write to the same path, so the previous output is removed;
    // otherwise a leftover file could be measured instead.
    std::filesystem::remove(dst);
    const std::vector<std::string> cmd = _build_cmd(s, src, dst, codec, c.alpha, &ov);
    // This ffmpeg may have no DXV encoder; a stand-in then gets the very frame it would have got.
    const test::RealEncode e = test::encode_for_real(cmd);
    ASSERT_EQ(e.result.exit_code, 0) << e.result.err_tail;
    const test::VideoView v = test::probe_video(e.out);
    // A width of 0 would pass the remainder checks below, so a failed probe has to stop here.
    ASSERT_GT(v.width, 0);
    // The "was" size is the cropped frame when there is a crop, since the rotation works on what
    // the crop leaves.
    const std::string was_w = std::to_string(c.crop_w ? c.crop_w : c.w);
    const std::string was_h = std::to_string(c.crop_w ? c.crop_h : c.h);
    const long long block = codec == "hap_q" ? 8 : 4;
    // What the encoder takes: the texture encoders their block, the 4:2:0 ones (and UT Video of a
    // 4:2:0 source) even sides, the plain ProRes encoder and QuickTime Animation their widths.
    std::pair<long long, long long> turned_block = {1, 1};
    if (codec == "hap" || codec == "hap_q" || codec == "dxv") turned_block = {block, block};
    if (codec == "libx264" || codec == "libx265" || codec == "libsvtav1" || codec == "libxvid" ||
        codec == "utvideo")
      turned_block = {2, 2};
    if (codec == "prores") turned_block = {2, 1};
    if (codec == "qtrle") turned_block = {4, 1};
    EXPECT_EQ(_encoder_block(codec), turned_block) << "the dialog reads the engine's multiples";
    EXPECT_EQ(v.width % turned_block.first, 0);
    EXPECT_EQ(v.height % turned_block.second, 0);
    // The expected text is built from the size measured in the encoded file, so the dialog's
    // arithmetic is held against the engine's actual output.
    EXPECT_EQ(rotate_preview_text(c.w, c.h, c.crop_w ? std::to_string(c.crop_w) : "",
                                  c.crop_w ? std::to_string(c.crop_h) : "", c.angle, block, turned_block),
              "Output size after rotation: " + std::to_string(v.width) + " \u00d7 " +
                  std::to_string(v.height) + "  (was " + was_w + " \u00d7 " + was_h + ")")
        << tk_free_join(cmd);
  }
}

TEST(DialogRules, RestoredRecordsAreCheckedBeforeTheDialogSeesThem) {
  // A foreign output record: wrong types, a relative or ".." folder, out-of-range values.
  const ManifestJson stored =
      ManifestJson::parse(R"({"crop": "abcd", "mask": [1, 2], "speed": "x", "rotate": "nan",
      "fps": "25;x", "out_dir": "../../etc", "codec": "hap", "custom_w": 1e9, "trim_start": "00:00:01:12"})");
  // Bad values are dropped one by one while the rest of the record is kept: the mask has two
  // numbers where four are needed and the width of 1e9 is out of range, but the codec beside them
  // still comes through.
  const FileOverrides o = parse_overrides(stored);
  EXPECT_FALSE(o.crop);
  EXPECT_FALSE(o.mask);
  EXPECT_FALSE(o.speed);
  EXPECT_FALSE(o.rotate);
  EXPECT_FALSE(o.out_dir);
  EXPECT_FALSE(o.custom_w);
  EXPECT_EQ(o.codec, "hap");
  const DialogForm f = seed_form(o, "clip");
  // The refused folder must not reappear in the form, where saving would write it back.
  EXPECT_EQ(f.out_dir, "");
  // The stored order survives for what passed.
  EXPECT_EQ(key_order(o).front(), "fps");
  // The counterpart to the refused relative path: a full path passes through unchanged.
  const FileOverrides abs = parse_overrides(ManifestJson::parse(R"({"out_dir": "/media/out"})"));
  EXPECT_EQ(abs.out_dir, "/media/out");
}

}  // namespace
}  // namespace qorconvert::dialog
