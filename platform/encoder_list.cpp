/*
 * Runs ffmpeg for its encoder list, cuts the text into names and answers lookups from them. A run
 * that does not start, times out or throws a std::exception gives an empty list. The lookup goes
 * through a process-wide map keyed by the executable text, and callers get copies, so they hold no
 * reference into it.
 */
#include "platform/encoder_list.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "text/strings.h"

namespace platform {

std::vector<std::string> parse_video_encoders(std::string_view out) {
  std::vector<std::string> names;
  bool listing = false;
  std::size_t pos = 0;
  // After a final newline pos equals out.size(): one empty line is read, then pos becomes size + 1
  // and the loop ends.
  while (pos <= out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!listing) {
      // The legend above the separator has lines such as "V..... = Video", which would otherwise
      // yield an encoder named "=".
      if (text::strip(line).starts_with("------")) listing = true;
      continue;
    }
    // At most three fields: the flags, the name, the description.
    std::vector<std::string> words;
    std::size_t i = 0;
    const std::string_view f = text::strip(line);
    while (i < f.size() && words.size() < 2) {
      std::size_t j = i;
      while (j < f.size() && f[j] != ' ' && f[j] != '\t')
        ++j;
      words.emplace_back(f.substr(i, j - i));
      while (j < f.size() && (f[j] == ' ' || f[j] == '\t'))
        ++j;
      i = j;
    }
    // "V....D libx264 H.264" gives the words "V....D" and "libx264", so "libx264" is kept.
    if (words.size() >= 2 && words[0].starts_with('V')) names.push_back(words[1]);
  }
  return names;
}

std::vector<std::string> ffmpeg_video_encoders(const std::optional<std::string>& ffmpeg,
                                               std::chrono::milliseconds timeout) {
  std::vector<std::string> names;
  if (ffmpeg && !ffmpeg->empty()) {
    try {
      ProcessSpec spec;
      spec.argv = {*ffmpeg, "-hide_banner", "-encoders"};
      spec.timeout = timeout;
      spec.universal_newlines = true;
      const ProcessResult r = run_process(spec);
      if (r.started && !r.timed_out) names = parse_video_encoders(r.out);
    } catch (const std::exception&) {
      names.clear();
    }
  }
  return names;
}

std::vector<std::string> known_video_encoders(const std::string& ffmpeg) {
  static std::mutex lock;
  static std::map<std::string, std::vector<std::string>> known;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (const auto it = known.find(ffmpeg); it != known.end()) return it->second;
  }
  // Asked outside the lock: another executable's first question need not wait for this one. Two
  // first questions of one executable at once both ask; the first answer stays.
  std::vector<std::string> names = ffmpeg_video_encoders(ffmpeg, std::chrono::seconds(5));
  const std::lock_guard<std::mutex> hold(lock);
  // emplace leaves an entry that is already there, so racing callers both return the stored list.
  return known.emplace(ffmpeg, std::move(names)).first->second;
}

std::optional<bool> ffmpeg_has_video_encoder(const std::string& ffmpeg, std::string_view encoder) {
  const std::vector<std::string> names = known_video_encoders(ffmpeg);
  // Empty may mean a failed run, so it must not be reported as false.
  if (names.empty()) return std::nullopt;
  return std::find(names.begin(), names.end(), encoder) != names.end();
}

}  // namespace platform
