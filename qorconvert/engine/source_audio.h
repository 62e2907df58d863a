// The audio codecs of a batch's sources whose records carry none, read beside the encodes.
//
// Threads: its helper threads and the batch's workers; the table is guarded by one lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "qorconvert/engine/command_builder.h"

namespace qorconvert {

// The audio codecs of a batch's sources whose records carry none (their probe at intake failed), read
// by helper threads beside the encodes, so that no job spends its turn on ffprobe. A job that comes to
// a source no helper has reached yet reads it itself.
class SourceAudioCodecs {
 public:
  // `paths`: the sources to read, in the order the jobs take them.
  SourceAudioCodecs(ConvertSettings s, std::vector<std::string> paths);
  ~SourceAudioCodecs();  // waits for the helpers
  SourceAudioCodecs(const SourceAudioCodecs&) = delete;
  SourceAudioCodecs& operator=(const SourceAudioCodecs&) = delete;
  // Starts up to `threads` helpers; they stop taking sources once `cancel` (may be null) is set.
  void start(int threads, const platform::CancelToken* cancel);
  // The codec of `path` ("" for no audio), waiting for a helper that is reading it; none for a path
  // that is not one of the list.
  std::optional<std::string> get(const std::string& path);

 private:
  enum class State : unsigned char { waiting, reading, read };
  struct Entry {
    std::string path;
    State state = State::waiting;
    std::string codec;
  };
  void read_entry(std::size_t i);  // with the entry claimed
  std::optional<std::size_t> claim_next();

  const ConvertSettings settings_;
  std::mutex mutex_;
  std::condition_variable read_cv_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::size_t next_ = 0;        // guarded by mutex_: the first entry a helper may still find waiting
  const platform::CancelToken* cancel_ = nullptr;
  std::vector<std::thread> helpers_;
};

}  // namespace qorconvert
