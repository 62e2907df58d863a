// File-information export, timed:
//  1. 1,000 short clips exported to CSV, in files per second, beside a plain loop of the same ffprobe
//     runs (the export's own work on top of the probes should be close to nothing);
//  2. a 100,000-row, 26-column table written as an XLSX workbook, time and peak memory, beside
//     openpyxl in write-only mode writing the same table.
// Each measured run happens in a child process of its own, so its peak memory is its own.
//
// Usage: bench_qorconvert_export [clips] [rows]   (defaults 1000 and 100000)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "qorconvert/media/file_info_export.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

Measured spawned(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {0, 0, -1};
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
  const Measured plain = in_child([&] {
    for (const auto& s : sources)
      run({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", s.path});
    return 0;
  });
  const Measured ours = in_child([&] {
    platform::CancelToken cancel;
    bool ok = false;
    qorconvert::run_export((dir / "info.csv").string(), sources, "csv", std::string("ffprobe"), cancel,
                           {[](std::string) {}, [&](std::string, long long) { ok = true; }});
    return ok ? 0 : 1;
  });
  std::printf(
      "export of %d clips to CSV: %.1f files/s (%.2f s); plain ffprobe loop: %.1f files/s (%.2f s); "
      "overhead %+.1f %%\n",
      clips, clips / ours.seconds, ours.seconds, clips / plain.seconds, plain.seconds,
      100.0 * (ours.seconds - plain.seconds) / plain.seconds);

  // 2. The workbook: rows shaped as the export's, a mix of text and number cells.
  const Measured xlsx = in_child([&] {
    const std::vector<std::string>& header = qorconvert::export_headers();
    std::vector<std::vector<qorconvert::XlsxValue>> table;
    table.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::vector<qorconvert::XlsxValue> row;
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
      table.push_back(std::move(row));
    }
    std::string error;
    return qorconvert::write_xlsx((dir / "ours.xlsx").string(), header, table, &error) ? 0 : 1;
  });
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
  const Measured openpyxl =
      spawned({"/usr/bin/python3", "-c", py, (dir / "openpyxl.xlsx").string(), std::to_string(rows)});
  std::printf(
      "XLSX of %d rows x 26 columns: ours %.2f s, peak %.0f MiB, %.1f MiB on disk; openpyxl write-only "
      "%.2f s, peak %.0f MiB, %.1f MiB on disk\n",
      rows, xlsx.seconds, xlsx.peak_kib / 1024.0, fs::file_size(dir / "ours.xlsx") / 1048576.0,
      openpyxl.seconds, openpyxl.peak_kib / 1024.0,
      openpyxl.status == 0 ? fs::file_size(dir / "openpyxl.xlsx") / 1048576.0 : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ours.status == 0 && xlsx.status == 0 ? 0 : 1;
}
