// QOR Generator as another program opens it: the verbs a host calls and the type it fills in. A host
// (the converter) includes this header and nothing deeper of the tool.
//
// Threads: every call runs on the thread of the Tk interpreter it is given; the host's hooks are
// called on that thread too.
//
// Lifetimes: the tool window owns its panel and goes with its parent; the host object must outlive
// every tool window opened with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tk {
class Interp;
}

namespace qorgenerator {

// What the host application offers the panel when the generator runs inside it.
class GeneratorHost {
 public:
  virtual ~GeneratorHost() = default;
  // The host's encoder executable; empty when it has none.
  virtual std::string ffmpeg_path() const = 0;
  // The texts of the host's source and output folder fields; nothing when the host has no
  // such field. May throw (a host window that has gone); the generator counts that as empty.
  virtual std::optional<std::string> source_folder() const { return std::nullopt; }
  virtual std::optional<std::string> output_folder() const { return std::nullopt; }
};

// Makes a new toplevel of `parent` holding a fresh panel and returns its path. Nothing is
// kept from one call to the next; every call makes an independent window. Errors reach the
// caller.
std::string open_window(tk::Interp& interp, std::string_view parent, GeneratorHost* app = nullptr,
                        std::optional<std::string> ffmpeg_path = std::nullopt);

// Closes the tool window `window` as its own close button does: the page timers stop, the clock's
// audio and the preview beep stop, the settings are saved, and the window is destroyed. Nothing
// happens when `window` is no window that open_window made.
void close_window(tk::Interp& interp, const std::string& window);

}  // namespace qorgenerator
