/*
 * Reads the audio codecs of listed sources, in helper threads or in the thread that asks first.
 * Whoever moves an entry from waiting to reading under the lock owns its read, which runs
 * unlocked. The result is stored under the lock and waiters are woken.
 */
#include "qorconvert/engine/source_audio.h"

#include <algorithm>
#include <exception>

#include "qorconvert/media/probe.h"

namespace qorconvert {

SourceAudioCodecs::SourceAudioCodecs(ConvertSettings s, std::vector<std::string> paths)
    : settings_(std::move(s)) {
  for (std::string& p : paths)
    entries_.push_back({std::move(p)});
}

SourceAudioCodecs::~SourceAudioCodecs() {
  for (std::thread& t : helpers_)
    if (t.joinable()) t.join();
}

void SourceAudioCodecs::start(int threads, const platform::CancelToken* cancel) {
  cancel_ = cancel;
  // Zero threads with three paths gives one helper, eight threads give three, and an empty list
  // starts none.
  const int n = std::min<int>(std::max(1, threads), static_cast<int>(entries_.size()));
  for (int i = 0; i < n; ++i)
    helpers_.emplace_back([this] {
      while (const std::optional<std::size_t> k = claim_next())
        read_entry(*k);
    });
}

std::optional<std::size_t> SourceAudioCodecs::claim_next() {
  std::lock_guard lock(mutex_);
  if (cancel_ && cancel_->cancelled()) return std::nullopt;
  // Entries that get() claimed ahead of the helpers are passed over.
  while (next_ < entries_.size() && entries_[next_].state != State::waiting)
    ++next_;
  if (next_ == entries_.size()) return std::nullopt;
  entries_[next_].state = State::reading;
  return next_++;
}

void SourceAudioCodecs::read_entry(std::size_t i) {
  // The path never changes once the table is made, so it is read without the lock.
  const std::string& path = entries_[i].path;
  std::string codec;
  // A throw leaves the codec empty, yet the entry still becomes read; otherwise a caller in get()
  // could wait for ever.
  try {
    // A pipe or a device could hold ffprobe until its other end acts.
    if (!is_special_file(path)) codec = _source_audio_codec(settings_, path);
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lock(mutex_);
    entries_[i].codec = std::move(codec);
    entries_[i].state = State::read;
  }
  read_cv_.notify_all();
}

std::optional<std::string> SourceAudioCodecs::get(const std::string& path) {
  std::unique_lock lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
  if (it == entries_.end()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(it - entries_.begin());
  if (entries_[i].state == State::waiting) {
    entries_[i].state = State::reading;
    // read_entry locks the same non-recursive mutex, so it must be released first.
    lock.unlock();
    read_entry(i);
    lock.lock();
  }
  read_cv_.wait(lock, [&] { return entries_[i].state == State::read; });
  return entries_[i].codec;
}

}  // namespace qorconvert
