// The converter's main window on a display of the test's own, driven as a user drives it: folders
// typed into the fields' variables, a codec picked, the buttons pressed. A batch of generated clips
// converts to HAP while the rows, the progress bar and the lines follow; a screenshot of the window
// is kept in the test's output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/ame_simulator.h"
#include "qorconvert/tests/engine_support.h"
#include "qorconvert/tests/message_boxes.h"
#include "testing/private_display.h"
#include "testing/test_dirs.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/widgets.h"
#include "ui/widgets.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : appdata_("APPDATA", dir_.path().string()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    interp_->call({"wm", "geometry", ".", "1280x800"});
  }
  ~MainWindowTest() override {
    app_.reset();
    interp_.reset();
  }
  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  std::string text_of(const std::string& w) { return tk().call({w, "cget", "-text"}); }
  // Presses a drawn button as the pointer does, once it is on screen.
  void press(const std::string& button) {
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", button}) == "1"; }, 20s));
    tk().call({"event", "generate", button, "<Button-1>"});
  }
  std::vector<std::string> pack_slaves(const std::string& w) { return tk().call_list({"pack", "slaves", w}); }
  // The window whose path ends in `suffix`, anywhere below `from`.
  std::string find(const std::string& suffix, const std::string& from = ".") {
    for (const std::string& c : tk().call_list({"winfo", "children", from})) {
      if (c.ends_with(suffix)) return c;
      if (std::string f = find(suffix, c); !f.empty()) return f;
    }
    return "";
  }
  std::string leaf(const std::string& path) { return path.substr(path.rfind('.') + 1); }
  std::vector<std::string> leaves(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths)
      out.push_back(leaf(p));
    return out;
  }

  qor::test::TempDir dir_;
  test::ScopedEnv appdata_;
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

TEST_F(MainWindowTest, StandsAsLaidOutAtStart) {
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", ".outer.bot"}) == "1"; }, 20s));
  // The header, right to left: the mode indicator (empty), the hint, the three tools.
  EXPECT_EQ(leaves(pack_slaves(".outer.hdr")),
            (std::vector<std::string>{"badge", "title", "mode", "drop", "sync", "pixelmap", "generator"}));
  EXPECT_EQ(text_of(".outer.hdr.title.sub"), "Tavik batch encoder  \u00b7  v3.0");
  EXPECT_EQ(text_of(*app().mode_lbl), "");
  // SOURCE and OUTPUT rows: each button stands 6 after what is before it.
  for (const char* b : {".r0.browse", ".r0.scan", ".r0.quick", ".r1.browse"}) {
    const std::string w = find(b);
    ASSERT_FALSE(w.empty()) << b;
    EXPECT_NE(tk().call({"pack", "info", w}).find("-padx {6 0}"), std::string::npos)
        << b << ": " << tk().call({"pack", "info", w});
  }
  // The settings card with HAP: CODEC | ALPHA/KEY | SCALE | AUDIO | HAP CHUNKS ... | PARALLEL.
  const std::string set_c = find(".set").empty() ? "" : find(".c", find(".set"));
  std::vector<std::string> order = leaves(pack_slaves(set_c));
  EXPECT_EQ(order, (std::vector<std::string>{"codec", "vl1", "alphakey", "vl2", "scale", "vl3", "audio",
                                             "parallel", "vl4", "condsep", "hapchunks"}));
  EXPECT_EQ(app().codec_var.get(), "hap");
  EXPECT_EQ(app().alpha_disp_var.get(), "Auto (detect)");
  EXPECT_EQ(app().key_disp_var.get(), "Off");
  // Choosing DXV 3 by its radio button moves DXV ALPHA into the dependent column's place.
  tk().call({set_c + ".codec.radios.dxv", "invoke"});
  EXPECT_EQ(leaves(pack_slaves(set_c)).back(), "dxvalpha");
  tk().call({set_c + ".codec.radios.hap", "invoke"});
  EXPECT_EQ(leaves(pack_slaves(set_c)).back(), "hapchunks");
  // Custom scale shows the W / H row; other sizes hide it.
  app().scale_display_var.set("Custom");
  tk().call({"event", "generate", set_c + ".scale.cb", "<<ComboboxSelected>>"});
  EXPECT_EQ(app().scale_var.get(), "custom");
  EXPECT_EQ(tk().call({"winfo", "manager", *app()._custom_frame}), "pack");
  // The list's headings and the bar's buttons.
  std::vector<std::string> heads;
  for (std::string_view c : RaraViduzevApp::_COLS)
    heads.push_back(tk().call({*app().tree, "heading", std::string(c), "-text"}));
  EXPECT_EQ(heads,
            (std::vector<std::string>{"File", "\u03b1", "\u266a", "Codec", "Size", "Status", "\u2699"}));
  // The buttons are packed before the two lines, which stand at the left all the same.
  EXPECT_EQ(leaves(pack_slaves(".outer.bot")),
            (std::vector<std::string>{"cancel", "convert", "selected", "copy", "export", "stats", "status"}));
  EXPECT_NE(tk().call({"pack", "info", ".outer.bot.stats"}).find("-side left"), std::string::npos);
  EXPECT_EQ(app().filter_var.get(), std::string(RaraViduzevApp::_FILTER_PH));
}

TEST_F(MainWindowTest, ABatchOfClipsConvertsToHapFromTheWindow) {
  const fs::path src = dir_.path() / "shoot";
  const fs::path out = dir_.path() / "delivery";
  fs::create_directories(src / "day2");
  for (const char* name : {"a.mov", "b.mov", "day2/c.mov"})
    testing::make_clip(src / name, 8, false, {"-c:v", "qtrle"});

  // Folders typed into the fields, Scan pressed.
  app().source_var.set(src.string());
  app().output_var.set(out.string());
  press(find(".r0.scan"));
  ASSERT_TRUE(tk().run_until([&] { return tk().call_list({*app().tree, "children", ""}).size() == 3; }, 60s));
  EXPECT_EQ(text_of(*app().stats_label), "3\u00a0files  \u00b7  3\u00a0pending  \u00b7  0\u00a0skipped");

  // HAP picked, Convert pressed.
  tk().call({find(".codec.radios.hap"), "invoke"});
  ASSERT_EQ(app().codec_var.get(), "hap");
  std::vector<double> bar_seen;
  app().progress_var->trace_write([&] { bar_seen.push_back(app().progress_var->get_double()); });
  press(".outer.bot.convert");
  ASSERT_TRUE(tk().run_until(
      [&] {
        return !app().converting && app().progress_var->get_double() == 100.0 &&
               text_of(*app().status_label).starts_with("Done");
      },
      120s))
      << text_of(*app().status_label);

  // Every row says Done, the bar went up to 100, the summary counts three conversions.
  for (const std::string& iid : tk().call_list({*app().tree, "children", ""}))
    EXPECT_EQ(tk().call({*app().tree, "set", iid, "status"}), "Converted") << iid;
  ASSERT_FALSE(bar_seen.empty());
  EXPECT_EQ(bar_seen.back(), 100.0);
  EXPECT_NE(text_of(*app().status_label).find("3\u00a0converted"), std::string::npos)
      << text_of(*app().status_label);
  for (const FileRef& f : app().files) {
    ASSERT_TRUE(f->output_path) << f->rel_path;
    EXPECT_EQ(testing::stream_info(*f->output_path, "v").at("codec_name"), "hap") << *f->output_path;
  }

  // A picture of the window for the test's output.
  tk().run_until([] { return false; }, 300ms);
  const fs::path shot = qor::test::binary_dir() / "main_window.png";
  platform::ProcessSpec spec;
  spec.argv = {"import", "-window", tk().call({"winfo", "id", "."}), shot.string()};
  spec.env_set = {{"DISPLAY", qor::test::PrivateDisplay::get(96).name()}};
  spec.timeout = 30s;
  EXPECT_EQ(platform::run_process(spec).exit_code, 0);
  EXPECT_TRUE(fs::exists(shot));
}

// After a batch, a new OUTPUT folder typed into the field shows what that folder holds: its
// missing outputs are Pending again and Convert writes them there; typing the old folder back shows
// its outputs as Skipped.
TEST_F(MainWindowTest, ANewOutputFolderShowsItsOwnStatuses) {
  const fs::path src = dir_.path() / "shoot";
  const fs::path first = dir_.path() / "delivery";
  const fs::path second = dir_.path() / "delivery 2";
  fs::create_directories(src);
  for (const char* name : {"a.mov", "b.mov"})
    testing::make_clip(src / name, 8, false, {"-c:v", "qtrle"});
  app().source_var.set(src.string());
  app().output_var.set(first.string());
  press(find(".r0.scan"));
  ASSERT_TRUE(tk().run_until([&] { return tk().call_list({*app().tree, "children", ""}).size() == 2; }, 60s));
  tk().call({find(".codec.radios.hap"), "invoke"});
  const auto convert_and_wait = [&] {
    const std::vector<test::SeenBox> boxes =
        test::answer_message_boxes(tk(), {}, [&] { press(".outer.bot.convert"); });
    for (const test::SeenBox& b : boxes)
      ADD_FAILURE() << b.title << ": " << b.text;
    ASSERT_TRUE(tk().run_until(
        [&] { return !app().converting && text_of(*app().status_label).starts_with("Done"); }, 120s))
        << text_of(*app().status_label);
  };
  convert_and_wait();
  const auto row_states = [&] {
    std::vector<std::string> out;
    for (const std::string& iid : tk().call_list({*app().tree, "children", ""}))
      out.push_back(tk().call({*app().tree, "set", iid, "status"}));
    return out;
  };
  ASSERT_EQ(row_states(), (std::vector<std::string>{"Converted", "Converted"}));

  // The field typed over, a key at a time, as the entry writes its variable.
  const std::string entry = find(".r1.ent.entry");
  const auto type_output = [&](const fs::path& folder) {
    tk().call({"focus", "-force", entry});
    tk().call({entry, "delete", "0", "end"});
    for (char c : folder.string())
      tk().call({entry, "insert", "insert", std::string(1, c)});
    ASSERT_EQ(app().output_var.get(), folder.string());
  };
  ASSERT_EQ(tk().call({"winfo", "class", entry}), "Entry");
  type_output(second);
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Pending", "Pending"}));
  EXPECT_EQ(text_of(*app().stats_label), "2\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped");
  convert_and_wait();
  for (const char* name : {"a.mov", "b.mov"})
    EXPECT_EQ(testing::stream_info(second / name, "v").at("codec_name"), "hap") << name;

  type_output(first);
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Skipped", "Skipped"}));
  EXPECT_EQ(text_of(*app().stats_label), "2\u00a0files  \u00b7  0\u00a0pending  \u00b7  2\u00a0skipped");
}

// A codec or key matte mode picked after a batch shows the statuses of the outputs it names, in the
// folder list and in the quick list alike: ProRes, named ".mov" as HAP is, finds only HAP's outputs
// there and counts them as not its own: Convert asks before it writes ProRes over them, and keeps
// them when told no; H.264 names ".mp4" files, which Convert writes, but one the run did not write
// is kept; back on HAP its outputs are not there (ProRes's are) until Convert, asked, writes them
// again; "Key only" names "_key" files that are not there.
class CodecStatuses : public MainWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> row_states() {
    std::vector<std::string> out;
    for (const FileRef& f : app().files)
      out.push_back(f->tree_iid ? tk().call({*app().tree, "set", *f->tree_iid, "status"}) : "?");
    return out;
  }
  // Convert pressed; the boxes it showed, answered in turn with `answers` (then OK), once the batch
  // has ended (none when it did not start).
  std::vector<test::SeenBox> convert(const std::vector<std::string>& answers = {}) {
    std::vector<test::SeenBox> boxes = test::answer_message_boxes(tk(), answers, [&] {
      press(".outer.bot.convert");
      tk().run_until([&] { return !app().converting && !text_of(*app().status_label).starts_with("Conv"); }, 120s);
    });
    return boxes;
  }
  // The texts a drawn button's canvas shows, in drawing order.
  std::vector<std::string> canvas_texts(const std::string& canvas) {
    std::vector<std::string> out;
    for (const std::string& id : tk().call_list({canvas, "find", "all"}))
      if (tk().call({canvas, "type", id}) == "text") out.push_back(tk().call({canvas, "itemcget", id, "-text"}));
    return out;
  }
  // A codec picked in the "Choose a codec" window, by its button there.
  void pick(const std::string& codec) {
    press(*app()._codec_btn);
    std::string button;
    ASSERT_TRUE(tk().run_until(
        [&] {
          for (const std::string& w : tk().call_list({"winfo", "children", "."})) {
            if (tk().call({"winfo", "class", w}) != "Toplevel" || tk().call({"wm", "title", w}) != "Choose a codec")
              continue;
            for (const std::string& row : tk().call_list({"pack", "slaves", w + ".body.cv.inner"}))
              if (tk().window_exists(row + ".b") && canvas_texts(row + ".b") == std::vector<std::string>{"  " + codec + "  "})
                button = row + ".b";
          }
          return !button.empty();
        },
        20s));
    press(button);
    ASSERT_EQ(app().codec_var.get(), codec);
  }
  void key_mode(const std::string& label) {
    app().key_disp_var.set(label);
    tk().call({"event", "generate", find(".alphakey.key"), "<<ComboboxSelected>>"});
  }
};

TEST_P(CodecStatuses, ACodecOrKeyModePickedAfterABatchShowsItsOwnStatuses) {
  const bool quick = GetParam();
  const fs::path src = dir_.path() / "shoot";
  fs::create_directories(src);
  std::vector<std::string> clips;
  for (const char* name : {"a.mov", "b.mov"})
    clips.push_back(testing::make_clip(src / name, 8, false, {"-c:v", "qtrle"}).string());
  if (quick) {
    ASSERT_TRUE(tk().run_until([&] { return app().tools_checked(); }, 60s));
    app().add_files(clips);
  } else {
    app().source_var.set(src.string());
    app().output_var.set((dir_.path() / "delivery").string());
    press(find(".r0.scan"));
  }
  ASSERT_TRUE(tk().run_until(
      [&] { return app().files.size() == 2 && tk().call_list({*app().tree, "children", ""}).size() == 2; }, 60s));
  ASSERT_EQ(app().quick_mode, quick);
  tk().call({find(".codec.radios.hap"), "invoke"});
  for (const test::SeenBox& b : convert())
    ADD_FAILURE() << b.title << ": " << b.text;
  ASSERT_EQ(row_states(), (std::vector<std::string>{"Converted", "Converted"}));
  std::vector<fs::path> movs;
  for (const FileRef& f : app().files)
    movs.push_back(app()._out_path_for(*f));
  for (const fs::path& p : movs)
    ASSERT_EQ(testing::stream_info(p, "v").at("codec_name"), "hap") << p;

  // ProRes names the same files: HAP's outputs are there, not ProRes's.
  pick("prores_ks");
  for (const FileRef& f : app().files)
    EXPECT_EQ(app()._out_path_for(*f), movs[&f - &app().files[0]]);
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Pending", "Pending"}));
  EXPECT_TRUE(text_of(*app().stats_label).starts_with("2\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped"))
      << text_of(*app().stats_label);
  const std::string asked = "2 of the 2 file(s) already have output.\n\nConvert those again as well?";
  std::vector<test::SeenBox> boxes = convert({"no"});
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Re-convert?");
  EXPECT_EQ(boxes[0].text, asked);
  EXPECT_EQ(boxes[1].title, "Nothing to Convert");
  for (const fs::path& p : movs)
    EXPECT_EQ(testing::stream_info(p, "v").at("codec_name"), "hap") << p << " was replaced";
  boxes = convert({"yes"});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, asked);
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Converted", "Converted"}));
  for (const fs::path& p : movs)
    EXPECT_EQ(testing::stream_info(p, "v").at("codec_name"), "prores") << p;

  // H.264 names ".mp4" files, which Convert writes; one that stood there before is not the run's:
  // its file shows Skipped and the file stays as it was.
  const fs::path foreign = fs::path(movs[1]).replace_extension(".mp4");
  test::write_file(foreign, "not this run's");
  pick("libx264");
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Pending", "Skipped"}));
  for (const test::SeenBox& b : convert())
    ADD_FAILURE() << b.title << ": " << b.text;
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Converted", "Skipped"}));
  const fs::path mp4 = app()._out_path_for(*app().files[0]);
  EXPECT_EQ(mp4.extension(), ".mp4");
  EXPECT_EQ(testing::stream_info(mp4, "v").at("codec_name"), "h264") << mp4;
  EXPECT_EQ(test::read_file(foreign), std::optional<std::string>("not this run's"));
  fs::remove(foreign);

  // Back on HAP by its button, ProRes's outputs stand at its names: Convert, asked, writes HAP again.
  tk().call({find(".codec.radios.hap"), "invoke"});
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Pending", "Pending"}));
  boxes = convert({"yes"});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, asked);
  for (const fs::path& p : movs)
    EXPECT_EQ(testing::stream_info(p, "v").at("codec_name"), "hap") << p;
  // "Key only" names "_key" files, which are not there; back on "Off" its outputs are.
  key_mode("Key only");
  ASSERT_EQ(app().key_mode_var.get(), "key");
  EXPECT_TRUE(app()._out_path_for(*app().files[0]).stem().string().ends_with("_key"));
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Pending", "Pending"}));
  key_mode("Off");
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Skipped", "Skipped"}));
  EXPECT_TRUE(text_of(*app().stats_label).starts_with("2\u00a0files  \u00b7  0\u00a0pending  \u00b7  2\u00a0skipped"))
      << text_of(*app().stats_label);
  // Changed while a batch runs, the mode leaves the statuses the batch reports; they follow once it ends.
  app().converting = true;
  key_mode("Key only");
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Skipped", "Skipped"}));
  app().status_queue.put(ConvertDoneMsg{});
  EXPECT_TRUE(tk().run_until([&] { return !app().converting; }, 20s));
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Pending", "Pending"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, CodecStatuses, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "QuickList" : "FolderList"; });

// "▶  Selected" on two of four files, one of which fails: the window of files that need attention
// lists the failure and nothing of the two files the run was not asked to convert.
TEST_F(MainWindowTest, ASelectedRunReportsOnlyTheFilesItWasGiven) {
  const fs::path src = dir_.path() / "shoot";
  fs::create_directories(src);
  for (const char* name : {"a.mov", "b.mov", "c.mov"})
    testing::make_clip(src / name, 8, false, {"-c:v", "qtrle"});
  test::write_file(src / "broken.mov", "not a video");
  app().source_var.set(src.string());
  app().output_var.set((dir_.path() / "delivery").string());
  press(find(".r0.scan"));
  ASSERT_TRUE(tk().run_until([&] { return tk().call_list({*app().tree, "children", ""}).size() == 4; }, 60s));
  std::map<std::string, FileRef> by_name;
  for (const FileRef& f : app().files)
    by_name[f->rel_path] = f;
  ASSERT_EQ(by_name.size(), 4u);
  tk().call({*app().tree, "selection", "set",
             tk::Obj::list({*by_name["broken.mov"]->tree_iid, *by_name["a.mov"]->tree_iid})});
  press(".outer.bot.selected");
  std::string report;
  ASSERT_TRUE(tk().run_until(
      [&] {
        for (const std::string& w : tk().call_list({"winfo", "children", "."}))
          if (tk().call({"winfo", "class", w}) == "Toplevel" &&
              tk().call({"wm", "title", w}) == "Files that need attention")
            report = w;
        return !app().converting && !report.empty();
      },
      120s))
      << text_of(*app().status_label);
  EXPECT_EQ(by_name["a.mov"]->status, STATUS_DONE);
  EXPECT_EQ(by_name["broken.mov"]->status, STATUS_ERROR);
  for (const char* left : {"b.mov", "c.mov"})
    EXPECT_EQ(by_name[left]->status, STATUS_PENDING) << left;
  EXPECT_EQ(text_of(report + ".count"), "1 error(s)");
  const std::string listed = tk().call({report + ".tf.text", "get", "1.0", "end-1c"});
  EXPECT_TRUE(listed.starts_with("\nERRORS\n  broken.mov\n")) << listed;
  EXPECT_EQ(listed.find("NOT REACHED"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("b.mov"), std::string::npos) << listed;
}

TEST_F(MainWindowTest, SendingTheSourceToMediaEncoderGreysWhatItCannotApply) {
  const std::string alpha_cb = find(".alphakey.alpha"), scale_cb = find(".scale.cb"),
                    jobs_cb = find(".parallel.cb");
  const std::string audio_rb = find(".audio.keep");
  auto state = [&](const std::string& w) { return tk().call({w, "cget", "-state"}); };
  ASSERT_EQ(state(alpha_cb), "readonly");
  app().codec_var.set("notchlc");
  app()._on_codec_change();
  const std::string card = tk().call({"winfo", "parent", tk().call({"winfo", "parent", scale_cb})});
  EXPECT_EQ(leaves(pack_slaves(card)).back(), "alpharoute");
  app().notchlc_no_prores_var.set_bool(true);  // the trace applies the lock at once
  EXPECT_EQ(state(alpha_cb), "disabled");
  EXPECT_EQ(state(scale_cb), "disabled");
  EXPECT_EQ(state(audio_rb), "disabled");
  EXPECT_EQ(state(jobs_cb), "readonly");
  tk().call({find(".codec.radios.hap"), "invoke"});
  EXPECT_EQ(state(alpha_cb), "readonly");
  EXPECT_EQ(state(audio_rb), "normal");
  // DXV with alpha through Media Encoder, source unchanged: greyed by the write of the DXV ALPHA choice.
  tk().call({find(".codec.radios.dxv"), "invoke"});
  app().dxv_no_prores_var.set_bool(true);
  EXPECT_EQ(state(scale_cb), "readonly");
  tk().call({find(".dxvalpha.ame"), "invoke"});
  EXPECT_EQ(state(scale_cb), "disabled");
  // A user-defined target shows its name on the codec button.
  app().ame_custom = {CustomAmeCodec{"w1", "backwall", "", "", false, "", ""}};
  app().codec_var.set("ame:w1");
  app()._on_codec_change();
  EXPECT_EQ(app()._codec_button->text(), "  \u25be AME: backwall  ");
}

TEST_F(MainWindowTest, ANotchlcBatchGoesThroughTheWatchFolder) {
  const fs::path src = dir_.path() / "shoot";
  const fs::path out = dir_.path() / "delivery";
  const fs::path watch = dir_.path() / "AME" / "NotchLC";
  fs::create_directories(src);
  testing::make_clip(src / "clip.mov", 8, false, {"-c:v", "qtrle"});
  testing::AmeSimulator sim(
      {{{watch, watch / "Output"}}, testing::AmeSimulator::Mode::normal, 3, 150ms, 300ms});
  app().ame_watch_in_var.set(watch.string());
  app().source_var.set(src.string());
  app().output_var.set(out.string());
  press(find(".r0.scan"));
  ASSERT_TRUE(
      tk().run_until([&] { return app().files.size() == 1 && !app().files[0]->status.empty(); }, 60s));
  app().codec_var.set("notchlc");
  app()._on_codec_change();
  press(".outer.bot.convert");
  ASSERT_TRUE(tk().run_until(
      [&] { return !app().converting && text_of(*app().status_label).starts_with("Done"); }, 120s))
      << text_of(*app().status_label);
  const FileRef f = app().files[0];
  EXPECT_EQ(f->status, "Done");
  EXPECT_EQ(f->file_status, "NotchLC (AME)");
  ASSERT_TRUE(f->output_path);
  EXPECT_EQ(testing::stream_info(*f->output_path, "v").at("codec_name"),
            "prores");  // what the stand-in wrote
  ASSERT_TRUE(sim.finished(1) || tk().run_until([&] { return sim.finished(1); }, 30s));
  EXPECT_TRUE(sim.jobs()[0].name.starts_with("qorconv_"));
  for (const auto& e : fs::recursive_directory_iterator(watch))
    EXPECT_FALSE(e.path().filename().string().starts_with("qorconv_")) << e.path();
}

// A folder typed into SOURCE, then a click into the empty OUTPUT field: the folder proposed beside
// the source is filled in as the focus moves, and what is typed next goes after it. Real clicks and
// keys.
TEST_F(MainWindowTest, WhatIsTypedIntoTheProposedOutputGoesAfterIt) {
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", *app().tree}) == "1"; }, 20s));
  const fs::path reel = dir_.path() / "Reel";
  fs::create_directories(reel);
  const qor::test::PrivateDisplay& display = qor::test::PrivateDisplay::get();
  const std::string src = find(".r0.ent.entry"), out = find(".r1.ent.entry");
  ASSERT_EQ(tk().call({"winfo", "class", out}), "Entry");
  tk().call({"focus", "-force", "."});
  const auto click_into = [&](const std::string& w) {
    tk().update();
    const int x = std::stoi(tk().call({"winfo", "rootx", w})) + std::stoi(tk().call({"winfo", "width", w})) / 2;
    const int y = std::stoi(tk().call({"winfo", "rooty", w})) + std::stoi(tk().call({"winfo", "height", w})) / 2;
    ASSERT_TRUE(display.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}));
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}) == w; }, 10s)) << w;
  };
  click_into(src);
  ASSERT_TRUE(display.xdotool({"type", "--delay", "10", reel.string()}));
  ASSERT_TRUE(tk().run_until([&] { return app().source_var.get() == reel.string(); }, 10s))
      << app().source_var.get();
  EXPECT_EQ(app().output_var.get(), "");
  click_into(out);
  const std::string proposed = (dir_.path() / "Reel_Convert").string();
  ASSERT_TRUE(tk().run_until([&] { return app().output_var.get() == proposed; }, 10s)) << app().output_var.get();
  ASSERT_TRUE(display.xdotool({"type", "--delay", "10", "_v2"}));
  const std::string want = (dir_.path() / "Reel_Convert_v2").string();
  EXPECT_TRUE(tk().run_until([&] { return app().output_var.get() == want; }, 10s)) << app().output_var.get();
  // A field already filled keeps the cursor where the click put it.
  click_into(src);
  tk().call({out, "icursor", 0});
  click_into(out);
  EXPECT_EQ(app().output_var.get(), want);
}

TEST_F(MainWindowTest, DeleteKeyAndRowTooltips) {
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", *app().tree}) == "1"; }, 20s));
  std::vector<FileRef> recs;
  for (const char* rel : {"a.mov", "b.mov"}) {
    auto f = std::make_shared<FileInfo>();
    f->rel_path = rel;
    f->status = "Pending";
    app().files.push_back(f);
    recs.push_back(f);
  }
  recs[1]->status = "Error";
  recs[1]->file_status = "ffmpeg failed: no such encoder";
  app()._rebuild_tree();
  tk().update();
  // Delete marks the selected rows Skipped, and Pending again when all of them were skipped.
  tk().call({*app().tree, "selection", "set", *recs[0]->tree_iid});
  tk().call({"focus", "-force", *app().tree});
  tk().call({"event", "generate", *app().tree, "<Delete>"});
  EXPECT_EQ(recs[0]->status, "Skipped");
  EXPECT_EQ(tk().call({*app().tree, "set", *recs[0]->tree_iid, "status"}), "Skipped");
  EXPECT_EQ(text_of(*app().stats_label), "2\u00a0files  \u00b7  0\u00a0pending  \u00b7  1\u00a0skipped");
  tk().call({"event", "generate", *app().tree, "<Delete>"});
  EXPECT_EQ(recs[0]->status, "Pending");
  // Hovering a row with a reason shows it near the pointer; leaving the list closes it.
  const auto bbox = tk().call_list({*app().tree, "bbox", *recs[1]->tree_iid});
  ASSERT_EQ(bbox.size(), 4u);
  tk().call({"event", "generate", *app().tree, "<Motion>", "-x", std::stoi(bbox[0]) + 20, "-y",
             std::stoi(bbox[1]) + 5});
  ASSERT_TRUE(app()._tip);
  EXPECT_EQ(tk().call({*app()._tip + ".l", "cget", "-text"}), "ffmpeg failed: no such encoder");
  EXPECT_EQ(app()._tip_iid, recs[1]->tree_iid);
  tk().call({"event", "generate", *app().tree, "<Motion>", "-x", std::stoi(bbox[0]) + 20, "-y",
             std::stoi(bbox[1]) - 20});
  EXPECT_FALSE(app()._tip);
  tk().call({"event", "generate", *app().tree, "<Motion>", "-x", std::stoi(bbox[0]) + 20, "-y",
             std::stoi(bbox[1]) + 5});
  ASSERT_TRUE(app()._tip);
  tk().call({"event", "generate", *app().tree, "<Leave>"});
  EXPECT_FALSE(app()._tip);
}

}  // namespace
}  // namespace qorconvert
