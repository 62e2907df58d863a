// The per-file dialog's trim timeline in the real converter window, on a display of the test's own:
// the track, selection, handles and playhead as drawn, drags and typed trims through real pointer and
// key events (xdotool) against the timecode python3 writes, the transport bar, and the frames of a
// trim counted at each file's own rate by ffprobe on what the encoder keeps.
#include "qorconvert/file_dialog/tests/file_dialog_fixture.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/media/scan.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dialog_test::FileDialogTest;

TEST_F(FileDialogTest, TimelineDrawsTrackSelectionHandlesAndPlayhead) {
  FileRef a = add("tl.mov", 25, 1);
  app()._open_settings({a});
  std::shared_ptr<FileSettingsDialog> d = last();
  ASSERT_TRUE(d && d->_tl_canvas);
  const std::string cv = *d->_tl_canvas;
  ASSERT_TRUE(tk().run_until([&] { return d->_tl_duration > 0; }, 20s));
  // The clip's duration as ffprobe reads it.
  platform::ProcessSpec probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", a->path};
  const double dur = std::stod(platform::run_process(probe).out);
  EXPECT_NEAR(d->_tl_duration, dur, 1e-3);
  tk().update();
  d->_tl_start = 0.25;
  d->_tl_end = std::nullopt;
  d->_play_pos = 0.5;
  d->_tl_draw();
  const double w = std::stod(tk().call({"winfo", "width", cv}));
  ASSERT_GT(w, 100);
  const auto coords = [&](const std::string& tag) {
    std::vector<double> out;
    for (const std::string& id : tk().call_list({cv, "find", "withtag", tag}))
      for (const std::string& c : tk().call_list({cv, "coords", id}))
        out.push_back(std::stod(c));
    return out;
  };
  const double bw = w - 24, xi = 12 + 0.25 / d->_tl_duration * bw, xo = 12 + bw;
  EXPECT_EQ(coords("track"), (std::vector<double>{12, 25, 12 + bw, 25}));
  const std::vector<double> sel = coords("sel");
  ASSERT_EQ(sel.size(), 4u);
  EXPECT_NEAR(sel[0], xi, 0.01);
  EXPECT_NEAR(sel[2], xo, 0.01);
  const std::vector<double> hs = coords("hs"), he = coords("he");
  ASSERT_EQ(hs.size(), 12u);
  ASSERT_EQ(he.size(), 12u);
  EXPECT_NEAR(hs[0], xi, 0.01);
  EXPECT_EQ(hs[1], 6);
  EXPECT_EQ(hs[3], 44);
  EXPECT_NEAR(hs[6], xi + 7, 0.01);  // the in handle's ticks point into the selection
  EXPECT_NEAR(he[4], xo - 7, 0.01);  // the out handle's point back
  const std::vector<double> ph = coords("ph");
  ASSERT_EQ(ph.size(), 8u);
  EXPECT_NEAR(ph[0], 12 + 0.5 / d->_tl_duration * bw, 0.01);
  EXPECT_EQ(ph[1], 5);
  EXPECT_EQ(ph[3], 45);
  // The playhead alone moves; the handles keep their items.
  const std::vector<std::string> hs_ids = tk().call_list({cv, "find", "withtag", "hs"});
  d->_play_pos = 99.0;
  d->_tl_playhead_redraw();
  EXPECT_EQ(tk().call_list({cv, "find", "withtag", "hs"}), hs_ids);
  EXPECT_NEAR(coords("ph")[0], xo, 0.01);
  d->_play_pos = std::nullopt;
  d->_tl_playhead_redraw();
  EXPECT_TRUE(coords("ph").empty());
  d->_tl_update_lbl();
  EXPECT_EQ(tk().call({*d->_tl_lbl, "cget", "-text"}),
            "Dur 00:00:01:00   \u00b7   In 00:00:00:06  \u2192  Out 00:00:01:00   \u00b7   Sel 00:00:00:19");
  d->_cancel_close();
}

// The timecode python3 writes for `secs` at `rate`: the nearest frame (half to even), its second,
// and its frame within that second.
std::string py_timecode(double secs, double rate) {
  std::string out = test::python(
      "import math,sys\n"
      "s,r=float(sys.argv[1]),float(sys.argv[2])\n"
      "n=round(s*r); S=int(n/r); f=n-math.ceil(S*r)\n"
      "print('%02d:%02d:%02d:%02d'%(S//3600,(S//60)%60,S%60,f))\n",
      {std::to_string(secs), std::to_string(rate)});
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

TEST_F(FileDialogTest, TimelineDragTakesTheNearestItemWithinTenPixelsAndWritesTheTrim) {
  FileRef a = add("drag.mov", 25, 2);
  auto d = open({a});
  ASSERT_TRUE(d && d->_tl_canvas);
  ASSERT_TRUE(tk().run_until([&] { return d->_fps_probed && d->_tl_duration > 0; }, 20s));
  const std::string cv = *d->_tl_canvas;
  reveal(*d, cv);
  tk().update();
  const double w = std::stod(tk().call({"winfo", "width", cv})), bw = w - 24, dur = d->_tl_duration;
  ASSERT_GT(w, 200);
  const int rx = std::stoi(tk().call({"winfo", "rootx", cv})),
            ry = std::stoi(tk().call({"winfo", "rooty", cv}));
  const auto x_of = [&](double t) { return 12 + t / dur * bw; };
  const auto t_of = [&](int x) { return std::clamp((x - 12) / bw, 0.0, 1.0) * dur; };
  // A real press at canvas x `x0`, a move to `x1` and the release.
  const auto drag = [&](int x0, int x1) {
    if (std::pair(rx + x0, ry + 25) == pointer_)
      xdo({"mousemove", "--sync", std::to_string(rx + x0 + 1), std::to_string(ry + 30)});
    xdo({"mousemove", "--sync", std::to_string(rx + x0), std::to_string(ry + 25), "mousedown", "1"});
    settle();

    if (x1 != x0) xdo({"mousemove", "--sync", std::to_string(rx + x1), std::to_string(ry + 25)});
    settle();
    xdo({"mouseup", "1"});
    pointer_ = {rx + x1, ry + 25};
    settle();
  };
  const std::string e_start = entry_of(*d, *d->v_trim_start), e_end = entry_of(*d, *d->v_trim_end);
  d->_tl_start = 0.4;
  d->_tl_end = 1.6;
  d->_play_pos = 1.0;
  d->_tl_draw();
  struct Case {
    const char* name;
    int press_dx;  // from the item's x
    const char* item;
    double to;  // seconds the pointer moves to
    const char* want;
  };
  const Case cases[] = {
      {"10 px right of the in handle", 10, "start", 0.1, "start"},
      {"10 px left of the out handle", -10, "end", 1.9, "end"},
      {"on the playhead", 0, "play", 0.7, "play"},
      {"11 px from every item", -11, "start", 0.1, "play"},
      {"11 px right of the in handle", 11, "start", 0.1, "play"},
  };
  // Items on whole pixels, so that the distances are exact.
  const double in_t = t_of(100), out_t = t_of(static_cast<int>(w) - 100),
               ph_t = t_of(static_cast<int>(w) / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d->_tl_start = in_t;
    d->_tl_end = out_t;
    d->_play_pos = ph_t;
    d->_tl_draw();
    const std::string item = c.item;
    const double at = item == "start" ? in_t : item == "end" ? out_t : ph_t;
    const int x0 = static_cast<int>(std::lround(x_of(at))) + c.press_dx,
              x1 = static_cast<int>(std::lround(x_of(c.to)));
    drag(x0, x1);
    EXPECT_FALSE(d->_tl_drag);  // the release lets go
    const std::string want = c.want;
    if (want == "start") {
      EXPECT_NEAR(*d->_tl_start, t_of(x1), 1e-9);
      EXPECT_EQ(d->v_trim_start->get(), py_timecode(*d->_tl_start, 25));
      EXPECT_EQ(tk().call({e_start, "get"}), d->v_trim_start->get());
      EXPECT_EQ(tk().call({e_start, "cget", "-fg"}), std::string(FG));
      EXPECT_EQ(d->_tl_end, out_t);
    } else if (want == "end") {
      EXPECT_NEAR(*d->_tl_end, t_of(x1), 1e-9);
      EXPECT_EQ(tk().call({e_end, "get"}), py_timecode(*d->_tl_end, 25));
      EXPECT_EQ(d->_tl_start, in_t);
    } else {
      // The player was sent there (a keyframe seek, which the playing preview then follows).
      EXPECT_LE(*d->_play_pos, t_of(x1) + 0.04);
      EXPECT_GT(*d->_play_pos, t_of(x1) - 0.5);
      EXPECT_EQ(d->_tl_start, in_t);
      EXPECT_EQ(d->_tl_end, out_t);
    }
    // The drawing follows: the in handle's bar stands where the in point now is.
    const std::vector<std::string> hs =
        tk().call_list({cv, "coords", tk().call_list({cv, "find", "withtag", "hs"}).at(0)});
    EXPECT_NEAR(std::stod(hs.at(0)), x_of(*d->_tl_start), 0.01);
  }
  // Handles stop one frame short of each other.
  d->_tl_start = 0.4;
  d->_tl_end = 1.0;
  d->_tl_draw();
  drag(static_cast<int>(std::lround(x_of(0.4))), static_cast<int>(w) - 2);
  EXPECT_NEAR(*d->_tl_start, 1.0 - 0.04, 1e-9);
  EXPECT_EQ(tk().call({e_start, "get"}), "00:00:00:24");
  d->_tl_start = 0.4;
  d->_tl_end = 1.0;
  d->_tl_draw();
  drag(static_cast<int>(std::lround(x_of(1.0))), 2);
  EXPECT_NEAR(*d->_tl_end, 0.44, 1e-9);
  // No out point: the in handle stops one frame before the clip's end.
  d->_tl_end = std::nullopt;
  d->_tl_start = 0.4;
  d->_tl_draw();
  drag(static_cast<int>(std::lround(x_of(0.4))), static_cast<int>(w) - 2);
  EXPECT_NEAR(*d->_tl_start, dur - 0.04, 1e-9);
  d->_cancel_close();
}

TEST_F(FileDialogTest, TrimTextsDraggedBeforeTheRateIsKnownAreWrittenAgainAtTheFilesRate) {
  ASSERT_TRUE(tk().run_until([&] { return app().tools_checked(); }, 20s));
  // ffprobe that answers only once the test opens the gate.
  const fs::path gate = dir_.path() / "gate", probe = dir_.path() / "gated-ffprobe";
  test::write_file(probe, "#!/bin/sh\nwhile [ ! -e '" + gate.string() +
                              "' ]; do sleep 0.02; done\nexec /usr/bin/ffprobe \"$@\"\n");
  fs::permissions(probe, fs::perms::owner_all);
  app().ffprobe_path = probe.string();
  FileRef a = add("fifty.mov", 50, 2);
  for (const bool drag : {true, false}) {
    SCOPED_TRACE(drag ? "dragged" : "typed");
    fs::remove(gate);
    auto d = open({a});
    ASSERT_TRUE(d && d->_tl_canvas);
    EXPECT_FALSE(d->_fps_probed);
    EXPECT_EQ(d->_detected_fps, 25.0);
    const std::string cv = *d->_tl_canvas;
    reveal(*d, cv);
    tk().update();
    const double w = std::stod(tk().call({"winfo", "width", cv}));
    const int rx = std::stoi(tk().call({"winfo", "rootx", cv})),
              ry = std::stoi(tk().call({"winfo", "rooty", cv}));
    double point = 0;
    if (drag) {
      // The in handle (at the track's start) dragged to 0.7 s of the 2 s the record knows.
      const int x1 = 12 + static_cast<int>(std::lround((w - 24) * 0.35));
      xdo({"mousemove", "--sync", std::to_string(rx + 14), std::to_string(ry + 25), "mousedown", "1"});
      settle();
      xdo({"mousemove", "--sync", std::to_string(rx + x1), std::to_string(ry + 25)});
      settle();
      xdo({"mouseup", "1"});
      pointer_ = {rx + x1, ry + 25};
      settle();
      ASSERT_TRUE(d->_tl_start);
      point = *d->_tl_start;
      EXPECT_EQ(d->v_trim_start->get(), py_timecode(point, 25));
    } else {
      type(*d, entry_of(*d, *d->v_trim_start), "00:00:00:10");
    }
    // The probes have waited at the gate all along, within their own time limit.
    ASSERT_GE(probes_running(), 1) << "the probe ended before the gate opened";
    test::write_file(gate, "");
    ASSERT_TRUE(first_file_probed(*d));
    EXPECT_EQ(d->_detected_fps, 50.0);
    if (drag) {
      // Same point, its frames now counted at 50.
      EXPECT_EQ(*d->_tl_start, point);
      EXPECT_EQ(d->v_trim_start->get(), py_timecode(point, 50));
      EXPECT_EQ(tk().call({entry_of(*d, *d->v_trim_start), "get"}), py_timecode(point, 50));
    } else {
      // Typed frames are the file's own: 10 of 50 is 0.2 s.
      EXPECT_EQ(d->v_trim_start->get(), "00:00:00:10");
      EXPECT_NEAR(d->_tl_start.value_or(-1), 0.2, 1e-9);
    }
    d->_cancel_close();
  }
}

TEST_F(FileDialogTest, TypedTrimTextMovesTheHandles) {
  FileRef a = add("typed.mov", 25, 2);
  auto d = open({a});
  ASSERT_TRUE(tk().run_until([&] { return d->_fps_probed && d->_tl_duration > 0; }, 20s));
  const std::string cv = *d->_tl_canvas;
  const std::string e_start = entry_of(*d, *d->v_trim_start), e_end = entry_of(*d, *d->v_trim_end);
  const auto handle_x = [&](const char* tag) {
    tk().update();
    return std::stod(
        tk().call_list({cv, "coords", tk().call_list({cv, "find", "withtag", tag}).at(0)}).at(0));
  };
  const double w = std::stod(tk().call({"winfo", "width", cv})), bw = w - 24, dur = d->_tl_duration;
  struct Case {
    const char* text;
    std::optional<double> want;  // none: the in point stays
    bool cleared = false;        // the field sets no point: the clip's start again
  };
  // Typed for real: every key writes the text, and the last text holds.
  d->_tl_start = 0.3;
  type(*d, e_start, "00:00:01:05", 20);
  EXPECT_NEAR(d->_tl_start.value_or(-1), 1.2, 1e-9);
  ASSERT_TRUE(tk().run_until([&] { return std::abs(handle_x("hs") - (12 + 1.2 / dur * bw)) < 0.01; }, 5s))
      << handle_x("hs");
  // Whole texts put into the entry at once, in one write of its variable (an emptied field on the
  // way would clear the point).
  const Case cases[] = {
      {"0:01", 1.0},
      {"0.5", 0.5},
      {"-5", 0.0},
      {"99", dur},
      {" 0:00:01 ", 1.0},
      {"1 :30", std::nullopt},
      {"+0:01", std::nullopt},
      {"0:01.5", std::nullopt},
      {"0::1", std::nullopt},
      {"", std::nullopt, true},
      {"HH:MM:SS:FF", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    d->_tl_start = 0.3;
    d->v_trim_start->set(c.text);
    const double want = c.cleared ? 0.0 : c.want.value_or(0.3);
    if (c.cleared)
      EXPECT_EQ(d->_tl_start, std::nullopt);
    else
      EXPECT_NEAR(d->_tl_start.value_or(-1), want, 1e-9);
    ASSERT_TRUE(tk().run_until([&] { return std::abs(handle_x("hs") - (12 + want / dur * bw)) < 0.01; }, 5s))
        << handle_x("hs");
  }
  // Both texts count on every change, with no order imposed between them.
  type(*d, e_end, "0:01", 20);
  type(*d, e_start, "1.5", 20);
  EXPECT_NEAR(*d->_tl_start, 1.5, 1e-9);
  EXPECT_NEAR(*d->_tl_end, 1.0, 1e-9);
  ASSERT_TRUE(tk().run_until([&] { return std::abs(handle_x("he") - (12 + 1.0 / dur * bw)) < 0.01; }, 5s));
  // The readout of an in point after the out point: an empty selection, no negative time.
  const std::string sel = "In 00:00:01:13  \u2192  Out 00:00:01:00   \u00b7   Sel 00:00:00:00";
  EXPECT_TRUE(tk().run_until(
      [&] { return tk().call({*d->_tl_lbl, "cget", "-text"}).find(sel) != std::string::npos; }, 5s))
      << tk().call({*d->_tl_lbl, "cget", "-text"});
  EXPECT_EQ(tk().call({*d->_tl_lbl, "cget", "-text"}).find('-'), std::string::npos);
  d->_cancel_close();
}

// A clip whose sound runs on for two seconds past its two seconds of picture: the readout counts the
// clip as the batch does, the length ffprobe gives its video stream, and an in point past it is
// refused with that same length. A Trim end typed and then erased with real keys leaves no out
// point: the readout is that of the clip opened afresh.
TEST_F(FileDialogTest, TheReadoutCountsTheClipAsTheBatchDoesAndAnErasedEndIsNoOutPoint) {
  const fs::path p = dir_.path() / "src" / "long_sound.mov";
  platform::ProcessSpec make;
  make.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=2", "-f", "lavfi",
               "-i", "sine=r=48000:d=4", "-c:v", "mpeg4", "-c:a", "pcm_s16le", p.string()};
  ASSERT_EQ(platform::run_process(make).exit_code, 0);
  const auto probed = [&](const char* entries) {
    platform::ProcessSpec probe;
    probe.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0",
                  p.string()};
    return std::stod(platform::run_process(probe).out);
  };
  ASSERT_NEAR(probed("stream=duration"), 2.0, 1e-3);
  ASSERT_NEAR(probed("format=duration"), 4.0, 0.05);
  FileRef f = test::pending_record(p, "long_sound.mov", "", 0, 0, 0.0);
  apply_probe(*f, detect_alpha_and_codec(std::string("ffprobe"), p));
  app().files.push_back(f);
  app()._rebuild_tree();
  const auto readout = [&](FileSettingsDialog& d) {
    const std::string text = tk().call({*d._tl_lbl, "cget", "-text"});
    return text.substr(0, text.find("   \u00b7   \u25b6"));  // the playhead's time aside
  };
  const std::string fresh =
      "Dur 00:00:02:00   \u00b7   In 00:00:00:00  \u2192  Out 00:00:02:00   \u00b7   Sel 00:00:02:00";
  auto d = open({f});
  ASSERT_TRUE(first_file_probed(*d));
  d->_tl_update_lbl();
  EXPECT_EQ(readout(*d), fresh);
  EXPECT_NEAR(d->_tl_duration, probed("stream=duration"), 1e-3);

  const std::string e_start = entry_of(*d, *d->v_trim_start), e_end = entry_of(*d, *d->v_trim_end);
  type(*d, e_end, "00:00:01:00");
  ASSERT_TRUE(tk().run_until([&] { return readout(*d).find("Out 00:00:01:00") != std::string::npos; }, 5s))
      << readout(*d);
  click(*d, e_end);
  xdo({"key", "End"});
  std::vector<std::string> erase(12, "BackSpace");
  erase[0] = "key";
  xdo(erase);
  ASSERT_TRUE(tk().run_until([&] { return std::string(dialog::strip(d->v_trim_end->get())).empty(); }, 5s));
  EXPECT_EQ(d->_tl_end, std::nullopt);
  EXPECT_TRUE(tk().run_until([&] { return readout(*d) == fresh; }, 5s)) << readout(*d);

  type(*d, e_start, "00:00:03:00");
  tk().call({"set", "::qor_boxes", ""});
  d->_apply();
  ASSERT_TRUE(tk().run_until([&] { return !boxes().empty(); }, 20s));
  EXPECT_EQ(tk().call({"dict", "get", boxes()[0], "-message"}),
            "Trim start (00:00:03:00) must come before the end of the clip (00:00:02:00).");
  EXPECT_TRUE(readout(*d).starts_with("Dur 00:00:02:00")) << readout(*d);
  d->_cancel_close();
}

TEST_F(FileDialogTest, TransportBarAndStop) {
  FileRef a = add("stop.mov", 25, 2);
  auto d = open({a});
  ASSERT_TRUE(tk().run_until([&] { return d->_fps_probed; }, 20s));
  ASSERT_TRUE(d->_play_btn);
  EXPECT_EQ(d->_play_btn->text(), "\u25B6  Play");
  EXPECT_FALSE(button(*d, "\u23F9  Stop").empty());
  EXPECT_FALSE(button(*d, "\u26F6  Full").empty());
  EXPECT_FALSE(check(*d, "Loop").empty());
  // The clip has no sound: its control says so and cannot be changed.
  ASSERT_TRUE(d->_snd_chk);
  EXPECT_EQ(tk().call({*d->_snd_chk, "cget", "-text"}), "Sound (none)");
  EXPECT_EQ(tk().call({*d->_snd_chk, "instate", "disabled"}), "1");
  // In points on keyframes (every 12th frame of the clip), where Stop's keyframe seek lands exactly.
  for (const std::optional<double> in : {std::optional(0.96), std::optional<double>{}}) {
    d->_tl_start = in;
    d->_play_pos = 1.7;
    d->_play_btn->configure({.text = "\u23F8  Pause"});
    click(*d, button(*d, "\u23F9  Stop"));
    EXPECT_NEAR(d->_play_pos.value_or(-1), in.value_or(0.0), 1e-6);
    EXPECT_EQ(d->_play_btn->text(), "\u25B6  Play");
    if (d->_mpv) EXPECT_TRUE(d->_mpv->is_paused());
  }
  d->_cancel_close();
  // An audio file has no full-screen button.
  const fs::path wav = dir_.path() / "src" / "tone.wav";
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5", wav.string()};
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
  auto f = std::make_shared<FileInfo>();
  f->rel_path = "tone.wav";
  f->path = wav.string();
  f->status = std::string(STATUS_PENDING);
  f->has_audio = true;
  f->duration = 0.5;
  app().files.push_back(f);
  app()._rebuild_tree();
  auto s = open({f});
  EXPECT_TRUE(button(*s, "\u26F6  Full").empty());
  EXPECT_EQ(tk().call({*s->_snd_chk, "cget", "-text"}), "Sound");
  s->_cancel_close();
}

TEST_F(FileDialogTest, FramesOfATrimCountAtEachFilesOwnRate) {
  FileRef a = add("a.mov", 50, 2);
  FileRef b = add("b.mov", 25, 2);
  auto d = open({a});
  ASSERT_TRUE(tk().run_until([&] { return d->_fps_probed; }, 20s));
  type(*d, entry_of(*d, *d->v_trim_start), "00:00:01:12");
  click(*d, button(*d, "Save & Close"));
  ASSERT_EQ(a->overrides._fps_hint, 50.0);
  // The encoder cuts where the frame count says: 1 s and 12 frames of 50 is 1.24 s, so 0.76 s remain
  // of the 2 s clip (at 25 frames a second it would be 0.52 s).
  qor::test::TempDir out;
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  const fs::path dst = out.path() / "a.mkv";
  EncoderCommand cmd = _build_cmd(s, a->path, dst, "ffv1", false, &a->overrides);
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  platform::ProcessSpec run;
  run.argv = cmd;
  run.timeout = std::chrono::seconds(60);
  const platform::ProcessResult rr = platform::run_process(run);
  ASSERT_EQ(rr.exit_code, 0) << rr.err_tail;
  platform::ProcessSpec probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", dst.string()};
  const platform::ProcessResult pr = platform::run_process(probe);
  const std::string seconds = pr.out;
  std::string argv;
  for (const std::string& w : cmd)
    argv += w + " ";
  ASSERT_FALSE(seconds.empty()) << argv << pr.err_tail << pr.error << pr.exit_code;
  EXPECT_NEAR(std::stod(seconds), 0.76, 0.05) << argv;
  // Several files: each file's frames at its own rate, not at the first file's.
  auto m = open({a, b});
  type(*m, entry_of(*m, *m->v_trim_start), "00:00:00:10");
  click(*m, button(*m, "Save & Close"));
  ASSERT_TRUE(tk().run_until([&] { return !tk().window_exists(m->win); }, 20s));
  EXPECT_EQ(a->overrides._fps_hint, 50.0);
  EXPECT_EQ(b->overrides._fps_hint, 25.0);
  EXPECT_EQ(b->overrides.trim_start, "00:00:00:10");
}

// Frames the encoder keeps of `src` with `ov`, counted by ffprobe.
int encoded_frames(const FileInfo& src, const fs::path& dst) {
  ConvertSettings s;
  s.ffmpeg_path = "ffmpeg";
  s.audio = "none";
  EncoderCommand cmd = _build_cmd(s, src.path, dst, "ffv1", false, &src.overrides);
  cmd.insert(cmd.begin() + 1, {"-nostdin", "-v", "error"});
  platform::ProcessSpec run;
  run.argv = cmd;
  run.timeout = std::chrono::seconds(60);
  if (platform::run_process(run).exit_code != 0) return -1;
  run.argv = {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
              "stream=nb_read_frames", "-of", "csv=p=0", dst.string()};
  const platform::ProcessResult r = platform::run_process(run);
  return r.exit_code == 0 && !r.out.empty() ? std::stoi(r.out) : -1;
}

TEST_F(FileDialogTest, TrimOrderIsCheckedAtEachFilesOwnRate) {
  struct Case {
    const char* name;
    std::vector<int> rates;
    bool preview;
    const char *in, *out;
    std::vector<std::string> refused;  // message lines; none when the save goes through
    std::vector<int> frames;           // frames of each file's encode
  };
  // At 25 frames a second 00:00:00:40 would be 1.6 s and 00:00:01:05 1.2 s.
  const Case cases[] = {
      {"right order at 50, wrong at 25", {50}, false, "00:00:00:40", "00:00:01:05", {}, {15}},
      {"wrong order at 50, right at 25", {50}, false, "00:00:01:05", "00:00:00:40",
       {"Trim end (00:00:00:40) must come after trim start (00:00:01:05)."}, {}},
      {"saved at once, before the preview's probe", {60}, true, "00:00:00:30", "00:00:00:57", {}, {27}},
      {"a group at 60 and 50", {60, 50}, false, "00:00:00:30", "00:00:00:57", {}, {27, 27}},
      {"a group at 50 and 25", {50, 25}, false, "00:00:00:40", "00:00:01:05",
       {"g1.mov: Trim end (00:00:01:05) must come after trim start (00:00:00:40)."}, {}},
      // 1.8 s into the 2 s clips at 50, 2.6 s at 25.
      {"an in point inside the clip at 50", {50}, false, "00:00:01:40", "", {}, {10}},
      {"an in point past the end at 25", {50, 25}, false, "00:00:01:40", "",
       {"g1.mov: Trim start (00:00:01:40) must come before the end of the clip (00:00:02:00)."}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FileRef> group;
    fs::create_directories(dir_.path() / "src" / ("c" + std::to_string(n)));
    for (std::size_t i = 0; i < c.rates.size(); ++i)
      group.push_back(add("c" + std::to_string(n) + "/g" + std::to_string(i) + ".mov", c.rates[i], 2));
    for (const FileRef& f : group)
      f->rel_path = fs::path(f->rel_path).filename().string();
    ++n;
    FileSettingsDialog::show_preview_default = c.preview;
    auto d = open(group);
    FileSettingsDialog::show_preview_default = true;
    d->v_trim_start->set(c.in);
    d->v_trim_end->set(c.out);
    tk().call({"set", "::qor_boxes", ""});
    const bool rates_known = group.size() == 1 && d->_fps_probed;
    d->_apply();
    // Rates not known yet are asked for off the UI thread: the dialog answers events while they come.
    if (!rates_known) EXPECT_TRUE(tk().window_exists(d->win));
    ASSERT_TRUE(tk().run_until([&] { return !boxes().empty() || !tk().window_exists(d->win); }, 20s));
    if (!c.refused.empty()) {
      ASSERT_EQ(boxes().size(), 1u);
      std::string want;
      for (const std::string& line : c.refused)
        want += (want.empty() ? "" : "\n") + line;
      EXPECT_EQ(tk().call({"dict", "get", boxes()[0], "-message"}), want);
      EXPECT_TRUE(tk().window_exists(d->win));
      for (const FileRef& f : group)
        EXPECT_FALSE(f->overrides.trim_start);
      d->_cancel_close();
      continue;
    }
    EXPECT_TRUE(boxes().empty()) << tk().call({"dict", "get", boxes()[0], "-message"});
    qor::test::TempDir out;
    for (std::size_t i = 0; i < group.size(); ++i) {
      EXPECT_EQ(group[i]->overrides._fps_hint, c.rates[i]) << i;
      EXPECT_EQ(encoded_frames(*group[i], out.path() / ("o" + std::to_string(i) + ".mkv")), c.frames[i]) << i;
    }
  }
}

}  // namespace
}  // namespace qorconvert
