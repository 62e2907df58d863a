// A stand-in for Adobe Media Encoder in the pipeline tests: a thread that watches watch-in folders,
// takes up each complete media file (never a ".tmppart"), encodes it with the real ffmpeg into a
// scratch folder, then writes the result into the route's output folder in several slow steps while
// holding it open for writing, keeps it open a while longer, releases it, and moves the processed
// source into "Source/<date>/" of the watch-in folder, as Media Encoder does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorconvert::testing {

class AmeSimulator {
 public:
  enum class Mode {
    normal,          // one result, written slowly
    never,           // takes the job up and writes nothing
    zero_bytes,      // leaves an empty result
    image_sequence,  // writes two numbered PNG frames
  };
  struct Route {
    std::filesystem::path in;
    std::filesystem::path out;
    std::string ext = ".mov";  // the result's extension (".mov" is ProRes 4444, ".mp4" MPEG-4)
  };
  struct Options {
    std::vector<Route> routes;
    Mode mode = Mode::normal;
    int chunks = 4;
    std::chrono::milliseconds chunk_pause{150};  // between steps, with the result held open
    std::chrono::milliseconds hold_after{300};   // held open after the last byte
  };
  // What the simulator saw of one job it took up.
  struct Job {
    std::string name;                          // the job file's name when taken up
    long long size = 0;                        // its size then
    std::map<std::string, std::string> video;  // ffprobe's view of its first video stream
    bool has_audio = false;
    std::filesystem::path result;   // where it wrote the result (empty: none)
    std::filesystem::path scratch;  // the complete result, kept for comparison
  };

  explicit AmeSimulator(Options options);
  ~AmeSimulator();
  AmeSimulator(const AmeSimulator&) = delete;
  AmeSimulator& operator=(const AmeSimulator&) = delete;

  std::vector<Job> jobs() const;
  // True once `n` jobs have been handled to their end (result released, source moved).
  bool finished(std::size_t n) const;
  // Every name it ever took up (never a ".tmppart").
  std::vector<std::string> names_taken() const;

 private:
  void run();
  void handle(const Route& route, const std::filesystem::path& job);

  Options options_;
  std::filesystem::path scratch_;
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;     // guarded by mutex_
  std::size_t finished_ = 0;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qorconvert::testing
