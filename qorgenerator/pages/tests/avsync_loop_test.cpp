// The A/V Sync preview loop in a real window at the tool's start-up size: it runs only while its
// page is in front (tabs clicked with real pointer events, and the page the program brings to the
// front when a job is queued), redraws once after a burst of resizes, stops for good when the
// window closes, and the logo follows real presses and drags on the preview. The beep follows the
// loop and its settings through one debounced restart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorgenerator/engine/avsync_beep.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/temp_dir.h"
#include "qorgenerator/tests/x_input.h"
#include "qorgenerator/window/window_entry.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

// A silent ALSA device that takes any format, set before PortAudio is first set up, so that the
// page's beep streams really open here whatever the machine has.
const bool silent_device = [] {
  static qor::test::TempDir dir("qorgen-loop-alsa");
  std::ofstream(dir.path() / "asound.conf") << "pcm.!default { type null }\n";
  ::setenv("ALSA_CONFIG_PATH", (dir.path() / "asound.conf").c_str(), 1);
  return true;
}();

// Counts the preview draws the loop asks for; the picture itself is not looked at here.
class CountingTab : public QORGeneratorTab {
 public:
  using QORGeneratorTab::QORGeneratorTab;
  void _draw_av_preview() override {
    ++draws;
    if (fail_next) {
      fail_next = false;
      throw std::runtime_error("drawing failed");
    }
  }
  int draws = 0;
  bool fail_next = false;
};

// Counts the beep streams the panel opens, each a real one.
struct OpenCounter {
  std::shared_ptr<int> opened = std::make_shared<int>(0);
  std::shared_ptr<std::optional<BeepSettings>> last = std::make_shared<std::optional<BeepSettings>>();
  void install(QORGeneratorTab& t) {
    t._open_avsync_audio = [opened = opened, last = last](const BeepSettings& s) {
      ++*opened;
      *last = s;
      return std::make_unique<BeepStream>(s);
    };
  }
};

class AvSyncLoop : public testing::PanelTest<CountingTab> {
 protected:
  AvSyncLoop() : PanelTest("qorgen-avloop") {}

  CountingTab& open_counting() {
    CountingTab& t = open();
    tk().call({"raise", "."});
    tk().update();
    beeps_.install(t);
    return t;
  }
  // Lets the event loop run until a timer of `ms` has fired: every timer due before it has run.
  void run_past(int ms) {
    bool fired = false;
    tk().after(ms, [&] { fired = true; });
    ASSERT_TRUE(tk().run_until([&] { return fired; }, 20s));
  }
  // A real click on the notebook tab with index `index`.
  void click_tab(int index) {
    const std::string& nb = tab_->nb;
    tk().update();
    const int width = std::stoi(tk().call({"winfo", "width", nb}));
    for (int y = 2; y < 40; y += 3)
      for (int x = 2; x < width; x += 3)
        if (tk().call({nb, "identify", "tab", x, y}) == std::to_string(index)) {
          // Well inside the tab: the first hit is its top left corner.
          testing::click_at(tk(), std::stoi(tk().call({"winfo", "rootx", nb})) + x + 10,
                            std::stoi(tk().call({"winfo", "rooty", nb})) + y + 5);
          return;
        }
    FAIL() << "no tab " << index;
  }
  std::string selected() { return tk().call({tab_->nb, "select"}); }

  OpenCounter beeps_;
};

constexpr int TAB_LTC = 0, TAB_PATTERNS = 1, TAB_AVSYNC = 2, TAB_QUEUE = 3;

TEST_F(AvSyncLoop, RunsOnlyWhileItsPageIsInFront) {
  CountingTab& t = open_counting();
  // The panel opens on the LTC page: no loop, no draw, no beep.
  const int at_open = t.draws;
  run_past(200);
  EXPECT_EQ(selected(), t.tab_ltc);
  EXPECT_FALSE(t._av_preview_active);
  EXPECT_EQ(t.draws, at_open);
  EXPECT_FALSE(t._av_preview_anim_job);

  click_tab(TAB_AVSYNC);
  ASSERT_EQ(selected(), t.tab_avsync);
  EXPECT_TRUE(t._av_preview_active);
  EXPECT_GE(t.draws, at_open + 1);  // a frame at once
  EXPECT_TRUE(t._av_preview_anim_job);
  const int entered = t.draws;
  ASSERT_TRUE(tk().run_until([&] { return t.draws >= entered + 5; }, 20s)) << "the ticks go on";

  // To Test Patterns: the loop ends, the pattern preview is told it is in front.
  click_tab(TAB_PATTERNS);
  ASSERT_EQ(selected(), t.tab_patterns);
  EXPECT_FALSE(t._av_preview_active);
  EXPECT_FALSE(t._av_preview_anim_job);
  EXPECT_FALSE(t._av_preview_configure_job);
  EXPECT_TRUE(t._patterns_tab_active);
  const int left = t.draws;
  run_past(300);
  EXPECT_EQ(t.draws, left) << "no tick after the page was left";

  // To LTC: the pattern preview is told it is hidden and loses its timers.
  click_tab(TAB_LTC);
  EXPECT_FALSE(t._patterns_tab_active);
  EXPECT_FALSE(t._preview_anim_job);
  EXPECT_FALSE(t._preview_configure_job);
  run_past(100);
  EXPECT_EQ(t.draws, left);

  // Back: at once, and the flash clock is the one the page was built with.
  const double start = t._av_preview_start;
  click_tab(TAB_AVSYNC);
  EXPECT_TRUE(t._av_preview_active);
  EXPECT_GE(t.draws, left + 1);
  EXPECT_EQ(t._av_preview_start, start);
}

TEST_F(AvSyncLoop, FastSwitchingLeavesOneChainOfTicks) {
  CountingTab& t = open_counting();
  for (int i = 0; i < 25; ++i) {
    tk().call({t.nb, "select", t.tab_avsync});
    tk().call({t.nb, "select", i % 2 ? t.tab_patterns : t.tab_queue});
    tk().call({t.nb, "select", t.tab_avsync});
    tk().call({t.nb, "select", t.tab_avsync});  // selecting the page in front again starts nothing
    tk().update();
  }
  EXPECT_TRUE(t._av_preview_active);
  const int now = t.draws;
  ASSERT_TRUE(tk().run_until([&] { return t.draws >= now + 2; }, 20s));
  // Cancelling the one tick the panel knows of ends every draw: no second chain runs beside it.
  tk().cancel(t._av_preview_anim_job);
  const int cut = t.draws;
  run_past(300);
  EXPECT_EQ(t.draws, cut);
}

TEST_F(AvSyncLoop, AFailingDrawEndsTheTicksUntilThePageIsEnteredAgain) {
  CountingTab& t = open_counting();
  click_tab(TAB_AVSYNC);
  const int entered = t.draws;
  t.fail_next = true;
  ASSERT_TRUE(tk().run_until([&] { return t.draws > entered; }, 20s));
  const int failed = t.draws;
  run_past(300);
  EXPECT_EQ(t.draws, failed) << "no tick after the failing one";
  EXPECT_TRUE(t._av_preview_active);
  click_tab(TAB_QUEUE);
  click_tab(TAB_AVSYNC);
  ASSERT_TRUE(tk().run_until([&] { return t.draws >= failed + 3; }, 20s)) << "ticking again";
}

TEST_F(AvSyncLoop, QueueingAJobFromThePageStopsTheLoopAndTheBeep) {
  CountingTab& t = open_counting();
  if (!AUDIO_OUTPUT_AVAILABLE()) GTEST_SKIP() << "no sound output here";
  v("v_av_audio_out").set_bool(true);
  click_tab(TAB_AVSYNC);
  ASSERT_TRUE(t._av_preview_active);
  ASSERT_NE(t._avsync_audio_stream, nullptr);
  EXPECT_EQ(*beeps_.opened, 1);
  t._on_queue_avsync();  // the queue's page comes to the front by the program, not by a click
  tk().update();         // where the notebook's page-change event is handled
  EXPECT_EQ(selected(), t.tab_queue);
  EXPECT_FALSE(t._av_preview_active);
  EXPECT_EQ(t._avsync_audio_stream, nullptr);
  EXPECT_FALSE(t._av_preview_anim_job);
  ASSERT_EQ(t._staged_jobs.size(), 1u);
  const int left = t.draws;
  run_past(300);
  EXPECT_EQ(t.draws, left);
  EXPECT_EQ(*beeps_.opened, 1);
}

TEST_F(AvSyncLoop, OneRedrawAfterABurstOfResizes) {
  CountingTab& t = open_counting();
  // Hidden: a resize arms nothing.
  tk().call({"event", "generate", t.av_preview_canvas, "<Configure>", "-width", 300, "-height", 200});
  EXPECT_FALSE(t._av_preview_configure_job);

  click_tab(TAB_AVSYNC);
  ASSERT_TRUE(t._av_preview_active);
  tk().cancel(t._av_preview_anim_job);  // no ticks: what draws now is the resize redraw
  // The page's own first sizes end in a redraw of their own, which a loaded display delivers late:
  // the count starts once the canvas has held its size for a whole redraw delay.
  int settled = -1;
  while (settled != t.draws) {
    settled = t.draws;
    tk().update();
    run_past(220);  // the page's redraw delay after a resize (120 ms), and a margin
  }
  const int before = t.draws;
  // The burst's resizes come one right after another, as a dragged window edge sends them; a
  // machine too loaded to lay out a real resize within the redraw delay would draw between them.
  for (const auto& [w, h] : {std::pair{1300, 860}, {1250, 800}, {1200, 760}, {1400, 860}})
    tk().call({"event", "generate", t.av_preview_canvas, "<Configure>", "-width", w, "-height", h});
  EXPECT_TRUE(t._av_preview_configure_job);
  EXPECT_EQ(t.draws, before) << "nothing is drawn during the burst";
  run_past(400);
  EXPECT_EQ(t.draws, before + 1);
  // A real resize of the window ends in one redraw too.
  tk().call({"wm", "geometry", ".", "1300x860+0+0"});
  tk().update();
  run_past(400);
  EXPECT_EQ(t.draws, before + 2);
}

TEST_F(AvSyncLoop, NoTimerRunsAfterThePanelHasGone) {
  // The window's close sequence, and the panel's frame destroyed without it.
  for (const bool close_sequence : {true, false}) {
    SCOPED_TRACE(close_sequence ? "close sequence" : "frame destroyed");
    CountingTab& t = open_counting();
    if (!AUDIO_OUTPUT_AVAILABLE()) GTEST_SKIP() << "no sound output here";
    v("v_av_audio_out").set_bool(true);
    click_tab(TAB_AVSYNC);
    ASSERT_TRUE(t._av_preview_active);
    tk().call({"event", "generate", t.av_preview_canvas, "<Configure>", "-width", 301, "-height", 201});
    v("v_av_interval").set("0.5");  // a restart is pending
    const int opened = *beeps_.opened;
    int draws = 0;
    if (close_sequence) {
      run_close_sequence(t, [&] { tk().call({"destroy", t.path()}); });
      EXPECT_FALSE(t._av_preview_active);
      EXPECT_FALSE(t._av_preview_anim_job);
      EXPECT_FALSE(t._av_preview_configure_job);
      EXPECT_FALSE(t._avsync_audio_restart_job);
      EXPECT_EQ(t._avsync_audio_stream, nullptr);
    } else {
      tk().call({"destroy", t.path()});
    }
    draws = t.draws;
    run_past(400);
    EXPECT_EQ(t.draws, draws);
    EXPECT_EQ(*beeps_.opened, opened) << "no beep starts after the close";
    tab_.reset();
    beeps_ = OpenCounter();
  }
}

TEST_F(AvSyncLoop, ClosingTheToolWindowStopsTheBeepAndItsRestart) {
  tk().call({"wm", "withdraw", "."});
  const std::string w = open_window(tk(), ".");
  QORGeneratorTab* t = generator_tab_of(w);
  ASSERT_NE(t, nullptr);
  beeps_.install(*t);
  t->var("v_av_audio_out").set_bool(true);
  tk().call({t->nb, "select", t->tab_avsync});
  tk().update();
  ASSERT_TRUE(t->_av_preview_active);
  const int opened = *beeps_.opened;
  t->var("v_av_beep_freq").set("440");  // the restart is pending as the window closes
  tk().call({"uplevel", "#0", tk().call({"wm", "protocol", w, "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(tk().window_exists(w));
  EXPECT_EQ(generator_tab_of(w), nullptr);
  run_past(400);
  EXPECT_EQ(*beeps_.opened, opened);
}

TEST_F(AvSyncLoop, BeepRestartsOnceAfterItsSettingsSettle) {
  CountingTab& t = open_counting();
  if (!AUDIO_OUTPUT_AVAILABLE()) GTEST_SKIP() << "no sound output here";
  v("v_av_audio_out").set_bool(true);
  // Before the page was ever shown: a restart is armed, and finds the page inactive.
  v("v_av_interval").set("0.5");
  EXPECT_TRUE(t._avsync_audio_restart_job);
  run_past(300);
  EXPECT_EQ(*beeps_.opened, 0);

  click_tab(TAB_AVSYNC);
  EXPECT_EQ(*beeps_.opened, 1);  // entering starts the beep at once
  // A burst of writes to the five settings (the same value too), and clicks of the box: the
  // writes themselves open nothing, one start follows 150 ms after the last.
  for (int i = 0; i < 20; ++i) {
    v("v_av_interval").set(i % 2 ? "0.25" : "0.5");
    v("v_av_beep_freq").set("880");
    v("v_av_beep_dur").set("0.02");
    v("v_av_offset").set("3");
    v("v_av_fps").set("29.970");
  }
  EXPECT_EQ(*beeps_.opened, 1);
  tk().call({t.chk_av_audio_out, "invoke"});
  tk().call({t.chk_av_audio_out, "invoke"});
  EXPECT_EQ(*beeps_.opened, 1);
  run_past(400);
  EXPECT_EQ(*beeps_.opened, 2);
  ASSERT_TRUE(beeps_.last->has_value());
  EXPECT_DOUBLE_EQ((*beeps_.last)->interval, 0.25);
  EXPECT_EQ((*beeps_.last)->beep_freq, 880);
  EXPECT_DOUBLE_EQ((*beeps_.last)->beep_dur, 0.02);
  EXPECT_DOUBLE_EQ((*beeps_.last)->offset_seconds, 0.1);
  EXPECT_NE(t._avsync_audio_stream, nullptr);

  // Settings that are not the beep's never restart it.
  for (const char* name : {"v_av_w", "v_av_h", "v_av_dur", "v_av_logo_scale", "v_av_out_name", "v_av_codec"})
    v(name).set("7");
  run_past(300);
  EXPECT_EQ(*beeps_.opened, 2);

  // Unticked: silence after the restart, and no stream opened for it.
  tk().call({t.chk_av_audio_out, "invoke"});
  EXPECT_FALSE(v("v_av_audio_out").get_bool());
  EXPECT_NE(t._avsync_audio_stream, nullptr);
  run_past(300);
  EXPECT_EQ(t._avsync_audio_stream, nullptr);
  EXPECT_EQ(*beeps_.opened, 2);

  // A frequency with a fraction: no sound, without a word.
  tk().call({t.chk_av_audio_out, "invoke"});
  v("v_av_beep_freq").set("1000.5");
  run_past(300);
  EXPECT_EQ(t._avsync_audio_stream, nullptr);
  EXPECT_EQ(*beeps_.opened, 2);
  EXPECT_TRUE(boxes_.empty());

  // Loading saved settings restarts it too.
  t._apply_avsync_section(Json{{"av_beep_freq", "500"}});
  run_past(300);
  EXPECT_EQ(*beeps_.opened, 3);
  EXPECT_EQ((*beeps_.last)->beep_freq, 500);
}

TEST_F(AvSyncLoop, NoOutputDeviceLeavesThePreviewRunningSilently) {
  CountingTab& t = open_counting();
  if (!AUDIO_OUTPUT_AVAILABLE()) GTEST_SKIP() << "no sound output here";
  int tried = 0;
  t._open_avsync_audio = [&](const BeepSettings&) -> std::unique_ptr<BeepStream> {
    ++tried;
    throw std::runtime_error("audio output: Device unavailable");
  };
  v("v_av_audio_out").set_bool(true);
  click_tab(TAB_AVSYNC);
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(t._avsync_audio_stream, nullptr);
  EXPECT_TRUE(boxes_.empty());
  const int entered = t.draws;
  ASSERT_TRUE(tk().run_until([&] { return t.draws >= entered + 3; }, 20s)) << "the picture goes on";
}

// The canvas's root position.
std::array<int, 2> root_of(tk::Interp& tk, const std::string& w) {
  return {std::stoi(tk.call({"winfo", "rootx", w})), std::stoi(tk.call({"winfo", "rooty", w}))};
}

TEST_F(AvSyncLoop, LogoFollowsRealPressesAndDrags) {
  CountingTab& t = open_counting();
  click_tab(TAB_AVSYNC);
  tk().cancel(t._av_preview_anim_job);
  tk().update();
  const std::string cv = t.av_preview_canvas;
  const int cw = std::stoi(tk().call({"winfo", "width", cv}));
  const int ch = std::stoi(tk().call({"winfo", "height", cv}));
  ASSERT_GT(cw, 300);
  ASSERT_GT(ch, 200);
  const std::array<int, 2> at = root_of(tk(), cv);
  // An image with bands at all four sides of the canvas.
  const double x0 = 40, y0 = 30, w = cw - 80, h = ch - 60;
  auto press = [&](int x, int y) {
    testing::move_pointer(tk(), at[0] + x, at[1] + y);
    testing::xdo({"mousedown", "1"});
    testing::xdo({"mouseup", "1"});
    testing::xdo({"mousemove", "--sync", std::to_string(at[0] + x + 1), std::to_string(at[1] + y + 1)});
    tk().update();
  };
  struct Case {
    const char* what;
    const char* mode;
    std::optional<std::array<double, 4>> box;
    int x, y;
    std::optional<std::array<double, 2>> want;  // nothing: unchanged, nothing drawn
  };
  const int cx = static_cast<int>(x0 + w / 2), cy = static_cast<int>(y0 + h / 2);
  const std::array<double, 4> box{x0, y0, w, h};
  const Case cases[] = {
      {"no image shown yet", "default", std::nullopt, cx, cy, std::nullopt},
      {"empty image", "default", std::array<double, 4>{x0, y0, 0, h}, cx, cy, std::nullopt},
      {"logo removed", "none", box, cx, cy, std::nullopt},
      {"centre", "default", box, cx, cy, std::array<double, 2>{(cx - x0) / w, (cy - y0) / h}},
      {"left band", "custom", box, 10, cy, std::array<double, 2>{0.0, (cy - y0) / h}},
      {"lower band", "default", box, cx, ch - 10, std::array<double, 2>{(cx - x0) / w, 1.0}},
      {"top left corner of the image", "default", box, 40, 30, std::array<double, 2>{0.0, 0.0}},
  };
  for (const Case& c : cases) {
    v("v_av_logo_mode").set(c.mode);
    v("v_av_logo_pos").set(LOGO_BOTTOM_RIGHT);
    t.v_av_logo_custom_x = t.v_av_logo_custom_y = 0.85;
    t._av_preview_box = c.box;
    const int before = t.draws;
    press(c.x, c.y);
    if (!c.want) {
      EXPECT_EQ(t.v_av_logo_custom_x, 0.85) << c.what;
      EXPECT_EQ(t.v_av_logo_custom_y, 0.85) << c.what;
      EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_BOTTOM_RIGHT) << c.what;
      EXPECT_EQ(t.draws, before) << c.what;
      continue;
    }
    EXPECT_DOUBLE_EQ(t.v_av_logo_custom_x, (*c.want)[0]) << c.what;
    EXPECT_DOUBLE_EQ(t.v_av_logo_custom_y, (*c.want)[1]) << c.what;
    EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_POS_CUSTOM) << c.what;
    // The switch to "custom_xy" redraws through the position's trace, then the press redraws.
    EXPECT_EQ(t.draws, before + 2) << c.what;
  }

  // An even image pressed at its centre gives one half each way.
  t._av_preview_box = std::array<double, 4>{x0, y0, 200, 100};
  press(static_cast<int>(x0) + 100, static_cast<int>(y0) + 50);
  EXPECT_DOUBLE_EQ(t.v_av_logo_custom_x, 0.5);
  EXPECT_DOUBLE_EQ(t.v_av_logo_custom_y, 0.5);

  // A drag on past the canvas's left and lower edges holds 0 and 1; the position is written once.
  t._av_preview_box = box;
  int pos_writes = 0;
  v("v_av_logo_pos").trace_write([&] { ++pos_writes; });
  testing::move_pointer(tk(), at[0] + cx, at[1] + cy);
  testing::xdo({"mousedown", "1"});
  testing::xdo({"mousemove", "--sync", std::to_string(at[0] + cx - 60), std::to_string(at[1] + cy + 20)});
  testing::xdo({"mousemove", "--sync", std::to_string(at[0] - 30), std::to_string(at[1] + ch + 40)});
  tk().update();
  ASSERT_TRUE(tk().run_until([&] { return t.v_av_logo_custom_x == 0.0; }, 10s));
  EXPECT_EQ(t.v_av_logo_custom_y, 1.0);
  testing::xdo({"mouseup", "1"});
  tk().update();
  EXPECT_EQ(v("v_av_logo_pos").get(), LOGO_POS_CUSTOM);
  EXPECT_EQ(pos_writes, 0) << "already custom_xy: not written again";
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// The page with its real picture: the drag measures on the image the preview really shows.
class AvSyncLoopPicture : public testing::PanelTest<> {
 protected:
  AvSyncLoopPicture() : PanelTest("qorgen-avloop-pic") {}
};

TEST_F(AvSyncLoopPicture, ThePressPlacesTheLogoOnTheShownImage) {
  QORGeneratorTab& t = open();
  tk().call({"raise", "."});
  tk().call({t.nb, "select", t.tab_avsync});
  tk().update();
  ASSERT_TRUE(t._av_preview_active);
  ASSERT_TRUE(tk().run_until([&] { return t._av_preview_box.has_value(); }, 20s)) << "no image shown";
  const std::array<double, 4> box = *t._av_preview_box;
  ASSERT_GT(box[2], 0);
  ASSERT_GT(box[3], 0);
  const int rx = std::stoi(tk().call({"winfo", "rootx", t.av_preview_canvas}));
  const int ry = std::stoi(tk().call({"winfo", "rooty", t.av_preview_canvas}));
  const int px = static_cast<int>(box[0] + box[2] / 2), py = static_cast<int>(box[1] + box[3] / 2);
  testing::move_pointer(tk(), rx + px, ry + py);
  testing::xdo({"mousedown", "1"});
  tk().update();
  ASSERT_TRUE(tk().run_until([&] { return v("v_av_logo_pos").get() == LOGO_POS_CUSTOM; }, 10s));
  EXPECT_DOUBLE_EQ(t.v_av_logo_custom_x, (px - box[0]) / box[2]);
  EXPECT_DOUBLE_EQ(t.v_av_logo_custom_y, (py - box[1]) / box[3]);
  // Held on beyond the canvas's top right corner: the image's top right corner.
  const int cw = std::stoi(tk().call({"winfo", "width", t.av_preview_canvas}));
  testing::xdo({"mousemove", "--sync", std::to_string(rx + cw + 30), std::to_string(ry - 20)});
  ASSERT_TRUE(
      tk().run_until([&] { return t.v_av_logo_custom_x == 1.0 && t.v_av_logo_custom_y == 0.0; }, 10s));
  testing::xdo({"mouseup", "1"});
  tk().update();
  // The job takes the dragged centre.
  const RenderJob job = t._avsync_job_params();
  ASSERT_TRUE(job.logo_custom_xy.has_value());
  EXPECT_EQ(*job.logo_custom_xy, (CenterPoint{1.0, 0.0}));
  EXPECT_EQ(job.logo_position, std::string(LOGO_POS_CUSTOM));
}

}  // namespace
}  // namespace qorgenerator
