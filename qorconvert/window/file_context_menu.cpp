// The file list's context menu, and opening a file or its folder with the desktop's programs.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "text/case.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/uri.h"
#include "ui/pointer_menu.h"

namespace qorconvert {

namespace fs = std::filesystem;

// ---- Context menu and the file browser --------------------------------------------------------------

std::optional<fs::path> RaraViduzevApp::_converted_path(const FileInfo& info) const {
  // The path comes fresh from _out_path_for, so it follows the file's present settings. When that
  // throws, the path recorded in output_path stands in, and with none recorded the caller gets no
  // path. The menu then leaves out its "Show converted" entry.
  try {
    return _out_path_for(info);
  } catch (const std::exception&) {
    if (info.output_path) return fs::path(*info.output_path);
    return std::nullopt;
  }
}

// Settles the selection first, then builds the menu from it. The entries run after this function
// has returned, so their handlers capture the file list, paths and `first` by value; capturing a
// local by reference would leave it dangling.
void RaraViduzevApp::_on_tree_right_click(tk::Event& e) {
  tk::Interp& t = root;
  const std::string iid = t.call({*tree, "identify", "row", e.x, e.y});
  if (iid.empty()) return;
  const std::vector<std::string> sel = t.call_list({*tree, "selection"});
  // A right click inside a multiple selection keeps it, so the menu acts on all of its rows. A
  // click on a row outside it makes that row the whole selection, and this must happen before
  // _selected_infos reads it.
  if (std::find(sel.begin(), sel.end(), iid) == sel.end()) t.call({*tree, "selection", "set", iid});
  const std::vector<FileRef> infos = _selected_infos();
  if (infos.empty()) return;
  const std::size_t n = infos.size();
  const std::string ns = std::to_string(n);
  // A mixed selection counts as not skipped: with two of three files skipped the menu offers
  // "Skip", and "Mark as Pending" appears when all three are.
  const bool all_skipped =
      std::all_of(infos.begin(), infos.end(), [](const FileRef& f) { return f->status == STATUS_SKIPPED; });
  const std::string menu = ".filemenu";
  // The menu has a fixed window name, and Tk refuses to create a window whose name is taken, so
  // the one from the last click goes first.
  if (t.window_exists(menu)) t.call({"destroy", menu});
  t.call({"menu", menu, "-tearoff", 0, "-bg", std::string(CARD), "-fg", std::string(FG), "-activebackground",
          std::string(SEL_BG), "-activeforeground", std::string(FG), "-font", tk::Obj::list({FONT, 9})});
  auto add = [&](const std::string& label, std::function<void()> fn, const std::string& accel = "") {
    t.call({menu, "add", "command", "-label", label, "-accelerator", accel, "-command",
            t.command(menu, std::move(fn))});
  };
  auto sep = [&] { t.call({menu, "add", "separator"}); };
  add(n == 1 ? std::string("Edit settings") : "Edit " + ns + " files",
      [this, infos] { _open_settings(infos); });
  const FileRef first = infos.front();
  add("\U0001F441  Open preview window  (Ctrl+Double-click)", [this, first] { _open_preview({first}); });
  sep();
  // Unlike its neighbours this entry does not hand over the captured list; it passes a flag, and
  // _start_convert settles which files that means when the entry is picked.
  add("\u25b6  Convert " + (n == 1 ? std::string("this file") : ns + " selected files"),
      [this] { _start_convert(true); });
  add("\u29c9  Copy only (no convert) " + (n == 1 ? std::string("this file") : ns + " files"),
      [this, infos] { _copy_only_selected(infos); });
  sep();
  if (all_skipped)
    add("\u2713  Mark as Pending  (un-skip)", [this, infos] { _mark_status(infos, STATUS_PENDING); });
  else
    add("\u2298  Skip  (exclude from conversion)", [this, infos] { _mark_status(infos, STATUS_SKIPPED); });
  // With several files selected, both "Show" entries concern the first one. The converted path is
  // worked out now, as the menu is built, not when the entry is picked.
  const fs::path src(first->path);
  const std::optional<fs::path> dst = _converted_path(*first);
  sep();
  add("\U0001F4C1  Show original in folder", [this, src] { _reveal_path(src); });
  if (dst && !dst->empty())
    add("\U0001F4C1  Show converted in folder", [this, d = *dst] { _reveal_path(d); });
  sep();
  add("\U0001F4C1  Set output folder for these files\u2026", [this, infos] { _set_out_dir(infos); });
  // The label names the first file's folder and the entry appears only if that file has one, yet
  // picking it clears the folder for all selected files.
  const std::string cur_dir = first->overrides.out_dir.value_or("");
  if (!cur_dir.empty()) {
    std::string trimmed = cur_dir;
    // filename() of a path ending in a separator is empty, so trailing ones go first:
    // "/media/out/" becomes "/media/out" and the label shows "out". The size test keeps a lone "/"
    // from being emptied.
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
      trimmed.pop_back();
    std::string name = fs::path(trimmed).filename().string();
    if (trimmed == "/") name.clear();
    add("\U0001F4C1  Use default folder again  (" + name + ")", [this, infos] { _clear_out_dir(infos); });
  }
  sep();
  add(
      n == 1 ? std::string("\u2715  Remove from list") : "\u2715  Remove " + ns + " files from list",
      [this, infos] { _remove_selected(infos); }, quick_mode ? "Del" : "");
  // Left out when the selection already covers the whole list, where "Remove" does the same.
  if (quick_mode && files.size() > n) add("\u2715  Clear whole list", [this] { _clear_list(); });
  sep();
  add("Clear overrides", [this, infos] { _clear_overrides(infos); });
  ui::PointerMenu(t, menu).post(e.x_root, e.y_root);
}

namespace {

// A path as a program argument: absolute, or "./" before a relative one, so it never reads as an option.
std::string as_argument(const fs::path& p) {
  // For example "-a.mov" becomes "./-a.mov", while "/v/-a.mov" stays as it is.
  const std::string s = p.string();
  return p.is_absolute() ? s : "./" + s;
}

// Why a finished opener failed: the end of what it wrote to standard error, else how it ended.
std::string opener_failure(const std::vector<std::string>& argv, const platform::ProcessResult& r) {
  if (!r.started)
    return argv.front() + ": " + (r.error.empty() ? std::string("could not be started") : r.error);
  const std::string said(text::strip(r.err_tail));
  if (!said.empty()) return said;
  if (r.timed_out) return argv.front() + " did not finish";
  return argv.front() + " ended with exit status " + std::to_string(r.exit_code);
}

// Runs the argument vectors one after the other, on a thread of its own, until one succeeds; the
// window never waits for a file manager. When none succeeds, `failed` gets the last one's error text.
void run_openers(std::vector<std::vector<std::string>> tries, std::function<void(std::string)> failed) {
  // The thread is detached, so it owns its arguments by move and nobody joins it. `failed` runs on
  // this thread, not the UI thread, so it must not call Tk itself; _open_failed_reporter supplies
  // one that posts back.
  std::thread([tries = std::move(tries), failed = std::move(failed)] {
    std::string why;
    for (const std::vector<std::string>& argv : tries) {
      platform::ProcessSpec spec;
      spec.argv = argv;
      // The limit holds for each try, so with two commands a failure may take about 40 seconds to
      // be reported.
      spec.timeout = std::chrono::seconds(20);
      spec.capture_stdout = false;
      const platform::ProcessResult r = platform::run_process(spec);
      if (r.exit_code == 0) return;
      why = opener_failure(argv, r);
    }
    if (failed) failed(why);
  }).detach();
}

// Looks through PATH in order for an entry that may be executed. An empty element, as at the end
// of "/usr/bin:", gives the bare program name and so means the current directory; `<=` in the loop
// lets that last empty element be tried.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// gio is preferred; xdg-open is returned without a check, so a missing one shows up as a failed
// start in run_openers.
std::vector<std::string> open_command(const fs::path& p) {
  if (on_path("gio")) return {"gio", "open", as_argument(p)};
  return {"xdg-open", as_argument(p)};
}

}  // namespace

// Shows a file in its folder, or, when the file does not exist (a conversion not yet made, say),
// opens the folder it would be in. If that is missing too, the user is told and nothing is
// started.
void RaraViduzevApp::_reveal_path(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  const fs::path target = exists ? path : path.parent_path();
  if (!fs::exists(target, ec)) {
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "Not Found", "-message",
               "Folder does not exist:\n" + target.string()});
    return;
  }
  if (!on_path("gio") && !on_path("xdg-open") && !on_path("dbus-send")) {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Could Not Open", "-message",
               "No file manager could be started (neither gio nor xdg-open is installed)."});
    return;
  }
  const fs::path abs = fs::absolute(path, ec);
  std::vector<std::vector<std::string>> tries;
  // ShowItems can highlight only something that exists. --print-reply makes dbus-send wait for the
  // answer, so an error on the bus becomes a failing exit status and run_openers moves on to the
  // folder command; without it the call would count as a success unheard.
  if (exists && on_path("dbus-send"))
    tries.push_back({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                     "array:string:" + text::file_uri(abs.string()), "string:"});
  // Without a file manager on the bus: the folder, opened by the desktop's default.
  tries.push_back(open_command(exists ? abs.parent_path() : fs::absolute(target, ec)));
  run_openers(std::move(tries), _open_failed_reporter());
}

// Must be called on the UI thread, where the poster and the lifetime token are taken; the function
// it returns may then run on the opener's thread. The posted part tests the token before it
// touches `this`, because the window may have been destroyed while the opener was still running.
std::function<void(std::string)> RaraViduzevApp::_open_failed_reporter() {
  return [poster = root.poster(), life = lifetime(), this](std::string why) {
    poster.post([life, this, why = std::move(why)] {
      if (life.expired()) return;
      try {
        root.call(
            {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Could Not Open", "-message", why});
      } catch (const std::exception&) {
        // The window is closing: nobody to tell.
      }
    });
  };
}

void RaraViduzevApp::_open_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "Not Found", "-message",
               "File does not exist:\n" + path.string()});
    return;
  }
  // dbus-send does not count here as it does in _reveal_path: it can show a file in a folder, but
  // this opens the file itself, with a single command and no second try.
  if (!on_path("gio") && !on_path("xdg-open")) {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Could Not Open", "-message",
               "No program could be started to open it (neither gio nor xdg-open is installed)."});
    return;
  }
  run_openers({open_command(fs::absolute(path, ec))}, _open_failed_reporter());
}

}  // namespace qorconvert
