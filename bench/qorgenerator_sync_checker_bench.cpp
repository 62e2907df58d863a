// The A/V sync checker on a 10-minute clip of the generator's own A/V-sync job: the waveform
// extraction through the checker against the same ffmpeg command run directly (best of three,
// alternating), then the clip loaded into a real checker window and the cost of one 33 ms readout
// tick while zoomed in to one second (the tick's redraw of the waveform), and zoomed out. Exits 1
// when the clip cannot be made or the window cannot (no display).
//
// Needs an X display: xvfb-run -a build/bench/bench_qorgenerator_sync_checker [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/errored_cases.h"
#include "platform/process.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/window/sync_check_window.h"
#include "qorgenerator/engine/sync_checker.h"
#include "tk/tk.h"

namespace {

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double tick_ms(qorgenerator::SyncCheckWindow* w, int n) {
  const auto t0 = clock_type::now();
  for (int i = 0; i < n; ++i)
    w->_tick();
  return seconds_since(t0) * 1000.0 / n;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const std::string clip = (folder / "qor_sync_bench_10min.mov").string();
  if (!fs::exists(clip)) {
    std::printf("rendering a 10-minute A/V-sync clip...\n");
    qorgenerator::AvSyncOptions o;
    o.timecode_overlay = false;
    platform::ProcessSpec spec;
    spec.argv = qorgenerator::build_avsync_command("ffmpeg", clip, 160, 90, 25, 600, o).first.cmd;
    spec.timeout = std::chrono::minutes(20);
    if (platform::run_process(spec).exit_code != 0) {
      std::fprintf(stderr, "could not render the clip\n");
      return 1;
    }
  }

  double best_checker = 1e9, best_direct = 1e9;
  std::size_t samples = 0;
  for (int round = 0; round < 3; ++round) {
    auto t0 = clock_type::now();
    const qorgenerator::Waveform w = qorgenerator::_extract_audio_waveform("ffmpeg", clip);
    best_checker = std::min(best_checker, seconds_since(t0));
    samples = w.samples ? w.samples->size() : 0;
    platform::ProcessSpec spec;
    spec.argv = {"ffmpeg", "-y",   "-i", clip,    "-vn",     "-ac",       "1",
                 "-ar",    "8000", "-f", "s16le", "-acodec", "pcm_s16le", "pipe:1"};
    spec.timeout = std::chrono::seconds(120);
    spec.stderr_tail_bytes = 0;
    t0 = clock_type::now();
    platform::run_process(spec);
    best_direct = std::min(best_direct, seconds_since(t0));
  }
  std::printf(
      "waveform extraction, 10 min clip (%zu samples): checker %.3f s, ffmpeg directly %.3f s (%+.1f %%)\n",
      samples, best_checker, best_direct, (best_checker / best_direct - 1) * 100);

  std::unique_ptr<tk::Interp> made;
  try {
    made = std::make_unique<tk::Interp>();
  } catch (const tk::Error& e) {
    return qor::bench::not_measured(std::string("the sync checker's window: ") + e.what());
  }
  tk::Interp& interp = *made;
  qorgenerator::SyncCheckSetup setup;
  setup.mpv_overrides = {{"vo", "x11"}, {"ao", "null"}};
  auto* w = qorgenerator::SyncCheckWindow::create(interp, ".", "ffmpeg", clip, setup);
  const auto t0 = clock_type::now();
  interp.run_until([&] { return w->loads_applied() == 1; }, std::chrono::minutes(2));
  std::printf("clip loaded into the checker in %.3f s (player %s)\n", seconds_since(t0),
              w->_player ? "on" : "off");
  interp.run_until([&] { return w->_player && w->_player->time_pos(); }, std::chrono::seconds(20));
  interp.update();
  w->_view_start = 300.0;
  w->_view_end = 301.0;
  if (w->_player) w->_player->seek(300.5);
  interp.run_until([&] { return w->_player && w->_player->time_pos().value_or(0) > 300; },
                   std::chrono::seconds(20));
  const double zoomed = tick_ms(w, 300);
  w->_view_start = 0.0;
  w->_view_end = w->_duration;
  const double whole = tick_ms(w, 300);
  std::printf("one readout tick: zoomed in to 1 s %.3f ms, whole clip %.3f ms (budget 33 ms)\n", zoomed,
              whole);
  w->_on_close();
  interp.run_until([] { return qorgenerator::_SyncMpvPlayer::shutdowns_running() == 0; },
                   std::chrono::seconds(20));
  return 0;
}
