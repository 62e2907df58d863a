// The file-information export, as the action bar starts it: the save dialog on the UI thread, the
// probing and writing on a worker of its own that reports through the status queue.
#include <chrono>
#include <ctime>
#include <filesystem>

#include "qorconvert/window/app.h"
#include "qorconvert/media/file_info_export.h"
#include "qorconvert/media/naming.h"
#include "text/case.h"

namespace qorconvert {

namespace fs = std::filesystem;

// Takes the listed files from the window to a spreadsheet on disk. _export_files refuses an empty
// or busy list, copies the rows, asks for a destination and derives the format from its name;
// _start_export then hands all of it to a cancellable worker. That worker does not capture the
// window object, only its own copies and a pointer to status_queue, which must outlive it.
std::string RaraViduzevApp::_export_default_name() const {
  std::string base = "files";
  if (source_root) {
    try {
      std::string root_text = *source_root;
      // filename() is empty for a path ending in a slash, so "/media/show/" is cut to
      // "/media/show" and gives "show"; a lone "/" stays.
      while (root_text.size() > 1 && root_text.back() == '/')
        root_text.pop_back();
      base = root_text == "/" ? "" : fs::path(root_text).filename().string();
    } catch (const std::exception&) {
      base = "files";
    }
  }
  return base + "-info-" + date_stamp(std::time(nullptr)) + ".xlsx";
}

void RaraViduzevApp::_export_files() {
  if (converting) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Export", "-message",
               "Not while a conversion is running."});
    return;
  }
  if (files.empty()) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Export", "-message",
               "Scan a folder first \u2014 nothing to export."});
    return;
  }
  // The records are copied now, on the UI thread, so the worker never reads one that is changing.
  std::vector<ExportSource> snapshot;
  snapshot.reserve(files.size());
  // A FileRef points at a record shared with the list, so the values themselves are copied out,
  // the size both as a number and as text: 5242880 becomes "5 MB".
  for (const FileRef& f : files)
    snapshot.push_back(ExportSource{f->rel_path, f->path, f->size, _fmt_size(static_cast<double>(f->size)),
                                    _codec_label(*f), f->status});
  const std::string dest = root.call(
      {"tk_getSaveFile", "-title", "Export file info (choose Excel or CSV under \"Save as type\")",
       "-defaultextension", ".xlsx", "-initialfile", _export_default_name(), "-filetypes",
       tk::Obj::list({tk::Obj::list({"Excel workbook", "*.xlsx"}), tk::Obj::list({"CSV", "*.csv"})})});
  // A cancelled dialog returns an empty name.
  if (dest.empty()) return;
  // The name decides, whatever type was picked in the dialog: "LIST.CSV" gives csv, any ending
  // other than .csv gives xlsx.
  const std::string fmt = text::lower(dest).ends_with(".csv") ? "csv" : "xlsx";
  _set_status_line("Exporting \u2026 0 / " + std::to_string(snapshot.size()));
  _start_export(dest, std::move(snapshot), fmt);
}

void RaraViduzevApp::_start_export(const std::string& dest, std::vector<ExportSource> snapshot,
                                   const std::string& fmt) {
  if (!_exports) _exports = std::make_shared<ExportWorkers>();
  // Copied here, since the tool check may replace ffprobe_path on the UI thread while the export
  // runs.
  const std::optional<std::string> ffprobe = ffprobe_path;
  SafeQueue<StatusMessage>* queue = &status_queue;
  _exports->start(
      [dest, snapshot = std::move(snapshot), fmt, ffprobe, queue](const platform::CancelToken& cancel) {
        ExportReport report{[queue](std::string text) { queue->put(StatusTextMsg{std::move(text)}); },
                            [queue](std::string d, long long n) {
                              queue->put(CsvDoneMsg{std::move(d), n});
                            }};
        run_export(dest, snapshot, fmt, ffprobe, cancel, report);
      });
}

}  // namespace qorconvert
