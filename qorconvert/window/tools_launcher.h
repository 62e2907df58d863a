// The companion tools the converter opens in its own process, one window each.
//
// The tools are linked into the converter; "loading" one is its first-use set-up, which may fail and
// is tried again at the next request. Tests replace an entry to stand in for a tool that fails.
// UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qorconvert {

class RaraViduzevApp;

struct CompanionTool {
  std::string title;   // "QOR Sync", the title of its message boxes
  std::string advice;  // the last line of the load-failure box
  // First-use set-up; throws when the tool cannot be used.
  std::function<void(RaraViduzevApp&)> load;
  // Opens a new window of the tool as a toplevel of the converter's root; its path. Throws on failure.
  std::function<std::string(RaraViduzevApp&)> open;
  // Runs the tool's own close handling on its open window `win` (saving its state) and destroys it.
  std::function<void(RaraViduzevApp&, const std::string& win)> close;
  bool loaded = false;
};

// "sync", "pixelmap" or "generator".
CompanionTool& companion_tool(std::string_view which);

}  // namespace qorconvert
