// File-information export, timed:
//  1. 1,000 short clips exported to CSV, taken in turns with `xargs -P8 ffprobe` of the same files
//     (the same probes eight at a time, the machine's own speed); the figure is the median of the
//     pairs' ratios (export over xargs) and the goal is below 1.10;
//  2. a 100,000-row, 26-column table written as an XLSX workbook, time and peak memory, beside
//     openpyxl in write-only mode writing the same table, each side making its rows as it writes
//     them, in turns (three); the goal is a peak of at most twice openpyxl's, the median of the
//     turns' ratios;
//  3. the workbook of 1,000 rows, the size of one export, in turns with its CSV (time and size).
// Each measured run happens in a child process of its own, so its peak memory is its own. Run it
// pinned to a fixed set of at least eight cores, e.g. `taskset -c 0-7 build/bench/bench_qorconvert_export`.
// Exits 1 with a "FAILED" line when the goal is missed.
//
// Usage: bench_qorconvert_export [clips] [rows] [pairs]   (defaults 1000, 100000 and 5)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "platform/process.h"
#include "qorconvert/media/file_info_export.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using qor::bench::median;

constexpr double kExportGoal = 1.10;
constexpr double kXlsxMemoryGoal = 2.0;

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

// Runs `fn` in a forked child; its wall time and peak resident size.
Measured in_child(const std::function<int()>& fn) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return {std::chrono::duration<double>(Clock::now() - start).count(), ru.ru_maxrss, status};
}

// Runs `argv` with its standard output thrown away.
Measured spawned(const std::vector<std::string>& argv, bool quiet = false) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {0, 0, -1};
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return {std::chrono::duration<double>(Clock::now() - start).count(), ru.ru_maxrss, status};
}

bool run(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  spec.timeout = std::chrono::seconds(120);
  return platform::run_process(spec).exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int pairs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  char tmpl[] = "/tmp/qorconvert-export-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);

  // 1. The clips: one short clip made with ffmpeg, copied under 1,000 names.
  const fs::path clip = dir / "clip.mp4";
  if (!run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=0.4", "-f", "lavfi",
            "-i", "sine=d=0.4", "-c:v", "libx264", "-c:a", "aac", "-shortest", clip.string()})) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  std::vector<qorconvert::ExportSource> sources;
  for (int i = 0; i < clips; ++i) {
    const fs::path p = dir / ("clip_" + std::to_string(i) + ".mp4");
    fs::copy_file(clip, p, fs::copy_options::overwrite_existing);
    qorconvert::ExportSource s;
    s.rel_path = p.filename().string();
    s.path = p.string();
    s.size = static_cast<long long>(fs::file_size(p));
    s.size_readable = "12 KB";
    s.codec_label = "h264";
    s.status = "Pending";
    sources.push_back(std::move(s));
  }
  const fs::path list = dir / "list.txt";
  {
    std::ofstream out(list);
    for (const auto& s : sources)
      out << s.path << '\n';
  }
  const std::vector<std::string> xargs = {"xargs",        "-P8",          "-n1",          "-d",
                                          "\\n",          "-a",           list.string(),  "ffprobe",
                                          "-hide_banner", "-v",           "quiet",        "-print_format",
                                          "json",         "-show_format", "-show_streams"};
  const auto export_to = [&](const std::string& fmt) {
    return in_child([&] {
      platform::CancelToken cancel;
      bool ok = false;
      qorconvert::run_export((dir / ("info." + fmt)).string(), sources, fmt, std::string("ffprobe"), cancel,
                             {[](std::string) {}, [&](std::string, long long) { ok = true; }});
      return ok ? 0 : 1;
    });
  };
  std::vector<double> ours_s, xargs_s, ratios;
  bool ours_ok = true;
  for (int pair = 0; pair < pairs; ++pair) {
    const Measured x = spawned(xargs, true);
    const Measured o = export_to("csv");
    ours_ok = ours_ok && o.status == 0 && x.status == 0;
    ours_s.push_back(o.seconds);
    xargs_s.push_back(x.seconds);
    ratios.push_back(o.seconds / x.seconds);
  }
  const double export_ratio = median(ratios);
  std::printf(
      "export of %d clips to CSV: median %.2f s (%.1f files/s); xargs -P8 ffprobe: median %.2f s; "
      "median ratio of %d pairs %.3f (goal below %.2f)\n",
      clips, median(ours_s), clips / median(ours_s), median(xargs_s), pairs, export_ratio, kExportGoal);

  // 2. The workbook: rows shaped as the export's, a mix of text and number cells.
  // Made one at a time as the sheet takes them, as openpyxl's side below makes its rows.
  const auto write_ours = [&] {
    return in_child([&] {
    const std::vector<std::string>& header = qorconvert::export_headers();
    int r = 0;
    std::string error;
    return qorconvert::write_xlsx((dir / "ours.xlsx").string(), header, [&](std::vector<qorconvert::XlsxValue>& row) {
      if (r == rows) return false;
      row.clear();
      const std::string name = "folder/sub/clip_" + std::to_string(r) + ".mov";
      row.emplace_back(name);
      row.emplace_back(std::string("folder/sub"));
      row.emplace_back("clip_" + std::to_string(r) + ".mov");
      row.emplace_back(std::string("mov"));
      row.emplace_back(static_cast<long long>(1000000 + r));
      for (const char* v :
           {"1 MB",         "prores",       "prores",    "1920x1080",   "1920", "1080", "25.000",    "10.000",
            "00:00:10.000", "yuva444p10le", "10",        "progressive", "yes",  "yes",  "pcm_s24le", "2",
            "48000",        "123456789",    "123999999", "Pending"})
        row.emplace_back(std::string(v));
      row.emplace_back("/media/" + name);
      ++r;
      return true;
    }, &error) ? 0 : 1;
    });
  };
  const std::string py = R"PY(
import sys
from openpyxl import Workbook
rows = int(sys.argv[2])
wb = Workbook(write_only=True)
ws = wb.create_sheet('Files')
ws.append(['file','folder','name','ext','size_bytes','size_readable','current_codec','video_codec','resolution',
  'width','height','fps','duration_s','duration_hms','pixel_format','bit_depth','field_order','has_alpha',
  'has_audio','audio_codec','audio_channels','audio_rate_hz','video_bitrate','overall_bitrate','status','full_path'])
for r in range(rows):
    name = 'folder/sub/clip_%d.mov' % r
    ws.append([name, 'folder/sub', 'clip_%d.mov' % r, 'mov', 1000000 + r, '1 MB', 'prores', 'prores', '1920x1080',
      1920, 1080, 25.0, 10.0, '00:00:10.000', 'yuva444p10le', 10, 'progressive', 'yes', 'yes', 'pcm_s24le', 2,
      48000, 123456789, 123999999, 'Pending', '/media/' + name])
wb.save(sys.argv[1])
)PY";
  // In turns (three, or the pairs asked for when fewer): the judged figure is the median of the
  // turns' ratios of the peaks.
  Measured xlsx, openpyxl;
  std::vector<double> xlsx_s, xlsx_kib, py_s, py_kib, peak_ratios;
  for (int turn = 0; turn < std::min(3, pairs); ++turn) {
    xlsx = write_ours();
    openpyxl = spawned({"/usr/bin/python3", "-c", py, (dir / "openpyxl.xlsx").string(), std::to_string(rows)});
    if (xlsx.status != 0 || openpyxl.status != 0) break;
    xlsx_s.push_back(xlsx.seconds), xlsx_kib.push_back(static_cast<double>(xlsx.peak_kib));
    py_s.push_back(openpyxl.seconds), py_kib.push_back(static_cast<double>(openpyxl.peak_kib));
    if (openpyxl.peak_kib > 0) peak_ratios.push_back(static_cast<double>(xlsx.peak_kib) / openpyxl.peak_kib);
  }
  std::printf(
      "XLSX of %d rows x 26 columns, medians of %zu turns: ours %.2f s, peak %.0f MiB, %.1f MiB on disk; "
      "openpyxl write-only %.2f s, peak %.0f MiB, %.1f MiB on disk\n",
      rows, xlsx_s.size(), median(xlsx_s), median(xlsx_kib) / 1024.0,
      xlsx.status == 0 ? fs::file_size(dir / "ours.xlsx") / 1048576.0 : 0.0, median(py_s), median(py_kib) / 1024.0,
      openpyxl.status == 0 ? fs::file_size(dir / "openpyxl.xlsx") / 1048576.0 : 0.0);
  // Judged only beside runs of openpyxl that worked (python3-openpyxl installed).
  const double memory_ratio = openpyxl.status == 0 && !peak_ratios.empty() ? median(peak_ratios) : 0.0;
  const bool memory_ok = openpyxl.status != 0 || memory_ratio <= kXlsxMemoryGoal;
  if (openpyxl.status == 0)
    std::printf("XLSX peak memory %.2fx openpyxl's (goal at most %.2fx): %s\n", memory_ratio, kXlsxMemoryGoal,
                memory_ok ? "ok" : "FAILED");
  else
    std::printf("XLSX peak memory: openpyxl did not run, nothing to judge it by\n");
  // 3. One export's workbook, 1,000 rows, written in turns with its CSV.
  {
    const std::vector<std::string>& header = qorconvert::export_headers();
    std::vector<std::vector<qorconvert::ExportValue>> text_rows;
    std::vector<std::vector<qorconvert::XlsxValue>> cell_rows;
    for (int r = 0; r < 1000; ++r) {
      std::vector<qorconvert::ExportValue> row = qorconvert::export_row(sources[r % sources.size()], {});
      std::vector<qorconvert::XlsxValue> cells;
      for (const auto& v : row) {
        if (const long long* i = std::get_if<long long>(&v))
          cells.emplace_back(*i);
        else
          cells.emplace_back(std::get<std::string>(v));
      }
      text_rows.push_back(std::move(row));
      cell_rows.push_back(std::move(cells));
    }
    std::vector<double> xlsx_ms, csv_ms;
    for (int pair = 0; pair < std::max(5, pairs); ++pair) {
      std::string error;
      auto t0 = Clock::now();
      qorconvert::write_xlsx((dir / "one.xlsx").string(), header, cell_rows, &error);
      xlsx_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      qorconvert::write_csv((dir / "one.csv").string(), header, text_rows, &error);
      csv_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf(
        "XLSX of 1000 export rows: median %.1f ms, %.1f KiB; CSV of the same: median %.1f ms, %.1f KiB\n",
        median(xlsx_ms), fs::file_size(dir / "one.xlsx") / 1024.0, median(csv_ms),
        fs::file_size(dir / "one.csv") / 1024.0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (export_ratio >= kExportGoal) {
    std::fprintf(
        stderr,
        "FAILED: the export takes %.3f times xargs -P8 ffprobe of the same files, the goal is below %.2f\n",
        export_ratio, kExportGoal);
    return 1;
  }
  return ours_ok && xlsx.status == 0 && memory_ok ? 0 : 1;
}
