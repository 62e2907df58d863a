// The project-file commands of the title bar (New, Save, Load) and the openers of the export dialog.

#include "qorpixelmap/definitions.h"
#include "qorpixelmap/pixelmap_app.h"

namespace qorpixelmap {

void PixelmapApp::_open_export_dialog_canvas() {
  // The export dialog comes with the export code; until then the button opens nothing.
}

void PixelmapApp::_open_export_dialog_pixelmap() {}

// Any answer but "yes" returns before the first assignment, so project, path and selection stay as
// they were.
void PixelmapApp::_new_project() {
  if (_mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "New project", "-message",
             "Discard the current project and start a new one?"}) != "yes")
    return;
  project = Project::default_project();
  // The new project belongs to no file yet, so the old project's path must not stay attached to
  // it.
  project_path.reset();
  // Both front() calls rely on the default project holding at least one canvas with at least one
  // pixelmap.
  sel_canvas_id = project.canvases.front().id;
  sel_pm_id = project.canvases.front().pixelmaps.front().id;
  _refresh_tree();
  _select_pixelmap(*sel_pm_id);
}

void PixelmapApp::_save_project() {
  const std::string path =
      _mbox({"tk_getSaveFile", "-title", "Save QOR Pixelmap project", "-defaultextension",
             ".qorpixelmap.json", "-filetypes",
             tk::Obj::list({tk::Obj::list({"QOR Pixelmap project", tk::Obj::list({".qorpixelmap.json"})}),
                            tk::Obj::list({"All files", tk::Obj::list({"*"})})})});
  // A cancelled file dialog gives an empty path.
  if (path.empty()) return;
  try {
    project.save(path);
    // Reached when save() did not throw, so a failed save keeps the former path.
    project_path = path;
  } catch (const std::exception& e) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Save project", "-message", e.what()});
  }
}

void PixelmapApp::_load_project() {
  const std::string path =
      _mbox({"tk_getOpenFile", "-title", "Open QOR Pixelmap project", "-filetypes",
             tk::Obj::list({tk::Obj::list({"QOR Pixelmap project", tk::Obj::list({".json"})}),
                            tk::Obj::list({"All files", tk::Obj::list({"*"})})})});
  if (path.empty()) return;
  // Loaded into a local first: a file that cannot be read, or that has no canvases, leaves the
  // open project and its selection untouched.
  Project loaded;
  try {
    loaded = Project::load(path);
  } catch (const std::exception& e) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Open project", "-message", e.what()});
    return;
  }
  if (loaded.canvases.empty()) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Open project", "-message",
           "That file has no canvases."});
    return;
  }
  project = std::move(loaded);
  project_path = path;
  // The check for an empty canvas list above is what makes this front() valid.
  sel_canvas_id = project.canvases.front().id;
  const auto& pms = project.canvases.front().pixelmaps;
  // The first canvas may have no pixelmaps; then no pixelmap is selected, and there is no id to
  // hand to _select_pixelmap.
  sel_pm_id = pms.empty() ? std::nullopt : std::optional(pms.front().id);
  _refresh_tree();
  _show_selection();
}

}  // namespace qorpixelmap
