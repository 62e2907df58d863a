// The preview's rules without a window: the player's filter chain (checked by ffmpeg, which must
// accept every chain; dialog_player_test checks that libmpv takes it as its video filter), the
// texture cap, and the info line of the dialog's own probe, computed again by python3 from ffprobe's
// JSON of real clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "qorconvert/file_dialog/dialog_rules.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/tests/test_support.h"
#include "text/strings.h"

namespace qorconvert::dialog {
namespace {

// The default 1920x1080 is a known size well under the 8192 cap, so a case built on it shows only
// the filters its own fields ask for. Pass a size only where the cap or the shape matters.
PreviewGeometry geo(std::pair<long long, long long> size = {1920, 1080}) {
  PreviewGeometry g;
  g.src_size = size;
  return g;
}

// The single quotes keep the commas inside min() from being read as filter separators. min() stops
// the scale from enlarging a small picture, and "decrease" keeps its shape when only one side is
// over 8192.
const std::string CAP =
    "scale=w='min(iw,8192)':h='min(ih,8192)':force_original_aspect_ratio=decrease:flags=fast_bilinear";

// The chain is compared as exact text, so a change in number format, filter order or an option's
// spelling fails here even when ffmpeg would treat both chains alike.
TEST(PreviewRules, FilterChainCases) {
  struct Case {
    const char* name;
    PreviewGeometry g;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing", geo(), ""});
  // A size of 0x0 counts as unknown. The picture might then be too large for a texture, so the cap
  // goes in although nothing else is asked for.
  cases.push_back({"size not probed", geo({0, 0}), CAP});
  {
    PreviewGeometry g = geo();
    // A crop needs both width and height: with the width alone no crop filter appears. Once both
    // are there, a missing x or y counts as 0, as the next case shows for y.
    g.crop_w = "800";
    cases.push_back({"crop width alone", g, ""});
    g.crop_h = "600";
    g.crop_x = "100";
    cases.push_back({"empty y", g, "crop=800:600:100:0"});
  }
  {
    PreviewGeometry g = geo();
    // The mask's order is left, top, right, bottom. " 40 " is trimmed and gives a left bar of 40;
    // "12.5" is no whole number, "abc" no number and "" empty, so those three sides draw nothing.
    g.mask = {" 40 ", "12.5", "abc", ""};
    cases.push_back({"mask reads", g, "drawbox=x=0:y=0:w=40:h=ih:color=black:t=fill"});
    g.mask = {"", "", "40", "40"};
    cases.push_back({"right and bottom", g,
                     "drawbox=x=iw-40:y=0:w=40:h=ih:color=black:t=fill,"
                     "drawbox=x=0:y=ih-40:w=iw:h=40:color=black:t=fill"});
    g.mask = {"", "30", "", ""};
    cases.push_back({"top", g, "drawbox=x=0:y=0:w=iw:h=30:color=black:t=fill"});
  }
  {
    PreviewGeometry g = geo();
    // Fixes the order: crop, mask, flips, turn. The bars are drawn after the crop, so iw and ih in
    // drawbox mean the cropped picture, and before the flips and the turn, so a left bar moves
    // along with the picture.
    g.crop_w = "800", g.crop_h = "600", g.mask[0] = "10", g.hflip = g.vflip = true, g.rotate = "90";
    cases.push_back(
        {"all in order", g,
         "crop=800:600:0:0,drawbox=x=0:y=0:w=10:h=ih:color=black:t=fill,hflip,vflip,transpose=1"});
  }
  // The limit is inclusive and holds for each side on its own: 8192 passes, while 8193x100 is
  // capped though its area is small.
  cases.push_back({"8192 fits", geo({8192, 4320}), ""});
  cases.push_back({"8193 capped", geo({8193, 100}), CAP});
  {
    // What counts is the box after the tilt. Each side is only 6000, but at 45 degrees the box is
    // 6000 * (cos 45 + sin 45), about 8485 wide, which is over 8192. The cap therefore stands
    // after the rotate filter.
    PreviewGeometry g = geo({6000, 6000});
    g.rotate = "45";
    cases.push_back(
        {"tilted box over the limit", g,
         "rotate=PI*45.000000/180:ow=rotw(PI*45.000000/180):oh=roth(PI*45.000000/180):c=black," + CAP});
    // The size is measured after the crop: the source is 9000 wide, but only 4000 of it reaches
    // the texture, so no cap is added.
    PreviewGeometry c = geo({9000, 1000});
    c.crop_w = "4000", c.crop_h = "1000";
    cases.push_back({"crop size counts", c, "crop=4000:1000:0:0"});
  }
  // Angles are brought into one turn first: -90 is 270, one counter-clockwise transpose, and 450
  // is 90. A half turn is written as two quarter turns, and text that is no number means no turn.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"-90", "transpose=2"}, {"450", "transpose=1"}, {"180", "transpose=1,transpose=1"}, {"abc", ""}}) {
    PreviewGeometry g = geo();
    g.rotate = text;
    cases.push_back({"angle", g, want});
  }
  {
    // A tilt opens corners outside the picture. With alpha in play, the frame is turned into rgba
    // before the rotate, and the corners get c=none in place of black.
    PreviewGeometry g = geo();
    g.rotate = "45";
    g.src_has_alpha = true;
    cases.push_back(
        {"alpha source", g,
         "format=rgba,rotate=PI*45.000000/180:ow=rotw(PI*45.000000/180):oh=roth(PI*45.000000/180):c=none"});
    // Asking for an alpha fill gives the same chain as a source with alpha, so either one is
    // enough.
    g.src_has_alpha = false;
    g.rotate_fill = "alpha";
    cases.push_back(
        {"alpha fill", g,
         "format=rgba,rotate=PI*45.000000/180:ow=rotw(PI*45.000000/180):oh=roth(PI*45.000000/180):c=none"});
    g.rotate_fill = "";
    cases.push_back({"empty fill is black", g,
                     "rotate=PI*45.000000/180:ow=rotw(PI*45.000000/180):oh=roth(PI*45.000000/180):c=black"});
  }
  {
    // Here src_size is left at its default, unlike in geo(). The alpha flag then has no effect, so
    // the corners stay black, and the cap is added as for any unknown size.
    PreviewGeometry none;
    none.src_has_alpha = true;
    none.rotate = "45";
    cases.push_back(
        {"no file: no alpha, cap", none,
         "rotate=PI*45.000000/180:ow=rotw(PI*45.000000/180):oh=roth(PI*45.000000/180):c=black," + CAP});
  }
  {
    // A source stored on its side is stood upright before anything else, so the crop takes the
    // upright picture's coordinates; the frame's own mark of its turn goes with it, so the player
    // does not turn it again.
    const std::string unmark = ",sidedata=mode=delete:type=DISPLAYMATRIX";
    // The crop proves the order: 1500 rows fit the upright 1080x1920 picture, but not a frame
    // stored as 1920x1080. The empty x reads as 0.
    PreviewGeometry g = geo({1080, 1920});
    g.upright_turn = 90;
    g.crop_w = "1000", g.crop_h = "1500", g.crop_y = "200";
    cases.push_back({"upright first", g, "transpose=clock" + unmark + ",crop=1000:1500:0:200"});
    g.upright_turn = 270;
    // With the width cleared, the height and y still set are ignored, so the crop drops out and
    // only the upright turn and the flip remain.
    g.crop_w = "";
    g.hflip = true;
    cases.push_back({"counter-clockwise, then a flip", g, "transpose=cclock" + unmark + ",hflip"});
    PreviewGeometry h = geo();
    h.upright_turn = 180;
    cases.push_back({"half turn", h, "hflip,vflip" + unmark});
    // Unlike the user's own tilt, this rotate sets no ow or oh, so the frame keeps its stored size
    // and the corners are cut off.
    h.upright_turn = 315;
    cases.push_back({"an odd angle", h, "rotate=315*PI/180" + unmark});
    // A photo's mirrored orientations: the mirror comes first.
    PreviewGeometry m = geo();
    m.upright_mirrored = true;
    cases.push_back({"mirrored", m, "hflip" + unmark});
    m.upright_turn = 90;
    cases.push_back({"mirrored, a quarter turn", m, "hflip,transpose=clock" + unmark});
    // A mirror followed by a half turn is hflip,hflip,vflip; the two hflips cancel out, which
    // leaves a single vflip.
    m.upright_turn = 180;
    cases.push_back({"mirrored, a half turn", m, "vflip" + unmark});
  }
  for (const Case& c : cases)
    EXPECT_EQ(mpv_filters(c.g), c.want) << c.name;
  // With no size known the answer is to cap, the same choice the "size not probed" chain makes.
  EXPECT_TRUE(preview_needs_gpu_cap(std::nullopt, 0, 0, 0.0));
  // Whole numbers may have spaces around them and a sign. One too large for the type reads as 0;
  // it is not clipped to the largest value.
  EXPECT_EQ(read_iv(" -5 "), -5);
  EXPECT_EQ(read_iv("+7"), 7);
  EXPECT_EQ(read_iv("99999999999999999999"), 0);
}

// Every kind of chain, run by ffmpeg on a real picture: ffmpeg must take it and give a frame of the
// size the preview expects.
TEST(PreviewRules, FfmpegAcceptsEveryChain) {
  // Each chain here must be non-empty, because ",showinfo" is appended to it below and a leading
  // comma would not parse.
  std::vector<std::pair<PreviewGeometry, std::string>> cases;  // chain input, expected WxH
  PreviewGeometry g = geo({320, 240});
  // The crop leaves 200x100 and the quarter turn swaps the sides, hence 100x200. The bars and
  // flips do not change the size.
  g.crop_w = "200", g.crop_h = "100", g.crop_x = "10", g.crop_y = "20";
  g.mask = {"5", "6", "7", "8"};
  g.hflip = g.vflip = true;
  g.rotate = "90";
  cases.push_back({g, "100x200"});
  PreviewGeometry t = geo({320, 240});
  t.rotate = "30";
  t.rotate_fill = "alpha";
  // An empty size skips the size check: for the 30 degree tilt only ffmpeg's acceptance is tested.
  cases.push_back({t, ""});
  // The unknown size brings in the scale filter. The real picture is 320x240, so min() leaves it
  // alone and the turn alone gives 240x320, which shows that the cap does not enlarge.
  PreviewGeometry cap = geo({0, 0});
  cap.rotate = "270";
  cases.push_back({cap, "240x320"});
  for (const auto& [in, size] : cases) {
    const std::string chain = mpv_filters(in);
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg",
                 "-v",
                 "info",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc2=s=320x240:d=0.04",
                 "-vf",
                 chain + ",showinfo",
                 "-frames:v",
                 "1",
                 "-f",
                 "null",
                 "-"};
    // showinfo reports the frame size on stderr at the info level, so the run uses "-v info" and
    // keeps all of stderr. Colour is forced off because escape codes could break up the " s:WxH "
    // text searched for below.
    spec.stderr_tail_bytes = SIZE_MAX;
    spec.env_set = {{"AV_LOG_FORCE_NOCOLOR", "1"}};
    const platform::ProcessResult r = platform::run_process(spec);
    ASSERT_EQ(r.exit_code, 0) << chain << "\n" << r.err_tail;
    if (!size.empty())
      EXPECT_NE(r.err_tail.find(" s:" + size + " "), std::string::npos) << chain << r.err_tail;
  }
}

// The info line of real clips against python3's reading of the same ffprobe JSON.
TEST(PreviewRules, InfoLineOfRealClips) {
  qor::test::TempDir dir;
  // args is what stands between "ffmpeg -v error" and the output path. alpha and audio are what
  // the probe must find, stated by hand as a check apart from the python3 reading.
  struct Clip {
    std::vector<std::string> args;
    const char* name;
    bool alpha;
    bool audio;
  };
  // The order matters: e.mkv is copied from d.webm, so d.webm must already have been made when the
  // loop reaches it.
  const std::vector<Clip> clips = {
      {{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30000/1001:d=0.5", "-f", "lavfi", "-i", "sine=r=44100:d=0.5",
        "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
       "a.mp4",
       false,
       true},
      {{"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4,format=yuva444p10le", "-c:v", "prores_ks",
        "-profile:v", "4444", "-vf", "setsar=16/15"},
       "b.mov",
       true,
       false},
      {{"-f", "lavfi", "-i", "sine=r=48000:d=0.3", "-c:a", "pcm_s24le"}, "c.wav", false, true},
      // Its alpha is in a tag: ffprobe names the pixels yuv420p.
      {{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=50:d=0.3,format=yuva420p", "-c:v", "libvpx-vp9"},
       "d.webm",
       true,
       false},
      // The same clip copied by ffmpeg, which writes the tag back as "ALPHA_MODE".
      {{"-i", (dir.path() / "d.webm").string(), "-c", "copy"}, "e.mkv", true, false},
  };
  for (const Clip& c : clips) {
    const std::string out = (dir.path() / c.name).string();
    platform::ProcessSpec make;
    make.argv = {"ffmpeg", "-v", "error"};
    make.argv.insert(make.argv.end(), c.args.begin(), c.args.end());
    make.argv.push_back(out);
    ASSERT_EQ(platform::run_process(make).exit_code, 0) << c.name;
    platform::ProcessSpec probe;
    probe.argv = {"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", out};
    const std::string json = platform::run_process(probe).out;
    const std::optional<ProbeSummary> s = probe_summary(json);
    ASSERT_TRUE(s) << c.name;
    // The duration is rounded to hundredths before it is split into hours, minutes and seconds. No
    // size part is computed here: the line shows one only from 1048576 bytes on, and these clips
    // are far smaller.
    const std::string want = test::python(
        "import json,sys\n"
        "d=json.loads(sys.argv[1]); ss=d.get('streams',[]); f=d.get('format',{})\n"
        "v=next((s for s in ss if s.get('codec_type')=='video'),None)\n"
        "a=next((s for s in ss if s.get('codec_type')=='audio'),None)\n"
        "p=[]\n"
        "if v:\n"
        "  n,q=v['r_frame_rate'].split('/'); r=float(n)/float(q)\n"
        "  rt=str(int(r)) if r==int(r) else '%.3f'%r\n"
        "  b=v.get('bits_per_raw_sample') or v.get('bits_per_coded_sample') or ''\n"
        "  sfx=' \\u00b7 %sbit'%b if b and str(b)!='0' else ''\n"
        "  p.append('Video: %s \\u00b7 %s\\u00d7%s \\u00b7 %s fps \\u00b7 "
        "%s%s'%(v['codec_name'].upper(),v['width'],"
        "v['height'],rt,v['pix_fmt'],sfx))\n"
        "  al=v['codec_name']=='prores_ks' or 'yuva' in v['pix_fmt'] or (v['codec_name'] in ('vp8','vp9') "
        "and {k.lower():x for k,x in v.get('tags',{}).items()}.get('alpha_mode')=='1')\n"
        "  p.append('Alpha: '+('YES  (\\u03b1)' if al else 'no'))\n"
        "cs=round(float(f['duration'])*100); w=cs//100\n"
        "p.append('Duration: %02d:%02d:%02d.%02d'%(w//3600,w//60%60,w%60,cs%100))\n"
        "p.append('Audio: %s \\u00b7 %s Hz \\u00b7 %s "
        "ch'%(a['codec_name'].upper(),a['sample_rate'],a['channels']) if a "
        "else 'Audio: none')\n"
        "print('  \\u00b7  '.join(p))\n",
        {json});
    // python's print ends its output with a newline, so one is added to the line before comparing.
    EXPECT_EQ(s->line + "\n", want) << c.name;
    EXPECT_EQ(s->has_audio, c.audio) << c.name;
    // A sound file has no video stream, so there is no shape to report and the aspect stays unset.
    if (std::string(c.name) == "c.wav") {
      EXPECT_FALSE(s->has_alpha);
      EXPECT_FALSE(s->aspect);
    } else {
      EXPECT_EQ(s->has_alpha, c.alpha) << c.name;
    }
    // The frame is 64x64, so its whole aspect comes from the 16/15 sample aspect. A probe that
    // used only width and height would give 1.
    if (std::string(c.name) == "b.mov") EXPECT_NEAR(*s->aspect, 16.0 / 15.0, 1e-9);
    if (std::string(c.name) == "a.mp4") EXPECT_NEAR(*s->aspect, 64.0 / 48.0, 1e-9);
  }
}

// The turn a display matrix asks for: ffprobe prints the matrix's rotation counter-clockwise, the
// old tag clockwise; the decoder turns the frame the other way round to stand it upright.
TEST(PreviewRules, UprightTurnOfADisplayMatrix) {
  // Each row is matrix, tag, wanted clockwise turn. A matrix of 90 gives 270, a tag of 90 gives
  // 90. When both exist the matrix wins, even at 0. 89.6 is rounded to 90, 450 wraps to 90, and
  // NAN counts as no turn.
  const std::tuple<std::optional<double>, std::optional<double>, int> cases[] = {
      {std::nullopt, std::nullopt, 0}, {90.0, std::nullopt, 270}, {-90.0, std::nullopt, 90},
      {180.0, std::nullopt, 180},      {-180.0, std::nullopt, 180}, {89.6, std::nullopt, 270},
      {450.0, std::nullopt, 270},      {0.0, 90.0, 0},             {std::nullopt, 90.0, 90},
      {std::nullopt, -90.0, 270},      {NAN, std::nullopt, 0},     {45.0, std::nullopt, 315},
  };
  for (const auto& [matrix, tag, want] : cases)
    EXPECT_EQ(upright_turn(matrix, tag), want) << matrix.value_or(-1) << " " << tag.value_or(-1);
  // Only quarter turns swap width and height; an odd angle such as 315 keeps them.
  for (int t : {90, 270}) EXPECT_TRUE(turn_swaps_sides(t));
  for (int t : {0, 180, 315}) EXPECT_FALSE(turn_swaps_sides(t));
}

// Clips stored on their side with a display matrix (ffmpeg's rotate tag, as phones record) and JPEG
// photos with an EXIF orientation (written by Pillow; mirrored ones too): the list's probe and the
// dialog's info line give the size ffmpeg writes them at, and the player's upright filter turns the
// stored frame as ffmpeg's own decoder does (their frames compared byte for byte).
TEST(PreviewRules, TurnedSourcesStandUprightAsTheDecoderStandsThem) {
  qor::test::TempDir dir;
  const std::string stored = (dir.path() / "stored.mp4").string(), picture = (dir.path() / "stored.png").string();
  platform::ProcessSpec run;
  // This spec is reused for the runs below with only argv replaced, so the timeout holds for each
  // of them.
  run.timeout = std::chrono::seconds(60);
  // 64x36 is deliberately not square: a missed quarter turn then shows in the size as well as in
  // the pixels.
  run.argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=0.2", "-c:v", "mpeg4", stored};
  ASSERT_EQ(platform::run_process(run).exit_code, 0);
  run.argv = {"ffmpeg", "-v", "error", "-i", stored, "-frames:v", "1", picture};
  ASSERT_EQ(platform::run_process(run).exit_code, 0);
  for (const char* tag : {"90", "180", "270", "45", "exif 2", "exif 5", "exif 6", "exif 7", "exif 8"}) {
    SCOPED_TRACE(std::string("rotate ") + tag);
    const std::string t(tag);
    const bool photo = t.starts_with("exif");
    std::string name = "r" + t;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string clip = (dir.path() / (name + (photo ? ".jpg" : ".mp4"))).string();
    if (photo) {
      // 0x0112 is the EXIF orientation tag, and substr(5) takes the digit after "exif ". Pillow
      // saves the pixels as they are, so only the tag says how the photo should stand.
      run.argv = {"/usr/bin/python3", "-c",
                  "import sys\nfrom PIL import Image\nex = Image.Exif(); ex[0x0112] = int(sys.argv[3])\n"
                  "Image.open(sys.argv[1]).save(sys.argv[2], quality=95, exif=ex)\n",
                  picture, clip, t.substr(5)};
    } else {
      // The stream is copied, not encoded again, so the clips hold the same stored pixels and
      // differ only in their turn.
      run.argv = {"ffmpeg", "-v", "error", "-y", "-i", stored, "-c", "copy", "-metadata:s:v:0",
                  std::string("rotate=") + tag, clip};
    }
    ASSERT_EQ(platform::run_process(run).exit_code, 0);
    // What ffmpeg writes: its first frame as a picture, and that picture's size by ffprobe.
    const std::string png = (dir.path() / (name + ".png")).string();
    // ffmpeg applies the turn by itself when it decodes, so this picture's size is the upright one
    // the probes must report.
    run.argv = {"ffmpeg", "-v", "error", "-y", "-i", clip, "-frames:v", "1", png};
    ASSERT_EQ(platform::run_process(run).exit_code, 0);
    run.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", png};
    const std::string written = std::string(text::strip(platform::run_process(run).out));
    const ProbeResult r = detect_alpha_and_codec(std::string("ffprobe"), clip);
    EXPECT_EQ(std::to_string(r.width) + "x" + std::to_string(r.height), written);
    // The decoder's upright frame and the stored frame through the player's filter.
    const auto frame = [&](std::vector<std::string> args) {
      // Raw rgb24 has no header or padding, so two frames are equal exactly when their bytes are.
      // The lambda overwrites run.argv, so any later use of run must set argv again.
      args.insert(args.begin(), {"ffmpeg", "-v", "error"});
      args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
      run.argv = args;
      return platform::run_process(run).out;
    };
    const std::string upright = frame({"-i", clip});
    // Without -noautorotate the decoder would already turn the frame and the player's filter would
    // turn it a second time. It is an input option, so it must stand before -i.
    std::vector<std::string> turned = {"-noautorotate", "-i", clip};
    if (const std::string f = upright_filter(r.rotation, r.mirrored); !f.empty())
      turned.insert(turned.end(), {"-vf", f});
    // Two failed runs would both give empty output and compare as equal, so the frame must be
    // non-empty first.
    ASSERT_FALSE(upright.empty());
    EXPECT_TRUE(frame(turned) == upright) << "turn " << r.rotation;
    // The dialog's probe of the same file.
    run.argv = {"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", clip};
    // A photo's turn is read from the file itself and handed to probe_summary; for a video 0 is
    // passed. Only the turn is needed, since a mirror changes neither size nor aspect.
    const std::optional<StillTurn> still = jpeg_orientation(clip);
    EXPECT_EQ(still.has_value(), photo);
    const std::optional<ProbeSummary> s = probe_summary(platform::run_process(run).out, still ? still->turn : 0);
    ASSERT_TRUE(s && s->aspect);
    // Splits the written size, for example "36x64" into 36 and 64, which gives an aspect of
    // 0.5625.
    const std::string x = written.substr(0, written.find('x')), y = written.substr(written.find('x') + 1);
    EXPECT_NE(s->line.find(" \u00b7 " + x + "\u00d7" + y + " \u00b7 "), std::string::npos) << s->line;
    EXPECT_NEAR(*s->aspect, std::stod(x) / std::stod(y), 1e-9);
  }
}

TEST(PreviewRules, InfoLineEdgeCases) {
  // Reads the result without checking it, so use it only for input that yields a summary; the two
  // that yield none are tested directly below.
  const auto line = [](const std::string& j) { return probe_summary(j)->line; };
  // The object is left open after a comma, so each case can add its own last field and close it.
  const std::string v =
      R"({"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"pix_fmt":"yuv420p",)";
  // 3723.5 seconds are 1 hour, 2 minutes and 3.5 seconds, and 1610612736 bytes are 1.5 times
  // 1073741824.
  EXPECT_EQ(
      line(R"({"streams":[)" + v +
           R"("r_frame_rate":"25/1","bits_per_raw_sample":"8"},{"codec_type":"audio","codec_name":"aac",)"
           R"("sample_rate":"48000","channels":2}],"format":{"duration":"3723.5","size":"1610612736"}})"),
      "Video: H264 \u00b7 1920\u00d71080 \u00b7 25 fps \u00b7 yuv420p \u00b7 8bit  \u00b7  Alpha: no  \u00b7 "
      " "
      "Duration: 01:02:03.50  \u00b7  Size: 1.50 GB  \u00b7  Audio: AAC \u00b7 48000 Hz \u00b7 2 ch");
  struct Case {
    std::string json, piece;
  };
  // A rate that cannot be divided is shown as it stands, and an empty one as "?". The raw bit
  // depth goes before the coded one, and 0 shows none. 59.996 becomes 6000 hundredths before the
  // split, so it reads 00:01:00.00 and not 60 seconds.
  const std::vector<Case> cases = {
      {R"({"streams":[)" + v + R"("r_frame_rate":"0/0"}]})", " \u00b7 0/0 fps \u00b7 yuv420p  "},
      {R"({"streams":[)" + v + R"("r_frame_rate":""}]})", " \u00b7 ? fps"},
      {R"({"streams":[)" + v + R"("bits_per_coded_sample":0}]})", "yuv420p  \u00b7  Alpha"},
      {R"({"streams":[)" + v + R"("bits_per_raw_sample":"10","bits_per_coded_sample":8}]})", "10bit"},
      {R"({"streams":[)" + v + R"("codec_tag_string":"apcn"}]})", "Alpha: no"},
      {R"({"streams":[{"codec_type":"video","codec_name":"prores","codec_tag_string":"ProRes","pix_fmt":"yuv422p10le"}]})",
       "Alpha: YES  (\u03b1)"},
      {R"({"format":{"duration":"59.25"}})", "Duration: 00:00:59.25"},
      {R"({"format":{"duration":"59.996"}})", "Duration: 00:01:00.00"},
      {R"({"format":{"size":"1048576"}})", "Size: 1 MB  \u00b7  Audio: none"},
      {R"({"format":{"size":"1048575"}})", "Audio: none"},
      {R"({"format":{"size":"1073741824"}})", "Size: 1.00 GB"},
      {R"({})", "Audio: none"},
  };
  for (const Case& c : cases)
    EXPECT_NE(line(c.json).find(c.piece), std::string::npos) << c.json << " -> " << line(c.json);
  // The search above cannot show that something is absent, so the whole line is compared here: one
  // byte under a megabyte gives no size part.
  EXPECT_EQ(line(R"({"format":{"size":"1048575"}})"), "Audio: none");
  // Text that is no JSON still gives a summary with a message for the user, while valid JSON of
  // the wrong shape gives no summary at all.
  EXPECT_EQ(line("not json"), "Could not read media info");
  EXPECT_EQ(line(""), "Could not read media info");
  EXPECT_FALSE(probe_summary("[1,2]"));
  EXPECT_FALSE(probe_summary(R"({"streams":[{"codec_type":5}]})"));
  // Aspect: sample aspect applied; 0:1 ignored; unreadable width leaves it unknown.
  const auto ar = [&](const std::string& extra) {
    // extra starts with the value of width itself, so a case can put a string there in place of a
    // number.
    return probe_summary(R"({"streams":[{"codec_type":"video","width":)" + extra + "}]}")->aspect;
  };
  // 720 * 16 / 15 is 768 shown pixels, and 768 / 576 is 1.333. With the ratio ignored, as for 0:1,
  // 720 / 576 gives 1.25.
  EXPECT_NEAR(*ar(R"(720,"height":576,"sample_aspect_ratio":"16:15")"), 720.0 * 16 / 15 / 576, 1e-12);
  EXPECT_NEAR(*ar(R"(720,"height":576,"sample_aspect_ratio":"0:1")"), 1.25, 1e-12);
  EXPECT_FALSE(ar(R"("?","height":576)"));
  // A finding of no alpha never clears the stored flag; a finding of alpha raises it.
  EXPECT_TRUE(corrected_alpha(true, false));
  EXPECT_TRUE(corrected_alpha(false, true));
  EXPECT_FALSE(corrected_alpha(false, false));
}

}  // namespace
}  // namespace qorconvert::dialog

namespace qorconvert::dialog {
namespace {

TEST(PreviewRules, TimelineMapping) {
  // A 424 px canvas: the track is 400 px from x 12; a 10 s clip gives 40 px a second.
  EXPECT_EQ(tl_handle_x(424, 10, std::nullopt, std::nullopt), std::make_pair(12.0, 412.0));
  // 2.5 s * 40 px + 12 = 112, and 5 s gives 212.
  EXPECT_EQ(tl_handle_x(424, 10, 2.5, 5.0), std::make_pair(112.0, 212.0));
  EXPECT_EQ(tl_handle_x(424, 10, 0.0, 12.0).second, 492.0);  // past the end, not clamped
  // With no length there is no scale, so the stored points are ignored and the handles rest at the
  // track's ends.
  EXPECT_EQ(tl_handle_x(424, 0, 2.0, 3.0), std::make_pair(12.0, 412.0));
  // A canvas narrower than its two 12 px margins has a track of zero width, so both handles fall
  // on x 12.
  EXPECT_EQ(tl_handle_x(20, 10, 2.0, 3.0), std::make_pair(12.0, 12.0));
  EXPECT_EQ(tl_playhead_x(424, 10, std::nullopt), std::nullopt);
  EXPECT_EQ(tl_playhead_x(424, 10, 5.0), 212.0);
  // The playhead is held within the track, unlike the handles above. With no length known it has
  // no position at all.
  EXPECT_EQ(tl_playhead_x(424, 10, -1.0), 12.0);
  EXPECT_EQ(tl_playhead_x(424, 10, 99.0), 412.0);
  EXPECT_EQ(tl_playhead_x(424, 0, 1.0), std::nullopt);
  // The reverse mapping: (112 - 12) / 40 = 2.5 s. Points outside the track give the nearest end,
  // and a missing length or track gives 0 instead of a division by zero.
  EXPECT_EQ(tl_x_to_t(424, 10, 112), 2.5);
  EXPECT_EQ(tl_x_to_t(424, 10, 0), 0.0);
  EXPECT_EQ(tl_x_to_t(424, 10, 1000), 10.0);
  EXPECT_EQ(tl_x_to_t(424, 0, 200), 0.0);
  EXPECT_EQ(tl_x_to_t(10, 10, 200), 0.0);
  for (double t : {0.0, 1.25, 7.5, 10.0})
    EXPECT_DOUBLE_EQ(tl_x_to_t(424, 10, *tl_playhead_x(424, 10, t)), t);
}

}  // namespace
}  // namespace qorconvert::dialog

namespace qorconvert::dialog {
namespace {

TEST(PreviewRules, TimecodeAndReadout) {
  // The time becomes a whole number of frames before it is split, so 1.99 s at 25 is 49.75, then
  // 50 frames, or 2 s. Halves go to the even count: 12.5 gives 12, 37.5 gives 38. At 29.97 a
  // second holds 30 frames: 10.5 s is 315 frames, or 10 s and 15 frames. Hours do not wrap at 24.
  const std::vector<std::tuple<double, double, std::string>> cases = {
      {0.0, 25, "00:00:00:00"},     {0.0, 29.97, "00:00:00:00"},  {0.5, 25, "00:00:00:12"},
      {1.5, 25, "00:00:01:13"},     {3725.5, 25, "01:02:05:13"},  {1.99, 25, "00:00:02:00"},
      {10.0, 29.97, "00:00:10:00"}, {10.5, 29.97, "00:00:10:15"}, {360000.0, 25, "100:00:00:00"},
  };
  for (const auto& [secs, rate, want] : cases)
    EXPECT_EQ(tl_fmt(secs, rate), want) << secs << " at " << rate;
  // Without in and out points the selection is the whole clip, and without a player position the
  // last part is left out.
  TimelineReadout r;
  r.duration = 10;
  EXPECT_EQ(tl_readout(r, 25),
            "Dur 00:00:10:00   \u00b7   In 00:00:00:00  \u2192  Out 00:00:10:00   \u00b7   Sel 00:00:10:00");
  r.in = 2, r.play_pos = 3;
  EXPECT_EQ(tl_readout(r, 25),
            "Dur 00:00:10:00   \u00b7   In 00:00:02:00  \u2192  Out 00:00:10:00   \u00b7   Sel "
            "00:00:08:00   \u00b7   \u25b6 00:00:03:00");
  // The buffering text takes the place of the player's time, although play_pos is still set.
  r.buffering = true;
  EXPECT_TRUE(tl_readout(r, 25).ends_with(
      "Sel 00:00:08:00   \u00b7   \u23f3 Bufferen (eenmalig, daarna vlot)\u2026"));
  // A still image overrides everything set before it: length, points, player and buffering.
  r.image = true;
  EXPECT_EQ(tl_readout(r, 25), "Still image \u2014 no trimming");
}

// The readout never shows a time outside the clip: points stored or typed outside it, an out point
// before the in point and a player past the end read as the nearest time there is.
TEST(PreviewRules, TheReadoutStaysWithinTheClip) {
  struct Case {
    std::optional<double> in, out, play;
    double duration;
    std::string in_out_sel, play_text;
  };
  const auto pieces = [](const char* in, const char* out, const char* sel) {
    return std::string("In ") + in + "  \u2192  Out " + out + "   \u00b7   Sel " + sel;
  };
  // An out point before the in point keeps both times as set and shows a selection of zero. In at
  // 12 of a 10 s clip reads as 10, which leaves nothing selected either. With a length of 0 there
  // is no upper bound, so out stays at 3.
  const Case cases[] = {
      {-5.0, 1.0, -2.0, 10, pieces("00:00:00:00", "00:00:01:00", "00:00:01:00"), "00:00:00:00"},
      {2.0, 1.0, 3.0, 10, pieces("00:00:02:00", "00:00:01:00", "00:00:00:00"), "00:00:03:00"},
      {12.0, std::nullopt, 10.4, 10, pieces("00:00:10:00", "00:00:10:00", "00:00:00:00"), "00:00:10:00"},
      {std::nullopt, 30.0, 0.5, 10, pieces("00:00:00:00", "00:00:10:00", "00:00:10:00"), "00:00:00:12"},
      {std::nullopt, -1.0, std::nullopt, 10, pieces("00:00:00:00", "00:00:00:00", "00:00:00:00"), ""},
      // Before the length is known, only the start bounds them.
      {-5.0, 3.0, -1.0, 0, pieces("00:00:00:00", "00:00:03:00", "00:00:03:00"), "00:00:00:00"},
  };
  for (const Case& c : cases) {
    TimelineReadout r;
    r.duration = c.duration, r.in = c.in, r.out = c.out, r.play_pos = c.play;
    const std::string text = tl_readout(r, 25);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(c.in_out_sel), std::string::npos);
    if (c.play)
      EXPECT_TRUE(text.ends_with("\u25b6 " + c.play_text));
    // The readout's own separators contain no hyphen, so one found here can only be the sign of a
    // negative time.
    EXPECT_EQ(text.find('-'), std::string::npos);
  }
}

}  // namespace
}  // namespace qorconvert::dialog
