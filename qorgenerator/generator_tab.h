// The generator's whole panel, `QORGeneratorTab`: a themed frame holding the tool's four
// pages. This is the panel's outer shape (construction, the encoder path, the last state and
// the services the window's close sequence calls); the pages, the render worker and the
// audio streams fill it in.
//
// Threads: UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qorgenerator/state_files.h"
#include "tk/tk.h"

namespace qorgenerator {

// What the host application offers the panel when the generator runs inside it.
class GeneratorHost {
 public:
  virtual ~GeneratorHost() = default;
  // The host's encoder executable; empty when it has none.
  virtual std::string ffmpeg_path() const = 0;
};

// The encoder the panel uses: `ffmpeg_path` when given, else the host's, else the first
// "ffmpeg" on the search path, else "ffmpeg".
std::string resolve_ffmpeg_path(const std::optional<std::string>& ffmpeg_path, const GeneratorHost* app);

class QORGeneratorTab {
 public:
  // Makes the frame `path` (style "QG.TFrame"), restores the last settings from the state
  // file and schedules the first progress poll 120 ms later. The caller packs the frame.
  // Errors while building reach the caller.
  QORGeneratorTab(tk::Interp& interp, std::string path, GeneratorHost* app = nullptr,
                  std::optional<std::string> ffmpeg_path = std::nullopt);
  virtual ~QORGeneratorTab();
  QORGeneratorTab(const QORGeneratorTab&) = delete;
  QORGeneratorTab& operator=(const QORGeneratorTab&) = delete;

  const std::string& path() const { return path_; }
  GeneratorHost* app() const { return app_; }
  const std::string& ffmpeg_path() const { return ffmpeg_path_; }

  // Stops the live timecode clock's audio stream, if any; never throws.
  virtual void _stop_clock_audio();
  // Stops the A/V-sync beep stream, if any; never throws.
  virtual void _stop_avsync_audio();
  // Writes the settings of all pages as the last-state file; errors are swallowed.
  virtual void _autosave_state();
  // The settings of all pages as a GeneratorSections ("patterns", "avsync", "ltc").
  virtual Json _collect_all_sections();
  // Applies saved sections to the pages (see state_files.h for what may be applied).
  virtual void _apply_sections(const Json& sections);

 protected:
  // Reads the last-state file and applies it; any error is swallowed.
  void _restore_last_settings();
  // The progress poll of the render queue (first 120 ms after construction).
  virtual void _poll_progress();

  tk::Interp& interp_;
  std::string path_;
  GeneratorHost* app_;
  std::string ffmpeg_path_;
  // Sections of pages not built in this panel yet: kept as read, so that a save never
  // loses them.
  Json sections_;
};

}  // namespace qorgenerator
