// The window side of the render queue: submitting and staging jobs, cancelling them, the
// progress pump that applies the worker's messages to the queue list, the queue list's
// commands, and the export folder that jobs are written to.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "qorgenerator/generator_tool.h"
#include "qorgenerator/window/generator_tab.h"
#include "text/case.h"
#include "text/strings.h"

namespace qorgenerator {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Submission and staging
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_submit_job(RenderJob& job, bool run_now) {
  // The job's row goes into the Queue page's list.
  _build_page(tab_queue);
  const std::string id = make_job_id(job);
  job.id = id;
  _queue_paths[id] = job.out_path;
  try {
    const std::string item =
        interp_.call({tree_queue, "insert", "", "end", "-values",
                      tk::Obj::list({job.label.value_or(""), run_now ? "Queued\u2026" : "Staged"})});
    _queue_rows[id] = item;
  } catch (...) {
    // The job goes on without a row; its reports then find none.
  }
  try {
    interp_.call({nb, "select", tab_queue});
  } catch (...) {
  }
  auto record = std::make_shared<const RenderJob>(job);
  if (run_now) {
    engine_->_render_q.put(std::move(record));
  } else {
    _staged_jobs.push_back(std::move(record));
  }
}

void QORGeneratorTab::_render_staged() {
  if (_staged_jobs.empty()) return;
  std::vector<std::shared_ptr<const RenderJob>> taken;
  taken.swap(_staged_jobs);
  for (auto& job : taken) {
    if (job->id) set_row_status(*job->id, "Queued\u2026");
    engine_->_render_q.put(std::move(job));
  }
}

// ---------------------------------------------------------------------------------------
// Cancel and progress pump
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::set_row_status(const std::string& job_id, const std::string& text) {
  auto it = _queue_rows.find(job_id);
  if (it == _queue_rows.end()) return;
  try {
    interp_.call({tree_queue, "set", it->second, "status", text});
  } catch (...) {
  }
}

void QORGeneratorTab::_cancel_job(const std::string& job_id, const std::optional<fs::path>&) {
  // The temporary of a stopped render is removed by the worker once the encoder has gone. The row
  // says "Cancelling…" on the screen while the encoder is given its few seconds to stop.
  engine_->cancel(job_id, [this, &job_id] {
    _cancelling_jobs.insert(job_id);
    set_row_status(job_id, "Cancelling\u2026");
    try {
      interp_.update_idletasks();
      interp_.sync_display();
    } catch (...) {
    }
  });
}

void QORGeneratorTab::_poll_progress() {
  // Every message waiting, oldest first; a message box shown for one runs the event loop, and a
  // drain posted meanwhile takes the messages after it in their order.
  while (std::optional<ProgressMessage> m = engine_->_progress_q.get_nowait())
    _on_progress(*m);
}

void QORGeneratorTab::_on_progress(const ProgressMessage& m) {
  if (m.kind == "status") {
    if (!m.job_id) return;
    // A report of progress the worker posted before it saw the cancel (or while a render it could
    // not stop ran on) would read as if the job had taken up again: the row waits for the end.
    if (_cancelling_jobs.count(*m.job_id)) {
      if (progress_status(m.payload)) return;
      _cancelling_jobs.erase(*m.job_id);
    }
    set_row_status(*m.job_id, m.payload);
  } else if (m.kind == "error") {
    try {
      _message_box("error", "QOR Generator \u2014 render failed", m.payload);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------
// Queue list commands
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_sort_queue_by(const std::string& col) {
  std::vector<std::pair<std::string, std::string>> rows;
  try {
    for (const std::string& item : interp_.call_list({tree_queue, "children", ""}))
      rows.emplace_back(text::lower(interp_.call({tree_queue, "set", item, col})), item);
  } catch (...) {
    return;
  }
  const bool reverse = _queue_sort_col == col && !_queue_sort_reverse;
  // Stable both ways: equal keys keep their order in a descending sort too.
  if (reverse) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  } else {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  try {
    for (std::size_t i = 0; i < rows.size(); ++i)
      interp_.call({tree_queue, "move", rows[i].second, "", static_cast<long long>(i)});
  } catch (...) {
  }
  _queue_sort_col = col;
  _queue_sort_reverse = reverse;
}

std::vector<std::string> QORGeneratorTab::_selected_job_ids() {
  std::vector<std::string> out;
  std::vector<std::string> selected;
  try {
    selected = interp_.call_list({tree_queue, "selection"});
    // In list order from the top, whatever order the rows were clicked in.
    std::vector<std::pair<long long, std::string>> ordered;
    for (const std::string& item : selected)
      ordered.emplace_back(std::stoll(interp_.call({tree_queue, "index", item})), item);
    std::stable_sort(ordered.begin(), ordered.end());
    selected.clear();
    for (auto& [index, item] : ordered)
      selected.push_back(std::move(item));
  } catch (...) {
    return out;
  }
  for (const std::string& item : selected)
    for (const auto& [id, row] : _queue_rows)
      if (row == item) {
        out.push_back(id);
        break;
      }
  return out;
}

void QORGeneratorTab::_cancel_selected_jobs() {
  const std::vector<std::string> ids = _selected_job_ids();
  if (ids.empty()) {
    _message_box("info", "QOR Generator", "Select one or more jobs in the queue first.");
    return;
  }
  for (const std::string& id : ids) {
    auto it = _queue_paths.find(id);
    _cancel_job(id, it == _queue_paths.end() ? std::nullopt : it->second);
  }
}

void QORGeneratorTab::_open_selected_job_folder() {
  const std::vector<std::string> ids = _selected_job_ids();
  if (ids.empty()) return;
  auto it = _queue_paths.find(ids.front());
  if (it == _queue_paths.end() || !it->second || it->second->empty()) return;
  fs::path folder = it->second->parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  folder = fs::absolute(folder, ec);
  fs::create_directories(folder, ec);
  std::string error;
  if (!fs::is_directory(folder, ec)) {
    error = "not a folder: " + folder.string();
  } else {
    error = _open_folder(folder.string());
  }
  if (!error.empty()) _message_box("error", "QOR Generator", "Could not open folder:\n" + error);
}

void QORGeneratorTab::_on_queue_right_click(int y, int x_root, int y_root) {
  std::string item;
  try {
    item = interp_.call({tree_queue, "identify", "row", 0, y});
  } catch (...) {
    return;
  }
  if (item.empty()) return;
  interp_.call({tree_queue, "selection", "set", tk::Obj::list({item})});
  if (!_queue_menu_poster) _queue_menu_poster.emplace(interp_, _queue_menu);
  // On X11 posting returns at once with the menu still up: it keeps its grab, so that a click
  // elsewhere or Escape takes it down; its <Unmap> binding lets the grab go then.
  if (!_queue_menu_poster->post(x_root, y_root)) _release_queue_menu_grab();
}

void QORGeneratorTab::_release_queue_menu_grab() {
  try {
    if (interp_.call({"grab", "current", _queue_menu}) == _queue_menu) interp_.call({"grab", "release", _queue_menu});
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Export folder
// ---------------------------------------------------------------------------------------

namespace {

std::string host_folder(const GeneratorHost* app, bool source) {
  if (!app) return {};
  try {
    const auto& read = source ? app->source_folder : app->output_folder;
    if (!read) return {};
    std::optional<std::string> v = read();
    return v ? std::string(text::strip(*v)) : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace

void QORGeneratorTab::_use_source_folder(tk::Var& out_dir_var) {
  std::string base = host_folder(app_.get(), true);
  if (base.empty()) base = host_folder(app_.get(), false);
  if (base.empty()) {
    _message_box("warning", "QOR Generator", "QOR Convert has no source/output folder set yet.");
    return;
  }
  const fs::path target = fs::path(base) / "QOR Generator";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) {
    _message_box("error", "QOR Generator", "Could not create folder:\n" + ec.message());
    return;
  }
  out_dir_var.set(target.string());
}

std::string QORGeneratorTab::_resolve_export_dir(tk::Var& custom_var) {
  const std::string own(text::strip(custom_var.get()));
  if (!own.empty()) return own;
  std::string host = host_folder(app_.get(), false);
  if (host.empty()) host = host_folder(app_.get(), true);
  if (!host.empty()) return host;
  return desktop_dir();
}

std::string QORGeneratorTab::desktop_dir() {
  platform::ProcessSpec spec;
  spec.argv = {"xdg-user-dir", "DESKTOP"};
  spec.timeout = std::chrono::seconds(5);
  platform::ProcessResult r = platform::run_process(spec);
  if (r.started && r.exit_code == 0) {
    std::string dir(text::strip(r.out));
    if (!dir.empty() && fs::path(dir).is_absolute()) return dir;
  }
  return (platform::home_dir() / "Desktop").string();
}

}  // namespace qorgenerator
