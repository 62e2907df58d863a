// Opening and closing the generator window, hosted and stand-alone, in real Tk windows.
#include "qorgenerator/window/window_entry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "testing/temp_dir.h"

namespace qorgenerator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("APPDATA", root_.c_str(), 1);
    fs::create_directories(CONFIG_DIR());
    DPI_SCALE = 1.0;
    window_dpi_reader = [](tk::Interp&, std::string_view) -> std::optional<double> { return 96.0; };
    interp_ = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    interp_.reset();
    window_dpi_reader = read_window_dpi;
    DPI_SCALE = 1.0;
  }
  tk::Interp& tk() { return *interp_; }
  // What the window manager's close button runs.
  void request_close(const std::string& window) {
    tk().call({tk().call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  qor::test::TempDir dir_{"qorgen-win"};
  const fs::path& root_ = dir_.path();
  std::unique_ptr<tk::Interp> interp_;
};

TEST_F(WindowEntry, HostedWindowSettings) {
  const std::string w = open_window(tk(), ".");
  tk().update();
  EXPECT_EQ(tk().call({"winfo", "class", w}), "Toplevel");
  EXPECT_EQ(tk().call({"wm", "title", w}), "QOR Generator \u2014 LTC timecode, test patterns & A/V sync");
  EXPECT_EQ(tk().call({"wm", "geometry", w}).substr(0, 9), "1400x860+");
  EXPECT_EQ(tk().call({"wm", "minsize", w}), "1000 640");
  EXPECT_EQ(tk().call({w, "cget", "-background"}), std::string(BG));
  QORGeneratorTab* tab = generator_tab_of(w);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tk().call({"winfo", "class", tab->path()}), "TFrame");
  EXPECT_EQ(tk().call({tab->path(), "cget", "-style"}), "QG.TFrame");
  EXPECT_EQ(tk().call({"winfo", "parent", tab->path()}), w);
  const std::vector<std::string> packing = tk().call_list({"pack", "info", tab->path()});
  const auto fill = std::find(packing.begin(), packing.end(), "-fill");
  ASSERT_NE(fill, packing.end());
  EXPECT_EQ(*(fill + 1), "both");
  EXPECT_TRUE(fs::is_directory(CONFIG_DIR()));
}

TEST_F(WindowEntry, SizesFollowTheDisplay) {
  window_dpi_reader = [](tk::Interp&, std::string_view) -> std::optional<double> { return 144.0; };
  const std::string w = open_window(tk(), ".");
  tk().update();
  EXPECT_EQ(DPI_SCALE, 1.5);
  EXPECT_EQ(tk().call({"wm", "geometry", w}).substr(0, 10), "2100x1290+");
  EXPECT_EQ(tk().call({"wm", "minsize", w}), "1500 960");
}

TEST_F(WindowEntry, EveryCallMakesAnIndependentWindow) {
  const std::string a = open_window(tk(), ".");
  const std::string b = open_window(tk(), ".");
  EXPECT_NE(a, b);
  ASSERT_NE(generator_tab_of(a), nullptr);
  ASSERT_NE(generator_tab_of(b), nullptr);
  EXPECT_NE(generator_tab_of(a), generator_tab_of(b));
  request_close(a);
  EXPECT_FALSE(tk().window_exists(a));
  EXPECT_EQ(generator_tab_of(a), nullptr);
  EXPECT_TRUE(tk().window_exists(b));
  request_close(b);
  EXPECT_FALSE(tk().window_exists(b));
}

TEST_F(WindowEntry, CloseSavesTheLastStateWithoutLosingIt) {
  ASSERT_TRUE(save_generator_state(Json::parse(
      R"({"patterns": {"pat_w": "1280", "pattern": "pluge"}, "avsync": {}, "ltc": {"ltc_start": "02:00:00:00"}})")));
  const std::string w = open_window(tk(), ".");
  request_close(w);
  EXPECT_FALSE(tk().window_exists(w));
  const Json saved = load_generator_state();
  EXPECT_EQ(saved["ltc"]["ltc_start"], "02:00:00:00");
  EXPECT_EQ(saved["patterns"]["pat_w"], "1280");
  EXPECT_EQ(saved["patterns"]["pattern"], "pluge");
  std::vector<std::string> names;
  for (const auto& [name, unused] : saved.items())
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"patterns", "avsync", "ltc"}));
}

TEST_F(WindowEntry, DamagedStateStillOpens) {
  std::ofstream(STATE_FILE(), std::ios::binary) << "\xef\xbb\xbf{\"patterns\": [";
  const std::string w = open_window(tk(), ".");
  EXPECT_TRUE(tk().window_exists(w));
  request_close(w);
  EXPECT_EQ(read(STATE_FILE().string() + ".bad"), "\xef\xbb\xbf{\"patterns\": [");
  EXPECT_EQ(load_generator_state().size(), 3u);

  // Sections that are not objects are not applied; the others are.
  std::ofstream(STATE_FILE(), std::ios::binary)
      << R"({"patterns": 5, "avsync": [], "ltc": {"ltc_df": true}})";
  const std::string again = open_window(tk(), ".");
  ASSERT_NE(generator_tab_of(again), nullptr);
  // The LTC page is built: the applied value reaches its variable, the rest keep their defaults.
  const Json ltc = generator_tab_of(again)->_collect_all_sections()["ltc"];
  EXPECT_EQ(ltc["ltc_df"], true);
  EXPECT_EQ(ltc["ltc_start"], "01:00:00:00");
  EXPECT_EQ(ltc.size(), 10u);
  request_close(again);
}

TEST_F(WindowEntry, CloseWorksWhenTheStateCannotBeWritten) {
  const std::string w = open_window(tk(), ".");
  fs::remove_all(CONFIG_DIR());
  std::ofstream(CONFIG_DIR()) << "a file where the folder should be";
  request_close(w);
  EXPECT_FALSE(tk().window_exists(w));
}

class ScriptedTab : public QORGeneratorTab {
 public:
  ScriptedTab(tk::Interp& interp, std::vector<std::string>& log, bool fail_clock, bool fail_save)
      : QORGeneratorTab(interp, ".scripted"), log_(log), fail_clock_(fail_clock), fail_save_(fail_save) {}
  void _stop_clock_audio() override {
    log_.push_back("clock");
    if (fail_clock_) throw std::runtime_error("device gone");
  }
  void _stop_avsync_audio() override { log_.push_back("avsync"); }
  void _autosave_state() override {
    log_.push_back("save");
    if (fail_save_) throw std::runtime_error("disk full");
  }

 private:
  std::vector<std::string>& log_;
  bool fail_clock_;
  bool fail_save_;
};

TEST_F(WindowEntry, EachCloseStepIsGuardedOnItsOwn) {
  for (auto [fail_clock, fail_save] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    std::vector<std::string> log;
    ScriptedTab tab(tk(), log, fail_clock, fail_save);
    run_close_sequence(tab, [&] { log.push_back("destroy"); });
    EXPECT_EQ(log, (std::vector<std::string>{"clock", "avsync", "save", "destroy"}));
  }
}

TEST_F(WindowEntry, StandaloneWindowEndsTheLoopWhenClosed) {
  EXPECT_EQ(open_window_standalone(tk()), ".");
  EXPECT_EQ(tk().call({"wm", "title", "."}), std::string(WINDOW_TITLE));
  ASSERT_NE(generator_tab_of("."), nullptr);
  // tkdnd is loaded at the start, so the A/V Sync import card takes drops.
  EXPECT_FALSE(tk().call({"package", "present", "tkdnd"}).empty());
  EXPECT_FALSE(tk().call({"bind", generator_tab_of(".")->av_import_card, "<<Drop>>"}).empty());
  tk().after(0, [&] { request_close("."); });
  tk().main_loop();  // returns once the root is gone
  EXPECT_TRUE(fs::exists(STATE_FILE()));
}

TEST_F(WindowEntry, EncoderPath) {
  struct Host : GeneratorHost {
    std::string path;
    std::string ffmpeg_path() const override { return path; }
  };
  Host host;
  host.path = "/opt/host/ffmpeg";
  Host empty;
  EXPECT_EQ(resolve_ffmpeg_path(std::string("/given/ffmpeg"), &host), "/given/ffmpeg");
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, &host), "/opt/host/ffmpeg");
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  ::chmod((bin / "ffmpeg").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, &empty), (bin / "ffmpeg").string());
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, nullptr), "ffmpeg");
  // Relative entries are never searched, so an "ffmpeg" in the working folder is not taken.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(bin);
  for (const char* path : {".", "", ":bin", "./"}) {
    ::setenv("PATH", path, 1);
    EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, &empty), "ffmpeg") << path;
  }
  fs::current_path(old_cwd);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace qorgenerator
