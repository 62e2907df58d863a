// Source intake: files and folders given by the command line, a hand-off or a drop.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "qorconvert/app.h"
#include "qorconvert/definitions.h"
#include "text/case.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// Unwraps one path: a Tcl list puts braces around a name with spaces, so "{C:/my clips/a.mov}"
// becomes "C:/my clips/a.mov". Braces go first, then outer white space.
std::string strip_entry(std::string s) {
  const auto not_brace = [](char c) { return c != '{' && c != '}'; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_brace));
  // base() points just past the last character that is not a brace, so only the trailing braces
  // are erased.
  s.erase(std::find_if(s.rbegin(), s.rend(), not_brace).base(), s.end());
  const char* ws = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The error_code form makes a missing or unreadable path count as unsupported instead of throwing.
// Lower-casing lets "CLIP.MOV" match ".mov".
bool is_supported_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ALL_EXTENSIONS.count(text::lower(p.extension().string()));
}

std::string supported_list() {
  std::string list;
  for (const std::string& ext : ALL_EXTENSIONS)
    list += (list.empty() ? "" : ", ") + ext;
  return list;
}

}  // namespace

// Works in three passes: drop unusable entries, expand folders into files, then append those not
// yet listed. The first two passes each end with their own message box when nothing is left.
void RaraViduzevApp::add_files(const std::vector<std::string>& paths) {
  std::vector<fs::path> kept;
  for (const std::string& entry : paths) {
    const fs::path p(strip_entry(entry));
    std::error_code ec;
    if (p.empty()) continue;
    if (fs::is_directory(p, ec) || is_supported_file(p)) kept.push_back(p);
  }
  auto nothing_box = [this](std::string_view lead) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "info", "-title", "Nothing to Add", "-message",
               std::string(lead) + "\n\nSupported: " + supported_list()});
  };
  if (kept.empty()) {
    nothing_box("No supported video or image files were found.");
    return;
  }
  std::vector<fs::path> found;
  for (const fs::path& p : kept) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
      found.push_back(p);
      continue;
    }
    // Walks all subfolders. An error ends the walk of this folder only, and the files found before
    // it are kept.
    for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (is_supported_file(it->path())) found.push_back(it->path());
  }
  if (found.empty()) {
    nothing_box("No supported video or image files were found in what you dropped.");
    return;
  }
  std::size_t added = 0;
  for (const fs::path& p : found) {
    const std::string path = p.string();
    // Compares against the growing list, so a file dropped together with its own folder is added
    // once.
    if (std::any_of(files.begin(), files.end(), [&](const FileInfo& f) { return f.path == path; })) continue;
    files.push_back({path, p.filename().string(), std::string(STATUS_PENDING)});
    ++added;
  }
  // Calls the handler directly instead of going through the queue, since this already runs on the
  // UI thread.
  _handle_status_msg(StatusTextMsg{added == 0 ? "Those files are already in the list"
                                              : "Reading " + std::to_string(added) + " file(s)\u2026"});
}

// Drops are optional: without tkdnd, or when registering it throws, the window simply works
// without them.
void RaraViduzevApp::_setup_dnd() {
  if (!DND_AVAILABLE()) return;
  try {
    root.call({"tkdnd::drop_target", "register", ".", "DND_Files"});
    const std::string cmd = root.command(".", [this](const std::vector<std::string>& args) -> std::string {
      // The dropped paths arrive as one Tcl list in a single argument, which has to be split
      // before add_files sees them.
      if (!args.empty()) add_files(tk::split_list(args.front()));
      return "copy";
    });
    // The script is our own command name and Tk's %D field, nothing taken from outside.
    root.call({"bind", ".", "<<Drop:DND_Files>>", cmd + " %D"});
  } catch (const std::exception&) {
  }
}

}  // namespace qorconvert
