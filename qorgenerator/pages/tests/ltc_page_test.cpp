// The LTC page in a real window at the tool's start-up size: the export form and its jobs
// (WAV files read back by libltc), the live clock against a monotonic clock, and the
// timeline driven by real pointer and wheel events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "platform/process.h"
#include "testing/private_display.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/ltc_decode.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "qorgenerator/tests/x_input.h"
#include "testing/temp_dir.h"
#include "qorgenerator/core/text_helpers.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::xdo;

class LtcPage : public testing::PanelTest<> {
 protected:
  LtcPage() : PanelTest("qorgen-ltcpage") {}
  std::string text_of(const std::string& w) { return tk().call({w, "cget", "-text"}); }
};

TEST_F(LtcPage, FormDefaultsAndWidgets) {
  QORGeneratorTab& t = open();
  const std::pair<const char*, const char*> defaults[] = {{"v_ltc_start", "01:00:00:00"},
                                                          {"v_ltc_dur", "00:10:00"},
                                                          {"v_ltc_fps", "25"},
                                                          {"v_ltc_df", "0"},
                                                          {"v_ltc_level", "-3.0"},
                                                          {"v_ltc_bits", "16"},
                                                          {"v_ltc_out_dir", ""},
                                                          {"v_ltc_out_name", "ltc_timecode"},
                                                          {"v_timeline_live_scroll", "0"}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(v(name).get(), value) << name;
  EXPECT_EQ(v("v_clock_audio_out").get_bool(), AUDIO_OUTPUT_AVAILABLE());
  EXPECT_EQ(tk().call_list({t.cb_ltc_fps, "cget", "-values"}),
            (std::vector<std::string>{"23.976", "24", "25", "29.970", "30", "50", "59.940", "60"}));
  EXPECT_EQ(tk().call({t.cb_ltc_fps, "cget", "-state"}), "readonly");
  EXPECT_EQ(text_of(t.chk_ltc_df), "Drop-frame (29.97/59.94 only)");
  EXPECT_EQ(text_of(t.lbl_ltc_status), "");
  EXPECT_EQ(text_of(t.lbl_clock), "00:00:00:00");
  // Cards in page order, titled as the page names them.
  std::string all;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (tk().call({"winfo", "class", w}) == "TLabel") all += text_of(w) + "\n";
    for (const std::string& c : tk().call_list({"winfo", "children", w}))
      walk(c);
  };
  walk(t.tab_ltc);
  const std::size_t a = all.find("LTC TIMECODE \u2014 WAV EXPORT"), b = all.find("LIVE TIMECODE CLOCK"),
                    c = all.find("TIMELINE");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(all.find("1 frame = 40 ms"), std::string::npos);
}

// The export's progress bar on the screen: the generator's dark trough and its accent bar.
TEST_F(LtcPage, ProgressBarWearsTheDarkStyle) {
  QORGeneratorTab& t = open();
  tk().call({t.pb_ltc, "configure", "-value", 50});
  tk().update();
  const int w = std::stoi(tk().call({"winfo", "width", t.pb_ltc}));
  const int h = std::stoi(tk().call({"winfo", "height", t.pb_ltc}));
  ASSERT_GT(w, 40);
  const auto shot = qor::test::PrivateDisplay::get(96, "1920x1080x24")
                        .shot(tk().call({"winfo", "id", t.pb_ltc}), w, h);
  ASSERT_FALSE(shot.rgb.empty());
  const auto near = [](auto p, std::string_view hex) {
    const auto c = [&](int i) { return std::stoi(std::string(hex.substr(1 + 2 * i, 2)), nullptr, 16); };
    return std::abs(p.r - c(0)) <= 8 && std::abs(p.g - c(1)) <= 8 && std::abs(p.b - c(2)) <= 8;
  };
  // A quarter along is the bar, three quarters along the trough.
  const auto bar = shot.at(w / 4, h / 2), trough = shot.at(3 * w / 4, h / 2);
  EXPECT_TRUE(near(bar, ACCENT)) << int(bar.r) << "," << int(bar.g) << "," << int(bar.b);
  EXPECT_TRUE(near(trough, CARD2)) << int(trough.r) << "," << int(trough.g) << "," << int(trough.b);
}

TEST_F(LtcPage, JobParamsFromTheForm) {
  QORGeneratorTab& t = open();
  v("v_ltc_out_dir").set(dir_.path().string());
  const struct {
    const char* fps;
    bool df;
    const char* start;
    const char* want;
  } starts[] = {
      {"25", false, "01:00:00:00", "01:00:00:00"},     {"25", true, "01:00:00:00", "01:00:00:00"},
      {"29.970", true, "01:00:00:00", "01:00:00;00"},  {"59.940", true, "01:00:00:00", "01:00:00;00"},
      {"29.970", false, "01:00:00;00", "01:00:00:00"}, {"25", false, "25:61:61:10", "01:01:01:10"},
      {"25", false, "00:00:00:99", "00:00:00:99"},     {"29.97", false, "01:00:00:00", "01:00:00:00"},
  };
  for (const auto& s : starts) {
    v("v_ltc_fps").set(s.fps);
    v("v_ltc_df").set_bool(s.df);
    v("v_ltc_start").set(s.start);
    const auto p = t._ltc_job_params();
    EXPECT_EQ(p.start.str(), s.want) << s.fps << " " << s.start;
    if (std::string(s.fps) == "29.97") EXPECT_EQ(p.start.fps_key(), FpsKey::Fps25);  // not a choice
  }
  const std::pair<const char*, double> durations[] = {
      {"1", 1}, {"01:30", 90}, {"2.5", 2.5}, {"00:10:00", 600}};
  for (const auto& [text, seconds] : durations) {
    v("v_ltc_dur").set(text);
    EXPECT_DOUBLE_EQ(t._ltc_job_params().duration, seconds) << text;
  }
  const std::pair<const char*, double> levels[] = {{"abc", -3.0}, {"-20", -20.0}, {"6", 6.0}};
  for (const auto& [text, level] : levels) {
    v("v_ltc_level").set(text);
    EXPECT_DOUBLE_EQ(t._ltc_job_params().level, level) << text;
  }
  v("v_ltc_bits").set("abc");
  EXPECT_EQ(t._ltc_job_params().bits, 16);
  v("v_ltc_bits").set("24");
  EXPECT_EQ(t._ltc_job_params().bits, 24);
  const std::pair<const char*, const char*> names[] = {{"   ", "ltc_timecode.wav"},
                                                       {"", "ltc_timecode.wav"},
                                                       {"take1.wav", "take1.wav.wav"},
                                                       {" a b ", "a b.wav"}};
  for (const auto& [name, file] : names) {
    v("v_ltc_out_name").set(name);
    EXPECT_EQ(t._ltc_job_params().out_path, dir_.path() / file) << name;
  }
  // An empty folder with no host: the desktop folder of the home folder.
  v("v_ltc_out_dir").set("");
  v("v_ltc_out_name").set("x");
  EXPECT_EQ(t._ltc_job_params().out_path.parent_path(), fs::path(QORGeneratorTab::desktop_dir()));
}

TEST_F(LtcPage, SubmitRefusesWhatWouldGoWrong) {
  QORGeneratorTab& t = open();
  v("v_ltc_out_dir").set(dir_.path().string());
  auto refused = [&](const char* field, const char* value, const std::string& contains) {
    const std::size_t staged = t._staged_jobs.size();
    const std::string old = v(field).get();
    v(field).set(value);
    boxes_.clear();
    t._on_queue_ltc();
    EXPECT_EQ(t._staged_jobs.size(), staged) << field << "=" << value;
    ASSERT_EQ(boxes_.size(), 1u) << field << "=" << value;
    EXPECT_EQ(boxes_[0].title, "QOR Generator");
    EXPECT_NE(boxes_[0].text.find(contains), std::string::npos) << boxes_[0].text;
    v(field).set(old);
  };
  for (const char* d : {"0", "00:00:00", "00:-10:00", "-5"})
    refused("v_ltc_dur", d, "Duration must be greater than zero.");
  // Text that is no duration at all is said so, as typed.
  for (const auto& [typed, shown] : {std::pair{"abc", "abc"}, {"", ""}, {"1:xx", "1:xx"}, {"  ten ", "ten"}})
    refused("v_ltc_dur", typed, "Duration could not be read: \"" + std::string(shown) + "\".");
  refused("v_ltc_start", "abc", "cannot be read");
  refused("v_ltc_start", "01:00:00;00", "drop-frame");  // at 25
  for (const char* name : {"../x", "sub/x", "/tmp/x", "..", "."})
    refused("v_ltc_out_name", name, "");
  refused("v_ltc_out_name", std::string(252, 'l').c_str(), "The file name is too long (256 bytes with its extension)");
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  // The untouched form: staged, then a second identical job with its own id.
  boxes_.clear();
  t._on_queue_ltc();
  t._on_queue_ltc();
  ASSERT_EQ(t._staged_jobs.size(), 2u);
  const RenderJob& j = *t._staged_jobs[0];
  EXPECT_EQ(j.kind, "ltc");
  EXPECT_EQ(j.label, "LTC ltc_timecode.wav");
  EXPECT_EQ(j.start->str(), "01:00:00:00");
  EXPECT_DOUBLE_EQ(*j.duration, 600);
  EXPECT_DOUBLE_EQ(*j.level, -3.0);
  EXPECT_EQ(*j.bits, 16);
  EXPECT_EQ(*j.out_path, dir_.path() / "ltc_timecode.wav");
  EXPECT_NE(j.id, t._staged_jobs[1]->id);
  EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_queue);
  EXPECT_TRUE(boxes_.empty());
}

// "Generate Now" at every rate: the queue writes the WAV, and libltc reads it frame for frame
// from the typed start.
TEST_F(LtcPage, GeneratedWavDecodesFromTheTypedStart) {
  QORGeneratorTab& t = open();
  const fs::path out = dir_.path() / "nested" / "out";
  v("v_ltc_out_dir").set(out.string());
  v("v_ltc_dur").set("2");
  const struct {
    const char* label;
    FpsKey key;
    bool df;
    const char* start;
  } rates[] = {
      {"23.976", FpsKey::Fps23_976, false, "10:00:00:00"}, {"24", FpsKey::Fps24, false, "00:00:59:20"},
      {"25", FpsKey::Fps25, false, "23:59:59:10"},         {"29.970", FpsKey::Fps29_97, true, "00:00:59:20"},
      {"30", FpsKey::Fps30, false, "01:00:00:00"},         {"50", FpsKey::Fps50, false, "01:02:03:04"},
      {"59.940", FpsKey::Fps59_94, true, "00:09:59:40"},   {"60", FpsKey::Fps60, false, "12:00:00:00"}};
  for (const auto& r : rates) {
    v("v_ltc_fps").set(r.label);
    v("v_ltc_df").set_bool(r.df);
    v("v_ltc_start").set(r.start);
    v("v_ltc_out_name").set(std::string("ltc_") + r.label);
    t._on_generate_ltc();
  }
  ASSERT_TRUE(boxes_.empty());
  for (const auto& r : rates) {
    const fs::path wav = out / (std::string("ltc_") + r.label + ".wav");
    ASSERT_TRUE(tk().run_until([&] { return fs::exists(wav); }, 30s)) << wav;
    int bits = 0;
    const std::vector<float> samples = testing::read_pcm_wav(wav, &bits);
    EXPECT_EQ(bits, 16);
    testing::LtcReader reader(FPS_EXACT[r.key]);
    reader.feed(samples.data(), samples.size());
    reader.finish(samples.back());
    const long long frames = ltc_num_frames(2.0, r.key);
    ASSERT_EQ(static_cast<long long>(reader.frames().size()), frames) << r.label;
    const Timecode parsed = _parse_tc_string(r.start, r.key);
    Timecode want(parsed.hh(), parsed.mm(), parsed.ss(), parsed.ff(), r.key, r.df);
    for (const testing::LtcRead& f : reader.frames()) {
      ASSERT_EQ(Timecode(f.hh, f.mm, f.ss, f.ff, r.key, f.df).str(), want.str()) << r.label;
      EXPECT_EQ(f.df, r.df);
      want = want.next_frame();
    }
  }
}

// A six-hour take (2 GB) with an older file of its name: Generate Now, then, while it runs, a real
// click on its row and on "Cancel Selected". The take ends "Cancelled" with the older file as it was
// and nothing else in the folder, as the disk keeps the take's progress honest however fast the
// writing could run ahead of it.
TEST_F(LtcPage, CancelSelectedStopsALongTakeAndKeepsTheOlderFile) {
  QORGeneratorTab& t = open();
  const fs::path out = dir_.path() / "takes";
  fs::create_directories(out);
  std::ofstream(out / "long.wav") << "older take";
  v("v_ltc_out_dir").set(out.string());
  v("v_ltc_out_name").set("long");
  v("v_ltc_dur").set("06:00:00");
  t._on_generate_ltc();
  ASSERT_EQ(t._queue_rows.size(), 1u);
  const std::string row = t._queue_rows.begin()->second;
  const auto status = [&] { return tk().call_list({t.tree_queue, "item", row, "-values"}).at(1); };
  ASSERT_TRUE(tk().run_until([&] { return status().starts_with("Rendering\u2026 "); }, 60s)) << status();
  const std::string running = status();
  EXPECT_NE(running, "Rendering\u2026 100%");
  // The row, then the button, as a user would click them.
  tk().update();
  const std::vector<std::string> box = tk().call_list({t.tree_queue, "bbox", row});
  ASSERT_EQ(box.size(), 4u);
  testing::click_at(tk(), std::stoi(tk().call({"winfo", "rootx", t.tree_queue})) + std::stoi(box[0]) + 20,
                    std::stoi(tk().call({"winfo", "rooty", t.tree_queue})) + std::stoi(box[1]) + std::stoi(box[3]) / 2);
  ASSERT_TRUE(tk().run_until([&] { return tk().call({t.tree_queue, "selection"}) == row; }, 10s));
  const std::string head = tk().call_list({"pack", "slaves", tk().call({"winfo", "parent", t.tree_queue})}).at(0);
  const std::string cancel = tk().call_list({"pack", "slaves", head}).at(2);
  click(cancel);
  ASSERT_TRUE(tk().run_until(
      [&] {
        const std::string s = status();
        return s == "Cancelled" || s.starts_with("Done") || s.starts_with("FAILED");
      },
      120s));
  EXPECT_EQ(status(), "Cancelled") << "running at " << running;
  ASSERT_EQ(fs::file_size(out / "long.wav"), 10u);
  std::ifstream in(out / "long.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older take");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  EXPECT_TRUE(boxes_.empty());
}

// A clock the test moves by hand, then the real monotonic clock.
TEST_F(LtcPage, ClockCountsRealTime) {
  QORGeneratorTab& t = open();
  auto now = LiveClockCounter::Clock::now();
  t._clock_now = [&] { return now; };
  v("v_clock_audio_out").set_bool(false);
  EXPECT_EQ(text_of(t.lbl_clock), "00:00:00:00");  // not redrawn at start-up
  t._clock_play();
  EXPECT_EQ(text_of(t.lbl_clock), "01:00:00:01");
  now += 1s;
  t._clock_tick();
  EXPECT_EQ(text_of(t.lbl_clock), "01:00:01:01");
  t._clock_play();  // already running: nothing
  EXPECT_EQ(text_of(t.lbl_clock), "01:00:01:01");
  t._clock_pause();
  now += 10s;
  v("v_ltc_start").set("05:00:00:00");
  t._clock_play();  // resumes from the paused frame plus one
  EXPECT_EQ(text_of(t.lbl_clock), "01:00:01:02");
  t._clock_reset();  // back to the start, still running
  EXPECT_TRUE(t._live_clock_playing);
  now += 2s;
  t._clock_tick();
  EXPECT_EQ(text_of(t.lbl_clock), "05:00:02:00");
  t._clock_stop();
  EXPECT_FALSE(t._live_clock_playing);
  EXPECT_EQ(text_of(t.lbl_clock), "05:00:00:00");

  v("v_ltc_fps").set("29.970");
  v("v_ltc_df").set_bool(true);
  v("v_ltc_start").set("00:00:59;28");
  t._clock_stop();
  EXPECT_EQ(text_of(t.lbl_clock), "00:00:59;28");
  t._clock_play();
  now += std::chrono::microseconds(33367);  // one exact frame at 29.97 later
  t._clock_tick();
  EXPECT_EQ(text_of(t.lbl_clock), "00:01:00;02");
  t._clock_stop();
  v("v_ltc_fps").set("25");
  v("v_ltc_start").set("abc");
  t._clock_stop();
  EXPECT_EQ(text_of(t.lbl_clock), "00:00:00:00");
  v("v_ltc_start").set("23:59:59:24");
  t._clock_stop();
  t._clock_play();
  EXPECT_EQ(text_of(t.lbl_clock), "00:00:00:00");
  t._clock_pause();

  // The real clock under the real timer: the shown frame is the time since Play.
  t._clock_now = nullptr;
  v("v_ltc_start").set("00:00:00:00");
  t._clock_stop();
  const auto t0 = std::chrono::steady_clock::now();
  t._clock_play();
  tk().run_until([&] { return std::chrono::steady_clock::now() - t0 > 1500ms; }, 5s);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long long shown = _parse_tc_string(text_of(t.lbl_clock), FpsKey::Fps25).to_frame_count();
  EXPECT_NEAR(static_cast<double>(shown), 1 + elapsed * 25, 2.0);
  // Closing the panel while the clock runs: its tick and stream go with it.
  tab_.reset();
  tk().update();
  tk().run_until([] { return false; }, 100ms);
}

TEST_F(LtcPage, AudioFollowsTheBoxAndFailsSilently) {
  QORGeneratorTab& t = open();
  int opened = 0;
  std::optional<Timecode> from;
  t._open_clock_audio = [&](const Timecode& tc) -> std::unique_ptr<ClockAudioStream> {
    ++opened;
    from = tc;
    throw std::runtime_error("no device");
  };
  v("v_clock_audio_out").set_bool(false);
  t._clock_play();
  EXPECT_EQ(opened, 0);
  v("v_clock_audio_out").set_bool(true);
  t._clock_play();  // running: the box reaches the stream only at the next Play
  EXPECT_EQ(opened, 0);
  t._clock_pause();
  t._clock_play();
  if (!AUDIO_OUTPUT_AVAILABLE()) GTEST_SKIP() << "PortAudio is not loadable here";
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(from->str(), text_of(t.lbl_clock));  // the first frame sent is the one shown
  EXPECT_EQ(t._clock_audio_stream, nullptr);     // failed: silent, no message
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(t._live_clock_playing);
  t._clock_pause();
}

TEST_F(LtcPage, TimelineUnderRealEvents) {
  QORGeneratorTab& t = open();
  tk().call({"raise", "."});
  tk().update();
  ASSERT_TRUE(tk().run_until([&] { return text_of(t.lbl_timeline_tc) != "--:--:--:--"; }, 5s));
  EXPECT_EQ(text_of(t.lbl_timeline_tc), "01:00:00:00");
  // The page scrolls: bring its last card into view, as the user would.
  const std::string page = tk().call_list({"winfo", "children", t.tab_ltc}).at(0);
  tk().call({page + ".canvas", "yview", "moveto", 1});
  tk().update();
  const int cx = std::stoi(tk().call({"winfo", "rootx", t.timeline_canvas}));
  const int cy = std::stoi(tk().call({"winfo", "rooty", t.timeline_canvas}));
  const int cw = std::stoi(tk().call({"winfo", "width", t.timeline_canvas}));
  const int ch = std::stoi(tk().call({"winfo", "height", t.timeline_canvas}));
  ASSERT_LT(cy + ch, 860) << "the timeline is in the window at the start-up size";
  EXPECT_EQ(t._timeline_size.first, cw);
  auto texts = [&] {
    std::vector<std::string> out;
    for (const std::string& id : tk().call_list({t.timeline_canvas, "find", "withtag", "all"}))
      if (tk().call({t.timeline_canvas, "type", id}) == "text")
        out.push_back(tk().call({t.timeline_canvas, "itemcget", id, "-text"}));
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"01:00:00:00", "01:10:00:00"}));
  auto label_is = [&](const std::string& want) {
    return tk().run_until([&] { return text_of(t.lbl_timeline_tc) == want; }, 5s);
  };
  const std::string y = std::to_string(cy + ch / 2);
  // A click maps the pointer over the canvas width; a drag beyond either end holds that end.
  xdo({"mousemove", "--sync", std::to_string(cx + cw / 2), y, "click", "1"});
  EXPECT_TRUE(label_is(t._timeline_tc_at(static_cast<double>(cw / 2) / cw).str()))
      << text_of(t.lbl_timeline_tc);
  xdo({"mousedown", "1"});
  xdo({"mousemove", "--sync", std::to_string(cx + cw + 30), y});
  EXPECT_TRUE(label_is("01:09:59:24")) << text_of(t.lbl_timeline_tc);
  xdo({"mousemove", "--sync", std::to_string(cx / 2), y});
  EXPECT_TRUE(label_is("01:00:00:00")) << text_of(t.lbl_timeline_tc);
  xdo({"mouseup", "1"});
  xdo({"mousemove", "--sync", std::to_string(cx + 10), y});
  // Step from an exact start: one down, one up, a further up stays.
  t._timeline_reset();
  xdo({"click", "5"});
  EXPECT_TRUE(label_is("01:00:00:01"));
  xdo({"click", "4"});
  EXPECT_TRUE(label_is("01:00:00:00"));
  xdo({"click", "4"});
  tk().update();
  EXPECT_EQ(t._timeline_frac, 0.0);
  t._timeline_wheel(120);
  EXPECT_EQ(t._timeline_frac, 0.0);
  t._timeline_wheel(-120);
  EXPECT_EQ(text_of(t.lbl_timeline_tc), "01:00:00:01");

  // "Jump Live Clock Here" on a clock never started.
  t._timeline_jump_clock();
  EXPECT_EQ(text_of(t.lbl_clock), "01:00:00:01");
  // Live scroll: a click seeks the clock at once.
  v("v_timeline_live_scroll").set_bool(true);
  tk().update();
  EXPECT_EQ(std::stoi(tk().call({"winfo", "rooty", t.timeline_canvas})), cy);
  xdo({"mousemove", "--sync", std::to_string(cx + cw / 4), y, "click", "1"});
  const std::string quarter = t._timeline_tc_at(static_cast<double>(cw / 4) / cw).str();
  EXPECT_TRUE(label_is(quarter));
  EXPECT_EQ(text_of(t.lbl_clock), quarter);
  v("v_timeline_live_scroll").set_bool(false);

  // The span follows the form; the fraction stays.
  t._timeline_frac = 0.5;
  v("v_ltc_fps").set("50");
  EXPECT_EQ(text_of(t.lbl_timeline_tc), "01:05:00:00");
  v("v_ltc_fps").set("25");
  EXPECT_EQ(text_of(t.lbl_timeline_tc), "01:05:00:00");
  v("v_ltc_start").set("23:55:00:00");
  EXPECT_EQ(texts(), (std::vector<std::string>{"23:55:00:00", "00:05:00:00"}));
  v("v_ltc_dur").set("abc");
  EXPECT_EQ(texts(), (std::vector<std::string>{"23:55:00:00", "23:55:00:00"}));
  t._timeline_nudge(1);
  EXPECT_EQ(t._timeline_frac, 0.0);
  // Durations whose frame counts no whole number holds still draw a track and move the head.
  for (const char* huge : {"1e308", "999999999999999:00:00"}) {
    SCOPED_TRACE(huge);
    v("v_ltc_dur").set(huge);
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts().front(), "23:55:00:00");
    t._timeline_nudge(1);
    EXPECT_GT(t._timeline_frac, 0.0);
    EXPECT_LT(t._timeline_frac, 1e-6);
    EXPECT_EQ(text_of(t.lbl_timeline_tc).size(), 11u) << text_of(t.lbl_timeline_tc);
    t._timeline_frac = 0.0;
  }
  v("v_ltc_dur").set("00:10:00");

  // A running clock carries the playhead.
  auto now = LiveClockCounter::Clock::now();
  t._clock_now = [&] { return now; };
  v("v_clock_audio_out").set_bool(false);
  v("v_ltc_start").set("01:00:00:00");
  t._clock_stop();
  t._clock_play();
  now += 300s;
  t._clock_tick();
  EXPECT_NEAR(t._timeline_frac, 0.5, 1e-3);
  // The playhead stands on the clock's frame (its fraction of the span, to within a frame).
  EXPECT_LE(std::abs(_parse_tc_string(text_of(t.lbl_timeline_tc), FpsKey::Fps25).to_frame_count() -
                     _parse_tc_string(text_of(t.lbl_clock), FpsKey::Fps25).to_frame_count()),
            1);
  t._clock_pause();

  // A resize moves the track's end; a degenerate one keeps the size and still redraws.
  t._timeline_on_configure(std::pair<long long, long long>(300, 40));
  EXPECT_EQ(t._timeline_size, (std::pair<long long, long long>(300, 40)));
  t._timeline_on_configure(std::pair<long long, long long>(1, 0));
  EXPECT_EQ(t._timeline_size, (std::pair<long long, long long>(300, 40)));
}

// Saved on close and restored at start-up, with their JSON kinds (checked by Python's json).
TEST_F(LtcPage, SettingsRoundTrip) {
  {
    QORGeneratorTab& t = open();
    v("v_ltc_start").set("02:00:00;00");
    v("v_ltc_fps").set("29.970");
    v("v_ltc_df").set_bool(true);
    v("v_ltc_bits").set("24");
    v("v_ltc_out_name").set("take");
    v("v_timeline_live_scroll").set_bool(true);
    v("v_clock_audio_out").set_bool(false);
    ensure_config_dir();  // the window's entry makes it before the panel
    t._autosave_state();
    tab_.reset();
  }
  const fs::path state = dir_.path() / "QOR Convert" / "qorgenerator_state.json";
  ASSERT_TRUE(fs::exists(state));
  platform::ProcessSpec py;
  py.argv = {"python3", "-c",
             "import json,sys; d=json.load(open(sys.argv[1]))['ltc']; "
             "print(','.join(k+':'+type(v).__name__ for k,v in d.items()))",
             state.string()};
  py.timeout = 20s;
  const platform::ProcessResult r = platform::run_process(py);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "ltc_start:str,ltc_dur:str,ltc_fps:str,ltc_df:bool,ltc_level:str,ltc_bits:str,ltc_out_dir:str,"
            "ltc_out_name:str,timeline_live_scroll:bool,clock_audio_out:bool\n");
  QORGeneratorTab& t = open();
  EXPECT_EQ(v("v_ltc_start").get(), "02:00:00;00");
  EXPECT_EQ(v("v_ltc_fps").get(), "29.970");
  EXPECT_TRUE(v("v_ltc_df").get_bool());
  EXPECT_EQ(v("v_ltc_bits").get(), "24");
  EXPECT_EQ(v("v_ltc_out_name").get(), "take");
  EXPECT_TRUE(v("v_timeline_live_scroll").get_bool());
  EXPECT_FALSE(v("v_clock_audio_out").get_bool());
  EXPECT_EQ(t._ltc_job_params().start.str(), "02:00:00;00");
  // A stored name that would leave the folder is not restored.
  Json bad = Json::object();
  bad["ltc"] = Json::object({{"ltc_out_name", "../../x"}, {"ltc_dur", "00:00:05"}});
  t._apply_sections(bad);
  EXPECT_EQ(v("v_ltc_out_name").get(), "take");
  EXPECT_EQ(v("v_ltc_dur").get(), "00:00:05");
}

}  // namespace
}  // namespace qorgenerator
