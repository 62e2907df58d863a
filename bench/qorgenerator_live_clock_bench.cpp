// The live timecode clock and its LTC audio together under load, for 60 s (or the seconds
// given): a real panel plays the clock while every core but one spins and the UI thread
// loses 8 ms of every 10 to busy work. An audio device is played by a thread that takes
// 480 samples every 10 ms of monotonic time from the same generator the PortAudio callback
// runs (the test set-up's null device takes samples as fast as they come, so it cannot pace).
// Reports the clock's drift against real time and the audio's timecode against the clock,
// in frames (goal: under one frame, at the display's sampling). A missed goal, or a clock that
// could not be measured (no display), makes the program exit with status 1.
//
// Needs an X display: xvfb-run -a build/bench/bench_qorgenerator_live_clock [seconds] [fps label]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/errored_cases.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/engine/live_ltc.h"
#include "qorgenerator/core/text_helpers.h"
#include "tk/tk.h"

int main(int argc, char** argv) {
  using namespace qorgenerator;
  using clock_type = std::chrono::steady_clock;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const std::string label = argc > 2 ? argv[2] : "29.970";
  const std::string what = "live clock at " + label + " fps";
  // The panel, or the line that says the clock could not be measured (no display for Tk, a rate it
  // does not know) and the exit status 1.
  std::unique_ptr<tk::Interp> interp_owner;
  std::unique_ptr<QORGeneratorTab> tab_owner;
  FpsKey key{};
  try {
    interp_owner = std::make_unique<tk::Interp>();
    tab_owner = std::make_unique<QORGeneratorTab>(*interp_owner, ".qg");
    interp_owner->call({"pack", ".qg", "-fill", "both", "-expand", 1});
    tab_owner->var("v_ltc_fps").set(label);
    tab_owner->var("v_ltc_start").set("01:00:00:00");
    tab_owner->var("v_clock_audio_out").set_bool(false);
    interp_owner->update();
    key = QORGeneratorTab::_fps_key_from_label(label);
  } catch (const std::exception& e) {
    return qor::bench::not_measured(what + ": " + e.what());
  }
  tk::Interp& interp = *interp_owner;
  QORGeneratorTab& tab = *tab_owner;
  const double per_frame = LIVE_LTC_SAMPLE_RATE / FPS_EXACT[key];

  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const unsigned spinners = std::min(4u, std::max(1u, std::thread::hardware_concurrency() - 1));
  for (unsigned i = 0; i < spinners; ++i)
    load.emplace_back([&] {
      volatile unsigned long x = 0;
      while (!stop.load(std::memory_order_relaxed))
        ++x;
    });
  std::function<void()> busy = [&] {
    const auto until = clock_type::now() + std::chrono::milliseconds(8);
    while (clock_type::now() < until) {
    }
    if (!stop) interp.after(10, busy, ".qg");
  };
  interp.after(10, busy, ".qg");

  tab._clock_play();
  const auto t0 = clock_type::now();
  const Timecode first = *tab._clock_tc;
  LiveLtcGenerator gen(first);
  std::thread device([&] {
    std::vector<float> block(480);
    for (long long k = 0; !stop.load(); ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * k));
      gen.fill(block.data(), block.size());
    }
  });

  // (seconds since Play, shown - real frames, audio - shown frames) at each sample. A sample
  // falls anywhere between two redraws, so each difference carries the display's staleness
  // (up to a tick and the busy work); drift is how the mean difference moves over the run.
  struct Sample {
    double t;
    long long clock, audio;
  };
  std::vector<Sample> taken;
  const long long start_count = first.to_frame_count();
  std::function<void()> sample = [&] {
    const double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    const long long shown =
        _parse_tc_string(interp.call({tab.lbl_clock, "cget", "-text"}), key).to_frame_count() - start_count;
    const long long real = static_cast<long long>(elapsed * FPS_EXACT[key]);
    const long long audio = static_cast<long long>(static_cast<double>(gen.delivered()) / per_frame);
    taken.push_back({elapsed, shown - real, audio - shown});
    interp.after(250, sample, ".qg");
  };
  interp.after(250, sample, ".qg");
  interp.run_until([&] { return clock_type::now() - t0 > std::chrono::duration<double>(seconds); },
                   std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 10000));
  stop = true;
  device.join();
  for (std::thread& t : load)
    t.join();
  tab._clock_pause();
  if (taken.empty()) return qor::bench::not_measured(what + ": the display was never sampled");
  auto mean = [&](double from, double to, bool audio) {
    double sum = 0;
    int n = 0;
    for (const Sample& x : taken)
      if (x.t >= from && x.t < to) {
        sum += static_cast<double>(audio ? x.audio : x.clock);
        ++n;
      }
    return n ? sum / n : 0.0;
  };
  long long worst_clock = 0, worst_audio = 0;
  for (const Sample& x : taken) {
    worst_clock = std::max(worst_clock, std::llabs(x.clock));
    worst_audio = std::max(worst_audio, std::llabs(x.audio));
  }
  const double q = seconds / 4;
  const double clock_drift = mean(3 * q, seconds, false) - mean(0, q, false);
  const double audio_drift = mean(3 * q, seconds, true) - mean(0, q, true);
  std::printf("live clock at %s fps for %.0f s under load (%u spinning threads, UI thread 80%% busy)\n",
              label.c_str(), seconds, spinners);
  std::printf("  %zu samples of the display\n", taken.size());
  std::printf(
      "  clock against real time: drift %.2f frames (last quarter's mean - first quarter's), worst %lld\n",
      clock_drift, worst_clock);
  std::printf("  audio against the clock: drift %.2f frames, worst %lld\n", audio_drift, worst_audio);
  const bool met = std::abs(clock_drift) < 1 && std::abs(audio_drift) < 1;
  std::printf("  goal, drift under one frame: %s\n", met ? "met" : "FAILED, not met");
  return met ? 0 : 1;
}
