/*
 * Plays the part of an encoder that watches folders, so that tests can run without the real one. A
 * background thread, started by the constructor and joined by the destructor, scans each route's
 * input folder, records every new file as a job, makes a result with ffmpeg in a scratch folder
 * and writes it slowly to the output folder. It then moves the source away and raises the finished
 * count. Tests look at the jobs and the count from their own thread, so both are guarded by
 * mutex_.
 */
#include "qorconvert/tests/ame_simulator.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/process.h"

namespace qorconvert::testing {

namespace fs = std::filesystem;

namespace {

// Waits for the tool on the simulator's thread. The timeout keeps a stuck tool from holding up the
// destructor's join.
platform::ProcessResult run_tool(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec);
}

// Reads ffprobe's key=value lines into a map for the first stream, while has_audio looks through
// the whole output. If the tool prints nothing, the map is empty and has_audio is false.
std::map<std::string, std::string> probe_video(const fs::path& file, bool& has_audio) {
  const platform::ProcessResult r =
      run_tool({"ffprobe", "-v", "quiet", "-show_entries", "stream=codec_type,codec_name,profile,pix_fmt",
                "-of", "default=noprint_wrappers=1", file.string()});
  std::map<std::string, std::string> video;
  has_audio = r.out.find("codec_type=audio") != std::string::npos;
  // The first stream's entries: stop at the second codec_name.
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    const std::size_t nl = r.out.find('\n', pos);
    const std::string line = r.out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A last line without a line feed moves pos to the end, which finishes the loop.
    pos = nl == std::string::npos ? r.out.size() : nl + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (video.contains(key)) break;
    video[key] = line.substr(eq + 1);
  }
  return video;
}

// The name is taken by value so it can be lowered in place: "Clip.TMPPART" counts too. run()
// passes over such files; after a rename the path is new and the file is picked up.
bool is_tmppart(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.ends_with(".tmppart");
}

}  // namespace

AmeSimulator::AmeSimulator(Options options) : options_(std::move(options)) {
  std::string tmpl = (fs::temp_directory_path() / "ame-sim-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a string it may change. The
  // thread starts last because run() uses scratch_ and options_.
  scratch_ = ::mkdtemp(tmpl.data());
  thread_ = std::thread([this] { run(); });
}

AmeSimulator::~AmeSimulator() {
  // The flag is checked between jobs, so a job in progress is finished first. The scratch folder
  // goes only after the join, when nothing uses it.
  stop_ = true;
  thread_.join();
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

std::vector<AmeSimulator::Job> AmeSimulator::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}
bool AmeSimulator::finished(std::size_t n) const {
  std::lock_guard lock(mutex_);
  return finished_ >= n;
}
std::vector<std::string> AmeSimulator::names_taken() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Job& j : jobs_)
    out.push_back(j.name);
  return out;
}

void AmeSimulator::run() {
  // Paths already handled, kept for the thread's whole life: a later file with the same path is
  // ignored.
  std::set<std::string> taken;
  while (!stop_) {
    for (const Route& route : options_.routes) {
      std::error_code ec;
      std::vector<fs::path> found;
      // Errors go to `ec`, so a folder that does not exist yet is just tried again on the next
      // pass.
      for (fs::directory_iterator it(route.in, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec)) continue;
        const std::string name = it->path().filename().string();
        if (is_tmppart(name) || taken.contains(it->path().string())) continue;
        // Files are collected before any is handled, because handle() moves them out of the folder
        // being listed. Sorting then gives a predictable order.
        found.push_back(it->path());
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& job : found) {
        if (stop_) return;
        taken.insert(job.string());
        handle(route, job);
      }
    }
    // Media Encoder looks at its folders now and then; so does this stand-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Size and streams are read first, while the source is still in place. The job is recorded before
// the encoding, so tests can see it with an empty result.
void AmeSimulator::handle(const Route& route, const fs::path& job) {
  Job rec;
  rec.name = job.filename().string();
  std::error_code ec;
  rec.size = static_cast<long long>(fs::file_size(job, ec));
  rec.video = probe_video(job, rec.has_audio);
  const std::string stem = job.stem().string();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(rec);
  }
  // Stays empty when a tool run fails; the source is still filed and counted.
  std::vector<std::pair<fs::path, fs::path>> outputs;  // scratch -> result
  if (options_.mode == Mode::normal) {
    const fs::path scratch = scratch_ / (stem + route.ext);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", job.string(), "-an"};
    if (route.ext == ".mp4")
      argv.insert(argv.end(), {"-c:v", "mpeg4"});
    else
      argv.insert(argv.end(),
                  {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-f", "mov"});
    argv.push_back(scratch.string());
    if (run_tool(argv).exit_code == 0) outputs.emplace_back(scratch, route.out / (stem + route.ext));
  } else if (options_.mode == Mode::image_sequence) {
    // ffmpeg numbers the images from 1, so "shot.mov" gives "shot_0001.png" and "shot_0002.png",
    // the two names listed below.
    const fs::path pattern = scratch_ / (stem + "_%04d.png");
    if (run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", job.string(), "-frames:v", "2",
                  pattern.string()})
            .exit_code == 0)
      for (const char* n : {"_0001.png", "_0002.png"})
        outputs.emplace_back(scratch_ / (stem + n), route.out / (stem + n));
  } else if (options_.mode == Mode::zero_bytes) {
    const fs::path empty = scratch_ / (stem + route.ext);
    ::close(::open(empty.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    outputs.emplace_back(empty, route.out / (stem + route.ext));
  }
  fs::create_directories(route.out, ec);
  for (const auto& [from, to] : outputs) {
    std::string data;
    {
      const int in = ::open(from.c_str(), O_RDONLY);
      char buf[65536];
      for (long n; in >= 0 && (n = ::read(in, buf, sizeof buf)) > 0;)
        data.append(buf, static_cast<std::size_t>(n));
      if (in >= 0) ::close(in);
    }
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) continue;
    // Rounded up so that no more than `chunks` writes are needed: 10 bytes in 4 chunks give a step
    // of (10 + 3) / 4 = 3 and writes of 3, 3, 3 and 1. Anyone watching the folder sees the file
    // grow.
    const std::size_t step = std::max<std::size_t>(1, (data.size() + options_.chunks - 1) / options_.chunks);
    for (std::size_t off = 0; off < data.size(); off += step) {
      const std::size_t n = std::min(step, data.size() - off);
      if (::write(fd, data.data() + off, n) != static_cast<long>(n)) break;
      if (off + n < data.size()) std::this_thread::sleep_for(options_.chunk_pause);
    }
    // The file is complete but still open during this pause.
    std::this_thread::sleep_for(options_.hold_after);
    ::close(fd);
    std::lock_guard lock(mutex_);
    // `rec` is only a copy, so the shared entry is found by name. The test for an empty result
    // keeps the first output: for an image sequence that is "_0001.png".
    for (Job& j : jobs_)
      if (j.name == rec.name && j.result.empty()) {
        j.result = to;
        j.scratch = from;
      }
  }
  // The processed source goes into a dated subfolder, as Media Encoder files it.
  const fs::path filed = route.in / "Source" / "2026-12-21";
  fs::create_directories(filed, ec);
  // The new place is inside the watched folder, but the scan does not go into subfolders, so the
  // file is not taken again.
  fs::rename(job, filed / job.filename(), ec);
  std::lock_guard lock(mutex_);
  // Raised last, so once finished(n) is true the outputs of those n jobs have been dealt with.
  ++finished_;
}

}  // namespace qorconvert::testing
