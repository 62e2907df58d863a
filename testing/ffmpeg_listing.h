// An ffmpeg that tells a test's own list of encoders: a script whose "-encoders" answer names only
// the video encoders given, and which runs the real ffmpeg for anything else. A tool given it as its
// encoder is told that list on any machine, whatever the installed ffmpeg has (Debian's 5.1 has no
// DXV encoder; later ones do).
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace qor::test {

// Writes the script as "<dir>/ffmpeg" and returns its path.
inline std::string ffmpeg_listing(const std::filesystem::path& dir, const std::set<std::string>& video_encoders) {
  const std::filesystem::path script = dir / "ffmpeg";
  std::ofstream out(script);
  out << "#!/bin/sh\nif [ \"$2\" = -encoders ]; then\n  echo 'Encoders:'\n  echo ' ------'\n";
  for (const std::string& name : video_encoders)
    out << "  echo ' V..... " << name << "              " << name << "'\n";
  out << "  echo ' A....D pcm_s16le            PCM signed 16-bit little-endian'\n  exit 0\nfi\nexec ffmpeg \"$@\"\n";
  out.close();
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

}  // namespace qor::test
