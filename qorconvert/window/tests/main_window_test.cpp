// The converter's main window on a display of the test's own, driven as a user drives it: folders
// typed into the fields' variables, a codec picked, the buttons pressed. A batch of generated clips
// converts to HAP while the rows, the progress bar and the lines follow; a screenshot of the window
// is kept in the test's output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
  EXPECT_EQ(text_of(*app().stats_label), "3 files  \u00b7  3 pending  \u00b7  0 skipped");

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
  EXPECT_EQ(text_of(*app().stats_label), "2 files  \u00b7  2 pending  \u00b7  0 skipped");
  convert_and_wait();
  for (const char* name : {"a.mov", "b.mov"})
    EXPECT_EQ(testing::stream_info(second / name, "v").at("codec_name"), "hap") << name;

  type_output(first);
  EXPECT_EQ(row_states(), (std::vector<std::string>{"Skipped", "Skipped"}));
  EXPECT_EQ(text_of(*app().stats_label), "2 files  \u00b7  0 pending  \u00b7  2 skipped");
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
  EXPECT_EQ(text_of(*app().stats_label), "2 files  \u00b7  0 pending  \u00b7  1 skipped");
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
