// The per-file settings dialog and the preview-only viewer in the real converter window, on a display
// of the test's own: opened from the list, driven with real pointer and key events (xdotool), the
// record read back from the files and from the output record (python3's json), refused values, saves
// on several files and on one file from two dialogs, teardown over 200 dialogs, geometry memory with
// the cascade, and the codec-dependent locks with the codec picker.
#include "qorconvert/file_dialog/tests/file_dialog_fixture.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const TITLES[] = {"CODEC",
                              "AME \u2014 SEND ORIGINAL",
                              "WAV FORMAT",
                              "DXV ALPHA",
                              "ALPHA FOLDER",
                              "ALPHA",
                              "KEY (matte)",
                              "COPY / CONVERT",
                              "RESOLUTION",
                              "OUTPUT NAME",
                              "TIMING",
                              "MASK  (paint black from edge, keeps resolution)",
                              "CROP  (cut region, reduces resolution)",
                              "AUDIO",
                              "FLIP",
                              "ROTATE",
                              "PLAYBACK"};

// Child processes of this test process that are still running (ffprobe of a closed dialog, say).
int running_children() {
  return static_cast<int>(test::child_pids().size());
}

using dialog_test::FileDialogTest;

TEST_F(FileDialogTest, OpensFromTheListWithItsTitleSizeCardsAndFields) {
  FileRef a = add("clips/a.b.mov");
  FileRef b = add("b.mov");
  FileRef c = add("c.mov");
  a->overrides.codec = "hap_q";
  auto d = open({a});
  EXPECT_EQ(tk().call({"wm", "title", d->win}), "Settings: clips/a.b.mov");
  EXPECT_EQ(tk().call({"winfo", "width", d->win}) + "x" + tk().call({"winfo", "height", d->win}), "1060x760");
  EXPECT_EQ(tk().call({"wm", "minsize", d->win}), "540 420");
  EXPECT_EQ(tk().call({"wm", "transient", d->win}), ".");
  EXPECT_EQ(tk().call({"grab", "current"}), "");
  ASSERT_EQ(d->_section_titles.size(), 17u);
  for (std::size_t i = 0; i < 17; ++i)
    EXPECT_EQ(d->_section_titles[i], TITLES[i]);
  // With HAP Q the four codec-dependent cards are hidden and the rest stand in build order.
  const std::string inner = *d->_scroll_cv + ".inner";
  const std::vector<std::string> packed = tk().call_list({"pack", "slaves", inner});
  ASSERT_EQ(packed.size(), 14u);
  EXPECT_EQ(packed[1], d->_codec_card->path());
  EXPECT_EQ(packed[2], d->_xform_cards[0]->path());
  EXPECT_EQ(d->_xform_cards.size(), 10u);
  EXPECT_EQ(tk().call({radio(*d, "HAP Q"), "instate", "selected"}), "1");
  EXPECT_EQ(d->v_out_stem->get(), "a.b");
  EXPECT_EQ(tk().call({*d->_name_preview, "cget", "-text"}), "\u2192  a.b.mov");
  // The name line ends with the extension the engine's naming gives the chosen codec.
  const std::string seeded_codec = d->v_codec->get();
  for (const char* codec : {"libx264", "ffv1", "libvpx-vp9", "wav", "hap_q"}) {
    d->v_codec->set(codec);
    FileInfo as_saved = *d->infos[0];
    as_saved.overrides.codec = codec;
    EXPECT_EQ(tk().call({*d->_name_preview, "cget", "-text"}), "\u2192  a.b" + _out_ext(as_saved, {}))
        << codec;
  }
  d->v_codec->set(seeded_codec);
  // Placeholders are written into the variables while they show.
  EXPECT_EQ(d->v_fps->get(), "source fps");
  EXPECT_EQ(d->v_trim_start->get(), "HH:MM:SS:FF");
  EXPECT_EQ(d->v_trim_end->get(), "HH:MM:SS:FF");
  EXPECT_EQ(d->v_speed->get(), "1.0");
  EXPECT_EQ(d->v_mask_l->get(), "0");
  EXPECT_EQ(d->v_rotate->get(), "0");
  EXPECT_EQ(d->v_crop_w->get(), "");
  EXPECT_FALSE(check(*d, "Enable preview video").empty());
  for (const char* t :
       {"Save & Close", "Clear all", "Cancel", "  More codecs\u2026  ", "\u27f2 90\u00b0 left",
        "\u27f3 90\u00b0 right", "Reset", "_v2", "_v3", "_v4", "clear", "Browse", "default"})
    EXPECT_FALSE(button(*d, t).empty()) << t;
  for (const char* t :
       {"Mirror horizontal", "Flip vertical", "Reverse", "Ping pong  (forward \u2192 backward)"})
    EXPECT_FALSE(check(*d, t).empty()) << t;
  EXPECT_FALSE(find(d->win, "Label", "Empty field = use global setting").empty());
  // The dialog's own probe replaces "Scanning…" with the line of ffprobe's facts.
  EXPECT_TRUE(tk().run_until(
      [&] {
        return tk().call({*d->_info_lbl, "cget", "-text"}).starts_with("Video: MPEG4 \u00b7 64\u00d764");
      },
      20s))
      << tk().call({*d->_info_lbl, "cget", "-text"});
  EXPECT_NE(tk().call({*d->_info_lbl, "cget", "-text"}).find("Audio: none"), std::string::npos);
  d->_cancel_close();

  // Several files: every field at its default, whatever the first file carries.
  app()._dlg_geometry.clear();
  auto m = open({a, b, c});
  EXPECT_EQ(tk().call({"wm", "title", m->win}), "Settings for 3 files");
  EXPECT_EQ(tk().call({"winfo", "width", m->win}) + "x" + tk().call({"winfo", "height", m->win}), "720x560");
  EXPECT_FALSE(find(m->win, "Label", "Overrides for 3 selected files").empty());
  EXPECT_EQ(m->v_codec->get(), "");
  EXPECT_FALSE(m->_left_pane);
  EXPECT_FALSE(m->_info_lbl);
  EXPECT_TRUE(find(m->win, "Label", "Name:").empty());
  EXPECT_EQ(tk().call({*m->_name_preview, "cget", "-text"}),
            "\u2192  <name>.mov   \u00b7   applies to 3 files");
  m->_cancel_close();

  // The viewer: one window, following the list until locked.
  app()._open_preview({a});
  auto v = app()._preview_win.lock();
  ASSERT_TRUE(v);
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", v->win}) == "1"; }, 20s));
  EXPECT_EQ(tk().call({"wm", "title", v->win}), "Preview: clips/a.b.mov");
  EXPECT_EQ(tk().call({"winfo", "width", v->win}) + "x" + tk().call({"winfo", "height", v->win}), "980x640");
  EXPECT_FALSE(check(*v, "\U0001F512  Lock (do not follow selection)").empty());
  EXPECT_FALSE(button(*v, "Close").empty());
  app()._open_preview({b});
  EXPECT_EQ(app()._preview_win.lock(), v);
  EXPECT_EQ(tk().call({"wm", "title", v->win}), "Preview: b.mov");
  click(*v, check(*v, "\U0001F512  Lock (do not follow selection)"));
  EXPECT_TRUE(FileSettingsDialog::preview_locked_default);
  app()._file_dialog_opener(FileDialogRequest::follow, {c});
  EXPECT_EQ(tk().call({"wm", "title", v->win}), "Preview: b.mov");
  click(*v, check(*v, "\U0001F512  Lock (do not follow selection)"));
  app()._file_dialog_opener(FileDialogRequest::follow, {c});
  EXPECT_EQ(tk().call({"wm", "title", v->win}), "Preview: c.mov");
  // Moving quickly through the list starts no crowd of probes: one runs, the latest waits.
  std::vector<FileRef> many;
  for (int i = 0; i < 30; ++i)
    many.push_back(i % 2 ? b : c);
  int most = 0;
  for (const FileRef& f : many) {
    v->load_file(f);
    most = std::max(most, running_children());
  }
  // The viewer's one media probe, its timeline probe, and at most one media probe of the settings
  // dialog closed just before (that probe has no cancel and ends on its own).
  EXPECT_LE(most, 3);
  click(*v, button(*v, "Close"));
  EXPECT_FALSE(app()._preview_win.lock());
  EXPECT_TRUE(app()._settings_dlgs.empty());
}

// Every choice card shows one radio per value, in order, with the text the dialog has always shown
// and the value it stores; a card's "default" radio stores nothing.
TEST_F(FileDialogTest, ChoiceCardsShowTheirTextsAndStoreTheirValues) {
  FileRef a = add("a.mov");
  auto d = open({a});
  using Radios = std::vector<std::pair<std::string, std::string>>;
  // The radios of each variable in build order, as (text, value).
  std::map<std::string, Radios> shown;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    for (const std::string& c : tk().call_list({"winfo", "children", w})) {
      if (tk().call({"winfo", "class", c}) == "TRadiobutton")
        shown[tk().call({c, "cget", "-variable"})].emplace_back(tk().call({c, "cget", "-text"}),
                                                               tk().call({c, "cget", "-value"}));
      walk(c);
    }
  };
  walk(d->win);
  Radios codecs = {{"default", ""}};
  for (const CodecChoice& c : CODECS)
    codecs.emplace_back(std::string(c.label), std::string(c.value));
  const std::vector<std::pair<const tk::Var*, Radios>> want = {
      {d->v_codec.get(), codecs},
      {d->v_no_prores.get(), {{"default", ""}, {"Send original", "on"}, {"Use ProRes", "off"}}},
      {d->v_wav_fmt.get(), {{"default", ""}, {"16-bit", "16"}, {"24-bit", "24"}, {"keep source", "keep"}}},
      {d->v_dxv_alpha.get(),
       {{"default", ""},
        {"Convert to HAP \u03b1", "hap_alpha"},
        {"Mark & skip", "alley"},
        {"DXV \u03b1 via AME", "ame"}}},
      {d->v_alpha_route.get(), {{"default", ""}, {"Separate \u03b1 folder", "on"}, {"Main folder", "off"}}},
      {d->v_alpha.get(), {{"default", ""}, {"Auto", "auto"}, {"Force alpha", "on"}, {"Force no alpha", "off"}}},
      {d->v_key.get(), {{"default", ""}, {"Off", "off"}, {"Key only", "key"}, {"File + key", "both"}}},
      {d->v_action.get(), {{"default (auto)", ""}, {"Copy", "copy"}, {"Convert", "convert"}}},
      {d->v_scale.get(),
       {{"default", ""}, {"Original", "original"}, {"\u00bd Size", "half"}, {"\u00bc Size", "quarter"},
        {"Custom", "custom"}}},
      {d->v_audio.get(),
       {{"default", ""}, {"Keep original", "auto"}, {"Keep audio", "keep"}, {"No audio", "strip"}}},
      {d->v_rotate_fill.get(), {{"Black", "black"}, {"Transparent (alpha)", "alpha"}}},
  };
  EXPECT_EQ(shown.size(), want.size());
  for (const auto& [var, radios] : want) {
    SCOPED_TRACE(var->name());
    EXPECT_EQ(shown[var->name()], radios);
  }
  // Each card is its choice row: the row's dialog default, then every value with its dialog text.
  struct Card {
    const tk::Var* var;
    const SettingChoice* row;
    bool with_default = true;
  };
  const Card cards[] = {{d->v_no_prores.get(), &RECORD_AME_NO_PRORES_CHOICE},
                        {d->v_wav_fmt.get(), &WAV_FMT_CHOICE},
                        {d->v_dxv_alpha.get(), &DXV_ALPHA_CHOICE},
                        {d->v_alpha_route.get(), &ALPHA_ROUTE_CHOICE},
                        {d->v_alpha.get(), &ALPHA_FORCE_CHOICE},
                        {d->v_key.get(), &KEY_MODE_CHOICE},
                        {d->v_action.get(), &RECORD_ACTION_CHOICE},
                        {d->v_scale.get(), &SCALE_CHOICE},
                        {d->v_audio.get(), &AUDIO_CHOICE},
                        {d->v_rotate_fill.get(), &RECORD_ROTATE_FILL_CHOICE, false}};
  for (const Card& c : cards) {
    SCOPED_TRACE(std::string(c.row->key));
    Radios from_row;
    if (c.with_default) from_row.emplace_back(std::string(c.row->dialog_default), "");
    for (const ChoiceValue& v : c.row->values)
      from_row.emplace_back(std::string(v.dialog_text()), std::string(v.value));
    EXPECT_EQ(shown[c.var->name()], from_row);
  }
  // The main window's label stands where the dialog has none of its own.
  EXPECT_EQ(ALPHA_FORCE_CHOICE.values[0].label, "Auto (detect)");
  EXPECT_EQ(DXV_ALPHA_CHOICE.values[0].dialog_text(), DXV_ALPHA_CHOICE.values[0].label);
  d->_cancel_close();
}

TEST_F(FileDialogTest, RealEventsReachTheRecordAndTheOutputRecord) {
  FileRef a = add("clips/a.b.mov", 50);
  const fs::path marker = fs::current_path() / "x";
  fs::remove(marker);
  auto d = open({a});
  // The timeline's probe gives the file's own rate.
  ASSERT_TRUE(tk().run_until([&] { return d->_fps_probed; }, 20s));
  EXPECT_EQ(d->_detected_fps, 50.0);
  click(*d, radio(*d, "HAP Q"));
  click(*d, radio(*d, "Custom"));
  EXPECT_EQ(tk().call({"winfo", "manager", *d->_dlg_custom_frame}), "pack");
  type(*d, entry_of(*d, *d->v_cw), "1280");
  type(*d, entry_of(*d, *d->v_fps), "25");
  type(*d, entry_of(*d, *d->v_trim_start), "00:00:00:12");
  type(*d, entry_of(*d, *d->v_speed), "2");
  type(*d, entry_of(*d, *d->v_mask_l), "10");
  type(*d, entry_of(*d, *d->v_crop_w), "32");
  type(*d, entry_of(*d, *d->v_crop_h), "32");
  type(*d, entry_of(*d, *d->v_out_stem), "[exec touch x] $(id) \"q\" ", 3);
  // Letters beyond ASCII come in as a paste would: this display's keyboard map has none.
  tk().call({entry_of(*d, *d->v_out_stem), "insert", "end", "\u00e9"});
  click(*d, button(*d, "_v3"));
  click(*d, radio(*d, "Keep original"));
  click(*d, radio(*d, "Force alpha"));
  click(*d, radio(*d, "File + key"));
  click(*d, radio(*d, "Copy"));
  click(*d, check(*d, "Mirror horizontal"));
  click(*d, button(*d, "\u27f3 90\u00b0 right"));
  EXPECT_EQ(d->v_rotate->get(), "90");
  click(*d, radio(*d, "Transparent (alpha)"));
  click(*d, check(*d, "Reverse"));
  click(*d, check(*d, "Ping pong  (forward \u2192 backward)"));
  EXPECT_EQ(d->v_out_stem->get(), "[exec touch x] $(id) \"q\" \u00e9");
  EXPECT_EQ(tk().call({*d->_name_preview, "cget", "-text"}), "\u2192  [exec touch x] $(id) q \u00e9_v3.mov");
  const std::string geo = tk().call({"wm", "geometry", d->win});
  int saved = 0;
  d->on_save = [&](const std::vector<FileRef>& f) {
    ++saved;
    app()._after_override_save(f);
  };
  click(*d, button(*d, "Save & Close"));
  ASSERT_TRUE(tk().run_until([&] { return !tk().window_exists(d->win); }, 10s));
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(app()._dlg_geometry, geo);
  const FileOverrides& o = a->overrides;
  EXPECT_EQ(keys(o),
            "codec,custom_w,scale_mode,fps,trim_start,_fps_hint,speed,mask,crop,out_stem,out_suffix,audio,"
            "alpha_force,key_mode,action,hflip,rotate,rotate_fill,reverse,pingpong");
  EXPECT_EQ(o._fps_hint, 50.0);
  EXPECT_EQ(o.trim_start, "00:00:00:12");
  EXPECT_EQ(o.out_stem, "[exec touch x] $(id) \"q\" \u00e9");
  EXPECT_FALSE(fs::exists(marker));
  // The output record holds exactly the saved keys, in that order, the trim's frame rate with them.
  const std::string out = test::python(
      "import json,sys\n"
      "o=json.load(open(sys.argv[1],encoding='utf-8'))['files']['clips/a.b.mov']['overrides']\n"
      "print(list(o.keys()))\n"
      "print(o['codec'],o['custom_w'],o['scale_mode'],repr(o['fps']),o['trim_start'],o['speed'],o['mask'],"
      "o['crop'],o['out_stem'],o['out_suffix'],o['audio'],o['alpha_force'],o['key_mode'],o['action'],o['"
      "hflip'],"
      "o['rotate'],o['rotate_fill'],o['reverse'],o['pingpong'])\n",
      {record().string()});
  EXPECT_EQ(
      out,
      "['codec', 'custom_w', 'scale_mode', 'fps', 'trim_start', '_fps_hint', 'speed', 'mask', 'crop', "
      "'out_stem', "
      "'out_suffix', 'audio', 'alpha_force', 'key_mode', 'action', 'hflip', 'rotate', 'rotate_fill', "
      "'reverse', 'pingpong']\n"
      "hap_q 1280 custom '25' 00:00:00:12 2.0 [10, 0, 0, 0] [32, 32, 0, 0] [exec touch x] $(id) \"q\" \u00e9 "
      "_v3 auto on both copy True 90.0 alpha True True\n");
  // Opened again, the dialog shows what was typed.
  auto again = open({a});
  EXPECT_EQ(again->v_out_stem->get(), "[exec touch x] $(id) \"q\" \u00e9");
  EXPECT_EQ(again->v_speed->get(), "2.0");
  EXPECT_EQ(again->v_rotate->get(), "90");
  // Frames counted at the file's own rate: 12 frames at 50 per second.
  ASSERT_TRUE(again->_tl_start);
  EXPECT_NEAR(*again->_tl_start, 0.24, 1e-9);
  // Text with a line break goes through the form unchanged too.
  again->v_out_suffix->set("_a\nb");
  EXPECT_NE(tk().call({*again->_name_preview, "cget", "-text"}).find("_a\nb.mov"), std::string::npos);
  again->_apply();
  // The trim counts frames: Save waits for the file's own rate when it is not known yet.
  ASSERT_TRUE(tk().run_until([&] { return !tk().window_exists(again->win); }, 20s));
  EXPECT_EQ(a->overrides.out_suffix, "_a\nb");
  EXPECT_EQ(a->overrides._fps_hint, 50.0);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FileDialogTest, ProbeCorrectsTheAudioFlagAndNeverClearsAlpha) {
  // A clip with neither alpha nor sound, recorded with both: the probe clears the audio flag but
  // keeps the alpha flag, which the list's own probe may have seen where this one cannot.
  FileRef a = add("flags.mov");
  a->has_alpha = true;
  a->has_audio = true;
  app()._open_settings({a});
  std::shared_ptr<FileSettingsDialog> d = last();
  ASSERT_TRUE(d && d->_info_lbl);
  ASSERT_TRUE(tk().run_until([&] { return !a->has_audio; }, 20s));
  EXPECT_TRUE(a->has_alpha);
  EXPECT_TRUE(tk().run_until(
      [&] {
        return tk().call({*d->_info_lbl, "cget", "-text"}).find("Alpha: no") != std::string::npos;
      },
      20s));
  d->_cancel_close();
}

// A file replaced on disk since the list read it (another size): the dialog's probe gives the
// record the new video and sound codecs (as ffprobe names them), which the row shows and the batch
// decides by. A file of the size the list read keeps the codecs the list gave it.
TEST_F(FileDialogTest, AReplacedFileGetsItsNewCodecsInItsRowAndRecord) {
  FileRef a = add("swap.mov");
  a->audio_codec = "";  // read without sound
  a->size = static_cast<long long>(fs::file_size(a->path));
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=1", "-f", "lavfi",
               "-i", "sine=d=1:sample_rate=48000", "-c:v", "libx264", "-c:a", "aac", "-shortest", a->path};
  ASSERT_EQ(platform::run_process(spec).exit_code, 0);
  spec.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", a->path};
  ASSERT_EQ(platform::run_process(spec).out, "h264\naac\n");
  ASSERT_NE(static_cast<long long>(fs::file_size(a->path)), a->size);
  const std::string iid = *a->tree_iid;
  EXPECT_EQ(tk().call({*app().tree, "set", iid, "codec"}), RaraViduzevApp::_codec_label(*a));
  const std::string before = tk().call({*app().tree, "set", iid, "codec"});
  app()._open_settings({a});
  std::shared_ptr<FileSettingsDialog> d = last();
  ASSERT_TRUE(d);
  ASSERT_TRUE(tk().run_until([&] { return a->src_codec == "h264"; }, 20s)) << a->src_codec;
  EXPECT_EQ(a->audio_codec, "aac");
  EXPECT_TRUE(a->has_audio);
  EXPECT_EQ(tk().call({*app().tree, "set", iid, "codec"}), RaraViduzevApp::_codec_label(*a));
  EXPECT_NE(tk().call({*app().tree, "set", iid, "codec"}), before);
  EXPECT_EQ(tk().call({*app().tree, "set", iid, "audio"}), "\u266a");
  d->_cancel_close();

  FileRef b = add("same.mov");
  b->size = static_cast<long long>(fs::file_size(b->path));
  b->src_codec = "mpeg4video";  // a name of its own for what ffprobe calls mpeg4
  app()._open_settings({b});
  d = last();
  ASSERT_TRUE(d && d->_info_lbl);
  ASSERT_TRUE(tk().run_until(
      [&] { return tk().call({*d->_info_lbl, "cget", "-text"}).find("Video: MPEG4") != std::string::npos; }, 20s))
      << tk().call({*d->_info_lbl, "cget", "-text"});
  tk().update();
  EXPECT_EQ(b->src_codec, "mpeg4video");
  d->_cancel_close();
}

TEST_F(FileDialogTest, RefusedValuesKeepTheDialogOpenAndTheRecordUnchanged) {
  FileRef a = add("a.mov");
  a->overrides.codec = "hap";
  auto d = open({a});
  struct Case {
    tk::Var* var;
    std::string text;
    std::string message;
    tk::Var* var2 = nullptr;  // a second field the case fills
    std::string text2;
  };
  // The clip is 1 s long.
  const Case cases[] = {
      {d->v_speed.get(), "0", "Speed must be above 0"},
      {d->v_fps.get(), " -5", "Frame rate must be above 0"},  // a leading "-" would be an option of xdotool's
      {d->v_crop_w.get(), "100", "goes beyond the 64 \u00d7 64 frame", d->v_crop_h.get(), "10"},
      {d->v_trim_start.get(), " -5", "Trim start cannot be negative (\"-5\").", d->v_trim_end.get(), "1"},
      {d->v_trim_end.get(), " -1", "Trim end cannot be negative (\"-1\")."},
      {d->v_trim_start.get(), "2", "Trim start (2) must come before the end of the clip (00:00:01:00)."},
      {d->v_trim_start.get(), "00:00:01:00", "must come before the end of the clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string old = c.var->get();
    tk().call({"set", "::qor_boxes", ""});
    type(*d, entry_of(*d, *c.var), c.text, static_cast<int>(old.size()));
    if (c.var2) type(*d, entry_of(*d, *c.var2), c.text2, static_cast<int>(c.var2->get().size()));
    click(*d, button(*d, "Save & Close"));
    ASSERT_TRUE(tk().run_until([&] { return !boxes().empty(); }, 10s)) << c.text;
    EXPECT_NE(tk().call({"dict", "get", boxes()[0], "-message"}).find(c.message), std::string::npos)
        << tk().call({"dict", "get", boxes()[0], "-message"});
    EXPECT_TRUE(tk().window_exists(d->win));
    EXPECT_FALSE(d->_dead());
    EXPECT_EQ(keys(a->overrides), "codec");
    c.var->set("");
    if (c.var2) c.var2->set("");
  }
  // An end before its start.
  d->v_trim_start->set("00:00:00:10");
  d->v_trim_end->set("00:00:00:05");
  tk().call({"set", "::qor_boxes", ""});
  d->_apply();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(tk().call({"dict", "get", boxes()[0], "-message"}).find("must come after"), std::string::npos);
  d->v_trim_end->set("00:00:00:20");
  // A variable that cannot be read: the dialog says so and stays usable.
  d->v_hflip->set("not a truth value");
  tk().call({"set", "::qor_boxes", ""});
  d->_apply();
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_TRUE(tk().window_exists(d->win));
  EXPECT_EQ(keys(a->overrides), "codec");
  d->v_hflip->set_bool(false);
  d->v_speed->set("1.5");
  d->_apply();
  EXPECT_FALSE(tk().window_exists(d->win));
  EXPECT_EQ(keys(a->overrides), "codec,trim_start,trim_end,_fps_hint,speed");
}

TEST_F(FileDialogTest, SeveralFilesAndSeveralDialogsLoseNothing) {
  FileRef a = add("a.mov", 25, 12);  // long enough for its in point at 10 s
  FileRef b = add("b.mov");
  a->overrides.trim_start = "0:10";
  a->overrides.out_stem = "mine";
  a->overrides.out_dir = (dir_.path() / "out").string();
  a->overrides.out_dedup = "_2";
  b->overrides.crop = std::array<long long, 4>{32, 32, 0, 0};
  b->overrides.codec = "dxv";
  auto m = open({a, b});
  click(*m, radio(*m, "HAP"));
  click(*m, button(*m, "Save & Close"));
  EXPECT_EQ(a->overrides.codec, "hap");
  EXPECT_EQ(a->overrides.trim_start, "0:10");
  EXPECT_EQ(a->overrides.out_stem, "mine");
  EXPECT_EQ(a->overrides.out_dir, (dir_.path() / "out").string());
  EXPECT_EQ(b->overrides.codec, "hap");
  EXPECT_EQ(b->overrides.crop, (std::array<long long, 4>{32, 32, 0, 0}));
  EXPECT_FALSE(b->overrides.out_stem);

  // One file in two dialogs, its own and a group's: the later save keeps what the earlier one stored.
  app()._dlg_geometry.clear();
  auto one = open({a});
  auto two = open({b, a});
  ASSERT_NE(one, two);
  click(*two, radio(*two, "HAP Q"));
  click(*two, button(*two, "Save & Close"));
  EXPECT_EQ(a->overrides.codec, "hap_q");
  EXPECT_EQ(b->overrides.codec, "hap_q");
  click(*one, radio(*one, "No audio"));
  click(*one, button(*one, "Save & Close"));
  EXPECT_EQ(a->overrides.codec, "hap_q");
  EXPECT_EQ(a->overrides.audio, "strip");
  EXPECT_EQ(a->overrides.out_stem, "mine");
  // The list clears the output folder while a dialog is open: the save does not bring it back.
  auto three = open({a});
  app()._clear_out_dir({a});
  click(*three, button(*three, "_v2"));
  click(*three, button(*three, "Save & Close"));
  EXPECT_FALSE(a->overrides.out_dir);
  EXPECT_EQ(a->overrides.out_suffix, "_v2");
  // Clear all gives each file an empty record of its own; Cancel changes nothing.
  auto four = open({a, b});
  click(*four, button(*four, "Clear all"));
  EXPECT_EQ(a->overrides, FileOverrides{});
  EXPECT_EQ(b->overrides, FileOverrides{});
  b->overrides.codec = "dxv";
  auto five = open({b});
  click(*five, radio(*five, "HAP"));
  tk().call({"focus", "-force", five->win});
  xdo({"key", "Escape"});
  ASSERT_TRUE(tk().run_until([&] { return !tk().window_exists(five->win); }, 10s));
  EXPECT_EQ(b->overrides.codec, "dxv");
}

// A click and then a double click on a row, fast (three presses, the last two a double click and
// the last three a triple): one dialog opens. Asked for again while it is open, it comes to the
// front; another file's row opens a dialog of its own; and while the viewer (Ctrl + double click)
// shows a file, a double click on its row still opens that file's settings.
TEST_F(FileDialogTest, AClickAndADoubleClickOpenOneDialogThatAskingAgainRaises) {
  FileRef a = add("a.mov");
  FileRef b = add("b.mov");
  const std::string tree = *app().tree;
  const auto clicks_on = [&](const FileRef& f, const char* count, bool ctrl = false) {
    tk().update();
    const std::vector<std::string> box = tk().call_list({tree, "bbox", *f->tree_iid});
    ASSERT_EQ(box.size(), 4u);
    int x = std::stoi(tk().call({"winfo", "rootx", tree})) + std::stoi(box[0]) + 30;
    const int y = std::stoi(tk().call({"winfo", "rooty", tree})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
    if (std::pair(x, y) == pointer_) x += 3;  // "--sync" waits for a move
    pointer_ = {x, y};
    std::vector<std::string> args = {"mousemove", "--sync", std::to_string(x), std::to_string(y)};
    if (ctrl) args.insert(args.end(), {"keydown", "ctrl"});
    args.insert(args.end(), {"click", "--repeat", count, "--delay", "80", "1"});
    if (ctrl) args.insert(args.end(), {"keyup", "ctrl"});
    xdo(args);
    settle();
  };
  const auto open_dialogs = [&] {
    std::vector<std::shared_ptr<FileSettingsDialog>> out;
    for (const auto& d : app()._settings_dlgs)
      if (d && !d->_dead()) out.push_back(d);
    return out;
  };
  const auto on_top = [&] { return tk().call_list({"wm", "stackorder", "."}).back(); };
  clicks_on(a, "3");
  ASSERT_TRUE(tk().run_until([&] { return !open_dialogs().empty(); }, 20s));
  const std::shared_ptr<FileSettingsDialog> d = open_dialogs().front();
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", d->win}) == "1"; }, 20s));
  settle();
  EXPECT_EQ(open_dialogs().size(), 1u);
  EXPECT_EQ(d->infos, std::vector<FileRef>{a});

  tk().call({"raise", "."});
  ASSERT_TRUE(tk().run_until([&] { return on_top() == "."; }, 10s));
  clicks_on(a, "2");
  EXPECT_TRUE(tk().run_until([&] { return on_top() == d->win; }, 10s)) << on_top();
  ASSERT_EQ(open_dialogs().size(), 1u);
  EXPECT_TRUE(open_dialogs().front() == d);

  tk().call({"raise", "."});
  ASSERT_TRUE(tk().run_until([&] { return on_top() == "."; }, 10s));
  clicks_on(b, "2");
  ASSERT_TRUE(tk().run_until([&] { return open_dialogs().size() == 2u; }, 20s));
  EXPECT_EQ(open_dialogs().back()->infos, std::vector<FileRef>{b});
  for (const auto& o : open_dialogs())
    o->_cancel_close();

  clicks_on(a, "1");  // a alone selected, as the Ctrl + double click then finds it
  clicks_on(a, "2", true);
  std::shared_ptr<FileSettingsDialog> viewer;
  ASSERT_TRUE(tk().run_until(
      [&] {
        viewer = app()._preview_win.lock();
        return viewer && tk().call({"winfo", "viewable", viewer->win}) == "1";
      },
      20s));
  EXPECT_EQ(viewer->infos, std::vector<FileRef>{a});
  tk().call({"raise", "."});
  ASSERT_TRUE(tk().run_until([&] { return on_top() == "."; }, 10s));
  clicks_on(a, "2");
  const auto settings_of_a = [&] {
    std::vector<std::shared_ptr<FileSettingsDialog>> out;
    for (const auto& o : open_dialogs())
      if (!o->_preview_only && o->infos == std::vector<FileRef>{a}) out.push_back(o);
    return out;
  };
  EXPECT_TRUE(tk().run_until([&] { return settings_of_a().size() == 1u; }, 20s));
  for (const auto& o : settings_of_a())
    o->_cancel_close();
  viewer->_on_preview_close();
}

TEST_F(FileDialogTest, TwoHundredDialogsLeaveNoCommandTimerOrVariable) {
  FileRef a = add("a.mov");
  FileRef b = add("b.mov");
  tk().update();
  auto count = [&](const char* what) { return tk().call_list({"info", what}).size(); };
  auto timers = [&] { return tk().call_list({"after", "info"}).size(); };
  // Let the main window's own start-up timers run out first.
  ASSERT_TRUE(tk().run_until([&] { return timers() <= 1; }, 10s)) << tk().call({"after", "info"});
  const std::size_t commands = count("commands"), globals = count("globals"), after = timers();
  const int children = running_children();
  std::vector<std::weak_ptr<FileSettingsDialog>> closed;
  for (int i = 0; i < 200; ++i) {
    // The first few probe their file as they open and close at once; the rest do not probe.
    if (i == 10) app().ffprobe_path.reset();
    std::shared_ptr<FileSettingsDialog> d;
    switch (i % 5) {
      case 0:
        d = FileSettingsDialog::create(tk(), ".", {a}, {}, &app());
        break;
      case 1:
        d = FileSettingsDialog::create(tk(), ".", {a, b}, {}, &app());
        break;
      case 2:
        d = FileSettingsDialog::create(tk(), ".", {a}, {}, &app(), true);
        break;
      default:
        d = FileSettingsDialog::create(tk(), ".", {b}, {}, &app());
        break;
    }
    bool late = false;
    d->_after(i < 20 && i % 5 != 3 ? 30 : 100000, [&late] { late = true; });
    switch (i % 5) {
      case 0:
        d->_cancel_close();
        break;
      case 1:
        d->_apply();
        break;
      case 2:
        tk().call({tk().call({"wm", "protocol", d->win, "WM_DELETE_WINDOW"})});
        break;
      case 3:
        tk().call({"focus", "-force", d->win});
        tk().update();
        xdo({"key", "Escape"});
        EXPECT_TRUE(tk().run_until([&] { return !tk().window_exists(d->win); }, 10s));
        break;
      default:
        d->_clear();
        break;
    }
    EXPECT_FALSE(d->_after(0, [] {})) << "close route " << i % 5;
    d->_teardown();  // a second teardown is harmless
    closed.push_back(d);
    d.reset();
    if (i < 20) tk().run_until([] { return false; }, 60ms);
    tk().update();
    EXPECT_FALSE(late);
  }
  for (const auto& w : closed)
    EXPECT_TRUE(w.expired());
  EXPECT_TRUE(app()._settings_dlgs.empty());
  EXPECT_TRUE(tk().run_until([&] { return running_children() <= children; }, 20s));
  tk().update();
  EXPECT_EQ(count("commands"), commands);
  EXPECT_EQ(count("globals"), globals);
  EXPECT_EQ(timers(), after) << tk().call({"after", "info"});
}

TEST_F(FileDialogTest, GeometryMemoryAndTheCascade) {
  FileRef a = add("a.mov");
  FileRef b = add("b.mov");
  app()._dlg_geometry = "800x600+100+100";
  auto one = open({a});
  EXPECT_EQ(tk().call({"wm", "geometry", one->win}), "800x600+100+100");
  auto two = open({b});
  EXPECT_EQ(tk().call({"wm", "geometry", two->win}), "800x600+128+128");
  // The X server's own account of where the window is.
  const std::string id = tk().call({"wm", "frame", two->win});
  const std::string info =
      display().xdotool_output({"getwindowgeometry", std::to_string(std::stoul(id, nullptr, 16))});
  EXPECT_NE(info.find("Position: 128,128"), std::string::npos) << info;
  EXPECT_NE(info.find("Geometry: 800x600"), std::string::npos) << info;
  tk().call({"wm", "geometry", two->win, "820x610+300+200"});
  tk().update();
  two->_cancel_close();
  EXPECT_EQ(app()._dlg_geometry, "820x610+300+200");
  one->_cancel_close();
  EXPECT_EQ(app()._dlg_geometry, "800x600+100+100");
  // A position off the screen is dropped, the size kept; an unreadable text gives the fallback.
  app()._dlg_geometry = "800x600+1900+100";
  auto three = open({a});
  EXPECT_EQ(tk().call({"winfo", "width", three->win}) + "x" + tk().call({"winfo", "height", three->win}),
            "800x600");
  three->_cancel_close();
  app()._dlg_geometry = "800x600+-8+-8";
  auto four = open({a});
  EXPECT_EQ(tk().call({"winfo", "width", four->win}) + "x" + tk().call({"winfo", "height", four->win}),
            "1060x760");
  four->_cancel_close();
  // The viewer keeps its own slot, following every move.
  app()._open_preview({a});
  auto v = app()._preview_win.lock();
  ASSERT_TRUE(v);
  tk().update();
  tk().call({"wm", "geometry", v->win, "700x500+40+50"});
  ASSERT_TRUE(tk().run_until([&] { return app()._preview_dlg_geometry == "700x500+40+50"; }, 10s))
      << app()._preview_dlg_geometry;
  v->_on_preview_close();
  EXPECT_EQ(app()._dlg_geometry, "1060x760+0+0");
  app()._open_preview({a});
  auto v2 = app()._preview_win.lock();
  tk().update();
  EXPECT_EQ(tk().call({"wm", "geometry", v2->win}), "700x500+40+50");
  v2->_on_preview_close();
}

// The rotation line follows what the engine writes: a frame kept at its own size is rounded up to
// the codec's block before it is turned; a scaled one is shown at its own size.
TEST_F(FileDialogTest, RotationLineShowsTheFrameTheEngineWrites) {
  FileRef a = add("a.mov");
  a->width = 50;
  a->height = 30;
  app().codec_var.set("libx264");
  auto d = open({a});
  auto line = [&] { return tk().call({*d->_rotate_out_lbl, "cget", "-text"}); };
  d->v_rotate->set("90");
  EXPECT_EQ(line(), "Output size after rotation: 32 \u00d7 52  (was 50 \u00d7 30)");
  click(*d, radio(*d, "\u00bd Size"));
  EXPECT_EQ(d->v_scale->get(), "half");
  EXPECT_EQ(line(), "Output size after rotation: 30 \u00d7 50  (was 50 \u00d7 30)");
  click(*d, radio(*d, "Original"));
  d->v_codec->set("hap_q");
  EXPECT_EQ(line(), "Output size after rotation: 32 \u00d7 56  (was 50 \u00d7 30)");
  // A free turn: the encoders that refuse some sizes get the turned 52x32 frame (59x59) padded out
  // to what they take (the texture encoders' block, even sides for H.264, an even width for the plain
  // ProRes encoder, widths of 4 for QuickTime Animation); encoders that take any size take it as it is.
  d->v_rotate->set("45");
  EXPECT_EQ(line(), "Output size after rotation: 64 \u00d7 64  (was 50 \u00d7 30)");
  d->v_codec->set("hap");
  EXPECT_EQ(line(), "Output size after rotation: 60 \u00d7 60  (was 50 \u00d7 30)");
  d->v_codec->set("libx264");
  EXPECT_EQ(line(), "Output size after rotation: 60 \u00d7 60  (was 50 \u00d7 30)");
  d->v_codec->set("prores");
  EXPECT_EQ(line(), "Output size after rotation: 60 \u00d7 59  (was 50 \u00d7 30)");
  d->v_codec->set("qtrle");
  d->v_rotate->set("30");
  EXPECT_EQ(line(), "Output size after rotation: 64 \u00d7 54  (was 50 \u00d7 30)");
  d->v_codec->set("ffv1");
  EXPECT_EQ(line(), "Output size after rotation: 61 \u00d7 54  (was 50 \u00d7 30)");
  d->v_codec->set("dxv");
  d->v_rotate->set("30");
  EXPECT_EQ(line(), "Output size after rotation: 64 \u00d7 56  (was 50 \u00d7 30)");
}

TEST_F(FileDialogTest, CodecLocksTheCustomSizeRowAndThePicker) {
  FileRef a = add("a.mov");
  app().codec_var.set("notchlc");
  app().notchlc_no_prores_var.set_bool(true);
  auto d = open({a});
  const std::string inner = *d->_scroll_cv + ".inner";
  std::vector<std::string> packed = tk().call_list({"pack", "slaves", inner});
  EXPECT_EQ(packed[1], d->_codec_card->path());
  EXPECT_EQ(packed[2], d->_ame_ovr_card->path());
  EXPECT_EQ(packed[3], d->_alpha_route_card->path());
  const std::string force = radio(*d, "Force alpha");
  EXPECT_EQ(tk().call({force, "instate", "disabled"}), "1");
  EXPECT_EQ(tk().call({entry_of(*d, *d->v_mask_l), "cget", "-state"}), "disabled");
  EXPECT_EQ(tk().call({entry_of(*d, *d->v_out_suffix), "cget", "-state"}), "normal");
  click(*d, radio(*d, "Use ProRes"));
  EXPECT_EQ(tk().call({force, "instate", "disabled"}), "0");
  EXPECT_EQ(tk().call({entry_of(*d, *d->v_mask_l), "cget", "-state"}), "normal");
  click(*d, find(d->_ame_ovr_card->path(), "TRadiobutton", "default"));
  EXPECT_EQ(d->v_no_prores->get(), "");
  EXPECT_EQ(tk().call({force, "instate", "disabled"}), "1");
  // From HAP back to NotchLC the cards come back directly under CODEC, in reverse.
  click(*d, radio(*d, "HAP"));
  d->v_codec->set("");
  packed = tk().call_list({"pack", "slaves", inner});
  EXPECT_EQ(packed[2], d->_alpha_route_card->path());
  EXPECT_EQ(packed[3], d->_ame_ovr_card->path());
  d->v_no_prores->set("off");
  // The custom size row follows the scale.
  click(*d, radio(*d, "Custom"));
  EXPECT_EQ(tk().call({"winfo", "manager", *d->_dlg_custom_frame}), "pack");
  click(*d, radio(*d, "Original"));
  EXPECT_EQ(tk().call({"winfo", "manager", *d->_dlg_custom_frame}), "");
  // Any encoder through the picker, for this file only.
  click(*d, button(*d, "  More codecs\u2026  "));
  std::string picker;
  ASSERT_TRUE(tk().run_until(
      [&] {
        for (const std::string& w : tk().call_list({"winfo", "children", d->win}))
          if (tk().call({"winfo", "class", w}) == "Toplevel" &&
              tk().call({"wm", "title", w}) == "Choose a codec")
            picker = w;
        return !picker.empty() && tk().call({"winfo", "viewable", picker}) == "1";
      },
      10s));
  EXPECT_EQ(tk().call({"wm", "transient", picker}), d->win);
  tk().call({"set", tk().call({picker + ".search.entry", "cget", "-textvariable"}), "prores_ks"});
  tk().update();
  std::string pick;
  for (const std::string& row : tk().call_list({"pack", "slaves", picker + ".body.cv.inner"}))
    if (tk().window_exists(row + ".b") && pick.empty()) pick = row + ".b";
  ASSERT_FALSE(pick.empty());
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", pick}) == "1"; }, 10s));
  tk().update();
  const int x = std::stoi(tk().call({"winfo", "rootx", pick})) + 20;
  const int y =
      std::stoi(tk().call({"winfo", "rooty", pick})) + std::stoi(tk().call({"winfo", "height", pick})) / 2;
  xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_TRUE(tk().run_until([&] { return !tk().window_exists(picker); }, 10s));
  EXPECT_EQ(d->v_codec->get(), "prores_ks");
  EXPECT_EQ(tk().call({*d->_codec_pick_lbl, "cget", "-text"}), "\u2192 prores_ks");
  EXPECT_EQ(app().codec_var.get(), "notchlc");
  for (const char* t : {"HAP", "HAP Q", "DXV 3"})
    EXPECT_EQ(tk().call({radio(*d, t), "instate", "selected"}), "0");
  EXPECT_EQ(tk().call({force, "instate", "disabled"}), "0");
  click(*d, radio(*d, "HAP"));
  EXPECT_EQ(tk().call({*d->_codec_pick_lbl, "cget", "-text"}), "");
  d->_cancel_close();
}

}  // namespace
}  // namespace qorconvert
