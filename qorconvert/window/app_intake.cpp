// Source intake: the folder scan, quick-convert intake of dropped, added or handed-over files, the
// source and output folder choice, and the switch between the folder list and the quick list.
#include <set>
#include <system_error>
#include <thread>

#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/output_check.h"
#include "qorconvert/media/intake.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "qorconvert/window/window_system.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

bool is_intake_message(const StatusMessage& m) {
  return std::holds_alternative<AddFileMsg>(m) || std::holds_alternative<ScanProgressMsg>(m) ||
         std::holds_alternative<ScanRemovedMsg>(m) || std::holds_alternative<ScanDoneMsg>(m);
}

std::string trimmed(const std::string& s) {
  return std::string(text::strip(s));
}

}  // namespace

bool IntakeGate::put(std::uint64_t worker_gen, StatusMessage msg) {
  std::lock_guard lock(mutex);
  if (!queue || worker_gen != gen) return false;
  queue->put(std::move(msg));
  return true;
}

IntakeGateOwner::IntakeGateOwner(SafeQueue<StatusMessage>* queue) : gate_(std::make_shared<IntakeGate>()) {
  gate_->queue = queue;
}

IntakeGateOwner::~IntakeGateOwner() {
  std::lock_guard lock(gate_->mutex);
  gate_->queue = nullptr;
}

std::uint64_t RaraViduzevApp::_list_gen() const {
  std::lock_guard lock(gate_.get()->mutex);
  return gate_.get()->gen;
}

void RaraViduzevApp::new_list_gen() {
  IntakeGate& g = *gate_.get();
  std::lock_guard lock(g.mutex);
  ++g.gen;
  if (g.queue) g.queue->remove_if(is_intake_message);
  // The earlier workers' "scan_done" will never be handled.
  intakes_running_ = 0;
}

void RaraViduzevApp::start_intake_worker(std::function<void(const MessageSink&)> body) {
  std::shared_ptr<IntakeGate> gate = gate_.get();
  const std::uint64_t gen = _list_gen();
  ++intakes_running_;
  std::thread([gate, gen, body = std::move(body)] {
    bool ended = false;
    const MessageSink sink = [&gate, gen, &ended](StatusMessage m) {
      if (AddFileMsg* a = std::get_if<AddFileMsg>(&m); a && a->info) a->info->list_gen = gen;
      ended = ended || std::holds_alternative<ScanDoneMsg>(m);
      gate->put(gen, std::move(m));
    };
    try {
      body(sink);
    } catch (...) {
    }
    // The window counts the list as being read until this worker's "scan_done".
    if (!ended) sink(ScanDoneMsg{});
  }).detach();
}

bool RaraViduzevApp::_admit_intake(const StatusMessage& msg) {
  const AddFileMsg* a = std::get_if<AddFileMsg>(&msg);
  if (!a) return true;
  if (!a->info || a->info->list_gen != _list_gen()) return false;
  files.push_back(a->info);
  return true;
}

ProbeResult RaraViduzevApp::_detect_alpha_and_codec(const fs::path& path) const {
  return detect_alpha_and_codec(ffprobe_path, path);
}

bool RaraViduzevApp::_detect_alpha(const fs::path& path) const {
  return _detect_alpha_and_codec(path).has_alpha;
}

std::function<std::optional<std::string>()> RaraViduzevApp::_intake_ffprobe() const {
  // Once the check has ended, ffprobe_path holds its outcome; a path set by hand since is used as set.
  if (tools_checked() || !checked_probe_ || ffprobe_path != likely_ffprobe_)
    return [ffprobe = ffprobe_path] { return ffprobe; };
  // Before that it holds only the likely ffprobe, which the check may yet turn down (a copy that does
  // not run, or hangs): the worker waits for the checked one before it probes.
  return [checked = checked_probe_] { return checked->wait(); };
}

Prober RaraViduzevApp::_intake_prober() const {
  return [ffprobe = _intake_ffprobe()](const fs::path& p) { return detect_alpha_and_codec(ffprobe(), p); };
}

// ---- the list on screen ---------------------------------------------------------------------------

namespace {

void set_status(RaraViduzevApp& app, const std::string& text) {
  if (app.status_label) app.root.call({*app.status_label, "configure", "-text", text});
}

void not_while_converting(RaraViduzevApp& app, const std::string& title) {
  app.root.call({"tk_messageBox", "-parent", ".", "-icon", "info", "-title", title, "-message",
                 "Not while a conversion is running."});
}

void clear_tree(RaraViduzevApp& app) {
  if (!app.tree) return;
  const std::string rows = app.root.call({*app.tree, "children", ""});
  if (!rows.empty()) app.root.call({*app.tree, "delete", rows});
}

}  // namespace

// ---- quick-convert intake -------------------------------------------------------------------------

std::optional<fs::path> RaraViduzevApp::_common_base(const std::vector<fs::path>& dropped) const {
  return common_base(dropped);
}

void RaraViduzevApp::add_files(const std::vector<std::string>& paths) {
  const auto nothing_box = [this](std::string_view lead) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "info", "-title", "Nothing to Add", "-message",
               std::string(lead) + "\n\nSupported: " + supported_list()});
  };
  const std::vector<fs::path> raw = keep_entries(paths);
  if (raw.empty()) {
    nothing_box("No supported video or image files were found.");
    return;
  }
  std::vector<QuickItem> items = expand_items(raw);
  if (items.empty()) {
    nothing_box("No supported video or image files were found in what you dropped.");
    return;
  }
  if (!quick_mode && converting) {
    // The quick list would take the folder list's place under the batch converting it.
    not_while_converting(*this, "Add Files");
    return;
  }
  if (!quick_mode) {
    _folder_state = _snapshot();
    files = {};
    new_list_gen();
    clear_tree(*this);
    _folder_nodes = {};
    source_root.reset();
    quick_mode = true;
    source_var.set("");
    output_var.set("");
  }
  if (trimmed(output_var.get()).empty()) output_var.set(items.front().root.string());

  std::set<std::string> listed;
  for (const FileRef& f : files)
    listed.insert(f->path);
  std::vector<QuickItem> fresh;
  for (QuickItem& q : items) {
    if (listed.count(q.path.string())) continue;
    q.seq = ++intake_seq_;
    fresh.push_back(std::move(q));
  }
  if (fresh.empty()) {
    set_status(*this, "Those files are already in the list");
    return;
  }
  set_status(*this, "Reading " + std::to_string(fresh.size()) + " file(s)\u2026");
  // A quick list keeps no output record: the outputs already at its files' names say themselves
  // which codec wrote them, so a codec chosen since does not take another's output for its own.
  auto look = [naming = _naming_settings(), ffprobe = _intake_ffprobe()](FileInfo& f) {
    const std::string tool = ffprobe().value_or("");
    note_standing_codecs(f, naming, [&tool](const fs::path& p) { return written_codec(tool, p); });
  };
  start_intake_worker([fresh = std::move(fresh), probe = _intake_prober(), look](const MessageSink& post) {
    add_files_worker(fresh, probe, post, look);
  });
}

void RaraViduzevApp::_setup_dnd() {
  if (!DND_AVAILABLE()) return;
  try {
    root.call({"package", "require", "tkdnd"});
  } catch (const std::exception&) {
    startup_failure = std::current_exception();
    try {
      root.call({"destroy", "."});
    } catch (const std::exception&) {
    }
    return;
  }
  try {
    root.call({"tkdnd::drop_target", "register", ".", "DND_Files"});
    const std::string cmd = root.command(".", [this](const std::vector<std::string>& args) -> std::string {
      if (!args.empty()) _on_drop(args.front());
      return "copy";
    });
    // The script is our own command name and tkdnd's %D field (the data as one quoted word), nothing
    // taken from outside.
    root.call({"bind", ".", "<<Drop:DND_Files>>", cmd + " %D"});
  } catch (const std::exception&) {
  }
}

void RaraViduzevApp::_on_drop(const std::string& data) {
  std::vector<std::string> paths;
  try {
    paths = tk::split_list(data);  // Tcl's list rules; the data is never run as a script
  } catch (const std::exception&) {
    paths = {data};
  }
  add_files(paths);
}

void RaraViduzevApp::_browse_add_files() {
  std::vector<tk::Obj> patterns;
  for (const std::string& p : dialog_patterns())
    patterns.emplace_back(p);
  const tk::Obj types = tk::Obj::list(
      {tk::Obj::list({"Video & image files", tk::Obj::list(patterns)}), tk::Obj::list({"All files", "*"})});
  const std::string chosen = root.call({"tk_getOpenFile", "-parent", ".", "-multiple", 1, "-title",
                                        "Select files to convert", "-filetypes", types});
  const std::vector<std::string> picked = tk::split_list(chosen);
  if (!picked.empty()) add_files(picked);
}

// ---- folder scan ----------------------------------------------------------------------------------

void RaraViduzevApp::_scan_files() {
  if (converting) {
    // A new list would drop the rows of the files being converted: their outcomes would reach no
    // row, and files written meanwhile would be listed as pending.
    not_while_converting(*this, "Scan");
    return;
  }
  const std::string src_text = trimmed(source_var.get());
  if (src_text.empty()) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-title", "No Source", "-message",
               "Select a source folder first."});
    return;
  }
  std::error_code ec;
  if (!fs::is_directory(src_text, ec)) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "error", "-title", "Not Found", "-message",
               "Folder does not exist:\n" + src_text});
    return;
  }
  fs::path src = fs::absolute(src_text, ec);
  if (ec) src = src_text;
  const std::string out_text = trimmed(output_var.get());
  fs::path out;
  if (out_text.empty()) {
    out = convert_folder_for(src);
    output_var.set(out.string());
  } else {
    out = fs::absolute(out_text, ec);
    if (ec) out = out_text;
  }
  if (quick_mode) _quick_state = _snapshot();
  quick_mode = false;
  source_root = src.string();
  _removed = {};
  files = {};
  new_list_gen();
  clear_tree(*this);
  _folder_nodes = {};
  if (progress_var) progress_var->set_double(0);
  std::string name = src.filename().string();
  if (name.empty()) name = src.parent_path().filename().string();
  set_status(*this, "Scanning " + name + " \u2026");
  // An output the record marks short is converted again once its source reads whole.
  const auto still_short = [ffprobe = _intake_ffprobe()](const FileInfo& f) {
    const std::optional<std::string> path = ffprobe();
    return !path || source_ends_early(*path, f);
  };
  start_intake_worker([src, out, probe = _intake_prober(), still_short](const MessageSink& post) {
    scan_folder(src, out, probe, post, still_short);
  });
}

// ---- source and output folders --------------------------------------------------------------------

void RaraViduzevApp::_browse_source() {
  const std::string chosen =
      root.call({"tk_chooseDirectory", "-parent", ".", "-title", "Select Source Folder"});
  if (chosen.empty()) return;
  source_var.set(source_from_choice(chosen));
  _propose_output();
}

void RaraViduzevApp::_propose_output() {
  if (!trimmed(output_var.get()).empty()) return;
  const std::string src = trimmed(source_var.get());
  if (src.empty()) return;
  std::error_code ec;
  if (fs::is_directory(src, ec)) output_var.set(convert_folder_for(src).string());
}

void RaraViduzevApp::_browse_output() {
  const std::string chosen =
      root.call({"tk_chooseDirectory", "-parent", ".", "-title", "Select Output Folder"});
  if (!chosen.empty()) output_var.set(chosen);
}

// ---- folder list and quick list -------------------------------------------------------------------

ListSnapshot RaraViduzevApp::_snapshot() const {
  return ListSnapshot{source_var.get(), output_var.get(), files, source_root, _sort_col, _sort_rev};
}

void RaraViduzevApp::_restore(const ListSnapshot& state) {
  source_var.set(state.source);
  output_var.set(state.output);  // its watcher still sees the list being replaced
  source_root = state.source_root;
  files = state.files;
  new_list_gen();
  _sort_col = state.sort_col;
  _sort_rev = state.sort_rev;
  _rebuild_tree();
  _update_stats();
}

void RaraViduzevApp::_toggle_mode() {
  if (converting) return;
  if (quick_mode) {
    _quick_state = _snapshot();
    const ListSnapshot target =
        (_folder_state && (!_folder_state->source.empty() || !_folder_state->output.empty() ||
                           !_folder_state->files.empty() || _folder_state->source_root))
            ? *_folder_state
            : ListSnapshot{};
    quick_mode = false;
    _restore(target);
    set_status(*this, "Back to folder mode");
    return;
  }
  if (!_quick_state) return;
  _folder_state = _snapshot();
  quick_mode = true;
  _restore(*_quick_state);
  set_status(*this, "Quick convert list");
}

void RaraViduzevApp::_update_mode_ui() {
  if (!mode_btn) return;
  std::optional<std::string> folder_source;
  if (_folder_state) folder_source = _folder_state->source;
  std::optional<std::size_t> quick_count;
  if (_quick_state) quick_count = _quick_state->files.size();
  if (const std::optional<std::string> text = mode_button_text(quick_mode, folder_source, quick_count)) {
    mode_btn->configure({.text = *text});
    root.call({"pack", mode_btn->path(), "-side", "right", "-padx", tk::Obj::list({10, 0})});
  } else {
    root.call({"pack", "forget", mode_btn->path()});
  }
  if (!drop_lbl) return;
  if (quick_mode) {
    root.call({"pack", "forget", *drop_lbl});
  } else {
    root.call({"pack", *drop_lbl, "-side", "right", "-padx", tk::Obj::list({px(16), px(12)})});
  }
}

}  // namespace qorconvert
