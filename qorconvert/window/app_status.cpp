// The status pump: worker messages reach the UI thread here, turn into rows, status-line texts and
// progress, and a finished batch into its summary and the result windows.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/start_files.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/engine/ame_pipeline.h"
#include "qorconvert/engine/batch_record.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "text/case.h"
#include "text/strings.h"
#include "ui/dpi.h"

namespace qorconvert {

namespace {

using platform::Overloaded;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The pump
// ---------------------------------------------------------------------------------------------------

void RaraViduzevApp::_schedule_poll(int ms) {
  // The timer belongs to the root window; the lifetime token drops a run that falls due after the
  // application object has gone while the root stays (a second application on the same root).
  try {
    root.after(
        ms,
        [this, alive = lifetime()] {
          if (!alive.expired()) _poll_queues();
        },
        ".");
  } catch (const tk::Error&) {
    // The root window is gone, and the pump with it.
  }
}

bool RaraViduzevApp::_root_alive() {
  try {
    return root.window_exists(".");
  } catch (const tk::Error&) {
    return false;
  }
}

void RaraViduzevApp::_poll_queues() {
  // Everything queued before or during this run is handled in this run, in arrival order.
  bool list_changed = false, statuses = false;
  while (std::optional<StatusMessage> msg = status_queue.get_nowait()) {
    try {
      statuses = statuses || std::holds_alternative<FileStatusMsg>(*msg);
      list_changed = list_changed || statuses || std::holds_alternative<AddFileMsg>(*msg) ||
                     std::holds_alternative<ConvertDoneMsg>(*msg);
      if (_admit_intake(*msg)) _handle_status_msg(*msg);
      continue;
    } catch (const std::exception& e) {
      // One message that cannot be shown must not stop the others or the pump.
      std::cerr << "QOR Convert: handling the status message \"" << message_kind(*msg)
                << "\" failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "QOR Convert: handling the status message \"" << message_kind(*msg) << "\" failed"
                << std::endl;
    }
  }
  // The entries of this run's finished files that no worker wrote: one save of the list for all of
  // them, and again with the next run that brings statuses while a save fails.
  try {
    if (_record_owed && statuses) _manifest_save();
  } catch (const std::exception& e) {
    std::cerr << "QOR Convert: saving the output record failed: " << e.what() << std::endl;
  }
  try {
    _flush_progress();
  } catch (const std::exception& e) {
    std::cerr << "QOR Convert: showing the conversion progress failed: " << e.what() << std::endl;
  }
  // Files added, finished or failed change the counts: the statistics line follows once per run.
  try {
    if (list_changed && _root_alive()) _update_stats();
  } catch (const std::exception& e) {
    std::cerr << "QOR Convert: updating the statistics line failed: " << e.what() << std::endl;
  }
  while (log_queue.get_nowait()) {
  }
  _schedule_poll(50);
}

void RaraViduzevApp::_set_status_line(const std::string& text) {
  status_text_ = text;
  std::string shown = text;
  for (const std::string* failure : {&config_save_failure_, &record_save_failure_})
    if (!failure->empty() && shown.find(*failure) == std::string::npos)
      shown += (shown.empty() ? "" : "\n") + *failure;
  if (status_label) root.call({*status_label, "configure", "-text", shown});
}

void RaraViduzevApp::_note_save_failure(std::string& slot, const std::string& notice) {
  if (slot == notice) return;
  slot = notice;
  _set_status_line(status_text_);
}

void RaraViduzevApp::_set_progress(double value) {
  if (progress_var) progress_var->set_double(value);
}

void RaraViduzevApp::_flush_progress() {
  if (!_progress_dirty) return;
  _progress_dirty = false;
  _refresh_convert_progress();
}

void RaraViduzevApp::_handle_status_msg(const StatusMessage& msg) {
  // The overall progress is the sum over the whole batch. Nothing reaches the screen before the run
  // ends, so a burst of progress reports recomputes it once, just before anything else reads or
  // overwrites the bar and the line, and at the end of the run: what shows is the same.
  if (!std::holds_alternative<FileProgressMsg>(msg) && !std::holds_alternative<FileStatusMsg>(msg)) {
    _flush_progress();
  }
  std::visit(Overloaded{
                 [this](const AddFileMsg& m) {
                   if (!m.info) return;
                   if (_matches_filter(*m.info)) {
                     _tree_add(*m.info);
                   } else {
                     m.info->tree_iid.reset();
                   }
                 },
                 [this](const ScanRemovedMsg& m) {
                   _removed = m.removed.value_or(std::map<std::string, std::string>{});
                 },
                 [this](const StatusTextMsg& m) { _set_status_line(m.text); },
                 [this](const CsvDoneMsg& m) {
                   _set_status_line(csv_done_line(m.dest, m.n));
                   try {
                     root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Export",
                                "-message", csv_done_box_text(m.dest, m.n)});
                   } catch (const std::exception&) {
                     // The status line already says it.
                   }
                 },
                 [this](const ScanProgressMsg& m) {
                   _set_progress(static_cast<double>(scan_progress_pct(m.done, m.total)));
                   _set_status_line(scan_progress_line(quick_mode, m.done, m.total));
                 },
                 [this](const ScanDoneMsg& m) {
                   intake_ended();
                   _on_scan_done(m.notice);
                 },
                 [this](const ConvertStartMsg& m) {
                   _conv_total = m.total;
                   _conv_progress.clear();
                   _set_progress(0);
                   _set_status_line(convert_start_line(m.total));
                 },
                 [this](const FileProgressMsg& m) {
                   if (!m.info) return;
                   _conv_progress.set(m.info.get(), clamp_fraction(m.frac));
                   _tree_set_status_cell(*m.info, progress_cell(m.info->_copying, m.frac));
                   _progress_dirty = true;
                 },
                 [this](const FileStatusMsg& m) { _on_file_status(m); },
                 [this](const ConvertDoneMsg&) { _on_convert_done(); },
             },
             msg);
}

void RaraViduzevApp::_on_scan_done(const std::string& notice) {
  _sort_col = "status";
  _sort_rev = false;
  // The records arrive as their probes finish; files of one status then stand in name order, not in
  // the order of the folder listing or of the probes.
  std::stable_sort(files.begin(), files.end(), [](const FileRef& a, const FileRef& b) {
    return text::lower(a->rel_path) < text::lower(b->rel_path);
  });
  _sort_files();
  _rebuild_tree();
  if (tree) {
    for (std::string_view col : _COLS) {
      const std::string base = _HEAD_BASE.at(std::string(col));
      root.call({*tree, "heading", col, "-text", col == "status" ? base + " \u25b2" : base});
    }
  }
  if (quick_mode) {
    _dedupe_quick_outputs();
    _refresh_quick_status();
  }
  const auto renamed = _resolve_clashes(true);
  _refresh_file_status();
  _record_standing_outputs();
  _update_stats();
  std::string line = scan_done_line(quick_mode, renamed.size());
  // A record the scan could not use as it stood, set aside or copied beside: said below the line.
  if (const std::optional<std::filesystem::path> folder = _manifest_root())
    for (const platform::SetAside& s : platform::take_set_aside({manifest_path(*folder)}))
      line += "\n" + platform::set_aside_notice(s);
  // A record the scan could not read at all, left as it is.
  if (!notice.empty()) line += "\n" + notice;
  _set_status_line(line);
  _set_progress(0);
}

void RaraViduzevApp::_on_file_status(const FileStatusMsg& m) {
  if (!m.info) return;
  FileInfo& info = *m.info;
  if (!m.note.empty()) info.file_status = std::string(text::strip(m.note));
  const std::optional<std::filesystem::path> out_root = _output_root();
  const bool names_output = m.output && !m.output->empty();
  // The output the batch named for the file and the codec it was named for, when this message
  // tells of that output (a copy that kept its source's extension names another file).
  std::optional<std::pair<std::string, std::string>> named;
  if (_batch_files)
    if (const auto it = _batch_files->find(&info);
        it != _batch_files->end() && it->second.file.lock() == m.info && it->second.output)
      named = it->second.output;
  const auto codec_of = [&](const std::string& written) {
    return named && named->first == output_key(written) ? named->second : std::string();
  };
  if (m.status == STATUS_DONE) {
    // The output that was written: a copied file or a Media Encoder output keeps an extension the
    // naming rule would not give it, and the route names the file it wrote in its message.
    info._force = false;
    if (names_output) info.output_path = *m.output;
    if (names_output && out_root) {
      info._recorded_out = manifest_out_str(*m.output, *out_root);
    } else {
      info._recorded_out = _manifest_out_str(info);
    }
    std::string written;
    try {
      written = names_output ? *m.output : _out_path_for(info).string();
    } catch (const std::exception&) {
    }
    info._recorded_codec = codec_of(written);
    info._recorded_short.clear();
    info._user_skipped = false;
    if (named) info._out_codecs[named->first] = named->second;
    if (m.key_output) info.key_output = *m.key_output;
    info._key_refused = m.key_refused;
  } else if (names_output && out_root) {
    // An output that stands without a Done: the record keeps it. One that ends early is this batch's,
    // with its mark; one found in place that the record did not name tells nothing of its codec.
    info.output_path = *m.output;
    info._recorded_out = manifest_out_str(*m.output, *out_root);
    const bool short_output = m.status == STATUS_ERROR;
    info._recorded_codec = short_output ? codec_of(*m.output) : std::string();
    info._recorded_short = short_output ? info.file_status : std::string();
    if (short_output && named) info._out_codecs[named->first] = named->second;
  }
  if (const std::optional<double> next = progress_after_status(m.status, _conv_progress.get(&info)))
    _conv_progress.set(&info, *next);
  _tree_update(info, m.status);
  if (converting) _progress_dirty = true;
  // Each finished clip is in the output record as soon as it is in place: its worker writes the
  // entry with the output, so that a batch that is killed or crashes later keeps the entries of what
  // it finished. Where that entry is not on disk (a write that failed, a route that names no output,
  // an output outside a batch) the window's save at the end of this pump run writes it; the rest of
  // what the window knows of the batch's files is saved as the batch ends, and at close.
  if (m.status == STATUS_DONE || names_output)
    if (!converting || !_batch_record || !_batch_record->holds(m)) _record_owed = true;
}

void RaraViduzevApp::_refresh_convert_progress() {
  if (_conv_total == 0) return;
  const std::optional<ConvertProgress> p = convert_progress(_conv_progress.values(), _conv_total);
  if (!p) return;
  _set_progress(p->bar);
  _set_status_line(p->line);
}

// ---------------------------------------------------------------------------------------------------
// Batch completion
// ---------------------------------------------------------------------------------------------------

void RaraViduzevApp::_on_convert_done() {
  converting = false;
  if (cancel_btn) cancel_btn->configure({.state = "disabled"});
  _set_progress(100);
  for (const FileRef& f : files)
    if (f->status == STATUS_CONVERTING) _tree_update(*f, STATUS_PENDING);
  const bool cancelled = cancel_flag.cancelled();
  if (cancelled) {
    for (int ms : {20000, 60000, 120000}) {
      root.after(
          ms,
          [this, alive = lifetime()] {
            if (!alive.expired()) _sweep_if_idle();
          },
          ".");
    }
  }
  std::vector<FileOutcome> outcomes;
  outcomes.reserve(files.size());
  for (const FileRef& f : files) {
    outcomes.push_back({f->status, f->rel_path, f->dxv_copied, f->_protected, f->_recode_reason, f->_key_refused});
    f->_protected = false;  // each kept file is reported once
    f->_key_refused = false;
  }
  BatchSummary summary = summarize_batch(outcomes);
  // A file of the batch still waiting had no turn: without a cancel, the batch did not end as one.
  if (_batch_files)
    for (const auto& [key, member] : *_batch_files)
      if (const FileRef f = member.file.lock(); f && f->status == STATUS_PENDING) ++summary.not_reached;
  _set_status_line(keep_counts_with_nouns(summary_line(cancelled, summary)));
  // The record is saved before the warning, whose nested event loop still serves the window's close
  // button: closed meanwhile, the main window is gone when the box returns.
  _manifest_save();
  if (!summary.kept.empty()) {
    try {
      root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "Existing Files Kept",
                 "-message", kept_box_text(summary.kept)});
    } catch (const tk::Error&) {
      // The box went with the main window.
    }
    if (!_root_alive()) return;
  }
  _log_summary();
  if (convert_btn) convert_btn->configure({.state = "normal"});
  if (convert_sel_btn) convert_sel_btn->configure({.state = "normal"});
  if (std::exchange(_naming_changed_in_batch, false)) _on_naming_change();
}

void RaraViduzevApp::_sweep_if_idle() {
  if (converting) return;
  // The thread gets the watch folders as they are now and stops by itself once a new batch begins.
  AmeSettings s = _ame_settings();
  // The batches begun so far, read now: a batch that starts before the thread runs stops the sweep.
  const std::uint64_t epoch = ame_batch_epoch();
  try {
    std::thread([s = std::move(s), epoch] { _sweep_all_ame_leftovers(s, true, epoch); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the next firing tries again.
  }
}

// ---------------------------------------------------------------------------------------------------
// Result windows
// ---------------------------------------------------------------------------------------------------

namespace {

// What a result window holds on to for its life: its buttons and, for the copy, its failed files.
struct ReportWindow {
  std::vector<std::unique_ptr<RoundButton>> buttons;
  std::vector<FileRef> failed;
};

struct ReportSpec {
  std::string title;
  std::string geometry;
  std::optional<std::pair<int, int>> minsize;
  std::string heading;
  std::string count_line;
  bool classic_scrollbars = false;
  std::vector<std::pair<std::string, tk::Obj>> tags;  // tag name, its configure words as a list
  std::vector<ReportText> texts;
};

std::vector<ReportItem> report_items(const std::vector<FileRef>& files) {
  std::vector<ReportItem> out;
  out.reserve(files.size());
  for (const FileRef& f : files)
    out.push_back({f->rel_path, f->file_status});
  return out;
}

std::vector<FileRef> with_status(const std::vector<FileRef>& files, std::string_view status) {
  std::vector<FileRef> out;
  for (const FileRef& f : files)
    if (f->status == status) out.push_back(f);
  return out;
}

// The report layout: heading, count line, read-only text with two scrollbars, and an empty button
// row whose path is returned beside the window's.
std::pair<std::string, std::string> build_report(tk::Interp& root, const ReportSpec& spec) {
  static std::uint64_t opened = 0;
  const std::string win = ".report" + std::to_string(++opened);
  root.call({"toplevel", win});
  root.call({"wm", "title", win, spec.title});
  root.call({"wm", "geometry", win, default_geometry(root, win, spec.geometry)});
  if (spec.minsize) {
    const auto [w, h] = ui::fit_to_screen(root, win, spec.minsize->first, spec.minsize->second);
    root.call({"wm", "minsize", win, w, h});
  }
  root.call({win, "configure", "-bg", BG});
  root.call({"wm", "transient", win, "."});
  root.call({"ttk::label", win + ".head", "-text", spec.heading, "-style", "Head.TLabel"});
  root.call({"pack", win + ".head", "-anchor", "w", "-padx", 14, "-pady", tk::Obj::list({12, 2})});
  root.call({"ttk::label", win + ".count", "-text", spec.count_line, "-style", "Dim.TLabel"});
  root.call({"pack", win + ".count", "-anchor", "e", "-padx", 14});
  // The button row is packed ahead of the text, from the bottom: the text asks for more lines than
  // the window has, and it is the text that gives way, not the buttons.
  const std::string row = win + ".buttons";
  root.call({"ttk::frame", row, "-style", "TFrame"});
  root.call({"pack", row, "-side", "bottom", "-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 10})});
  const std::string tf = win + ".tf";
  root.call({"ttk::frame", tf, "-style", "TFrame"});
  root.call({"pack", tf, "-fill", "both", "-expand", 1, "-padx", 12, "-pady", 6});
  const std::string text = tf + ".text", vs = tf + ".vs", hs = tf + ".hs";
  // No focus ring: Tk's default one is a light 1 px frame on the dark window.
  root.call({"text", text, "-bg", CARD, "-fg", FG, "-font", tk::Obj::list({FONT, 8}), "-relief", "flat",
             "-highlightthickness", 0, "-bd", 0, "-wrap", "none", "-yscrollcommand", tk::Obj::list({vs, "set"}), "-xscrollcommand",
             tk::Obj::list({hs, "set"})});
  for (const auto& [sb, orient, view] :
       {std::tuple{vs, "vertical", "yview"}, std::tuple{hs, "horizontal", "xview"}}) {
    if (spec.classic_scrollbars) {
      root.call({"scrollbar",
                 sb,
                 "-orient",
                 orient,
                 "-command",
                 tk::Obj::list({text, view}),
                 "-width",
                 px(17),
                 "-bd",
                 0,
                 "-relief",
                 "flat",
                 "-highlightthickness",
                 0,
                 "-troughcolor",
                 CARD,
                 "-bg",
                 "#4a4a58",
                 "-activebackground",
                 "#6a6a7c"});
    } else {
      root.call({"ttk::scrollbar", sb, "-orient", orient, "-command", tk::Obj::list({text, view})});
    }
  }
  root.call({"grid", text, "-row", 0, "-column", 0, "-sticky", "nsew"});
  root.call({"grid", vs, "-row", 0, "-column", 1, "-sticky", "ns"});
  root.call({"grid", hs, "-row", 1, "-column", 0, "-sticky", "ew"});
  root.call({"grid", "rowconfigure", tf, 0, "-weight", 1});
  root.call({"grid", "columnconfigure", tf, 0, "-weight", 1});
  for (const auto& [tag, options] : spec.tags) {
    std::vector<tk::Obj> words{text, "tag", "configure", tag};
    for (const tk::Obj& w : options.elements())
      words.push_back(w);
    root.call(words);
  }
  for (const ReportText& t : spec.texts)
    root.call({text, "insert", "end", t.text, t.tag});
  root.call({text, "configure", "-state", "disabled"});
  return {win, row};
}

// A button of the result windows' button row.
RoundButtonOptions report_button(std::string text, std::function<void()> command, const char* fill,
                                 const char* hover, std::string_view fg, double padx) {
  RoundButtonOptions o;
  o.text = std::move(text);
  o.command = std::move(command);
  o.bg = BG;
  o.fill = fill;
  o.hover = hover;
  o.fg = fg;
  o.padx = padx;
  o.pady = 8;
  o.radius = 11;
  return o;
}

RoundButtonOptions secondary_button(std::string text, std::function<void()> command) {
  return report_button(std::move(text), std::move(command), "#1c1c22", "#27272f", FG_DIM, 14);
}

void add_close_button(tk::Interp& root, ReportWindow& state, const std::string& win, const std::string& row) {
  state.buttons.push_back(std::make_unique<RoundButton>(root, row + ".close",
                                                        report_button(
                                                            "Close",
                                                            [&root, win] {
                                                              root.call({"destroy", win});
                                                            },
                                                            "#24242c", "#30303a", FG, 18)));
  root.call({"pack", row + ".close", "-side", "right"});
}

// The window's state lives as long as the window.
void keep_with(tk::Interp& root, const std::string& win, std::shared_ptr<ReportWindow> state) {
  root.on_destroy(win, [state]() mutable { state.reset(); });
}

}  // namespace

void RaraViduzevApp::_note_batch(const std::vector<FileRef>& members, bool encodes) {
  const NamingSettings s = _naming_settings();
  _batch_files.emplace();
  for (const FileRef& f : members) {
    BatchMember& m = (*_batch_files)[f.get()];
    m.file = f;
    try {
      if (encodes) m.output.emplace(output_key(_out_path_for(*f)), naming_codec(*f, s));
    } catch (const std::exception&) {
      // A name that cannot be worked out tells nothing of whose output is there.
    }
  }
}

void RaraViduzevApp::_log_summary() {
  const std::vector<FileRef> errors = with_status(files, STATUS_ERROR);
  const std::vector<FileRef> manual = with_status(files, STATUS_MANUAL);
  std::vector<FileRef> pending = with_status(files, STATUS_PENDING);
  // "Not reached" is said of the files the batch was to convert: files the user left out of a
  // "Selected" run were never asked for.
  if (_batch_files) {
    std::erase_if(pending, [&](const FileRef& f) {
      const auto it = _batch_files->find(f.get());
      return it == _batch_files->end() || it->second.file.lock() != f;
    });
  }
  if (errors.empty() && manual.empty() && pending.empty()) return;
  const std::vector<ReportItem> e = report_items(errors), m = report_items(manual), p = report_items(pending);
  ReportSpec spec;
  spec.title = "Files that need attention";
  spec.geometry = "780x500";
  spec.heading = "FILES THAT NEED ATTENTION";
  spec.count_line = attention_count_line(e.size(), m.size(), p.size());
  spec.tags = {{"hdr", tk::Obj::list({"-foreground", YELLOW, "-font", tk::Obj::list({FONT, 8, "bold"})})},
               {"error", tk::Obj::list({"-foreground", RED})},
               {"manual", tk::Obj::list({"-foreground", BLUE})},
               {"pend", tk::Obj::list({"-foreground", FG_DIM})},
               {"errmsg", tk::Obj::list({"-foreground", "#b71c1c", "-font", tk::Obj::list({FONT, 7})})}};
  spec.texts = attention_report(e, m, p);
  const auto [win, row] = build_report(root, spec);
  auto state = std::make_shared<ReportWindow>();
  if (!manual.empty()) {
    state->buttons.push_back(std::make_unique<RoundButton>(
        root, row + ".export", secondary_button("Export Manual Files\u2026", [this, win = win, manual] {
          _export_manual_files(win, manual);
        })));
    root.call({"pack", row + ".export", "-side", "left", "-padx", tk::Obj::list({0, 6})});
  }
  add_close_button(root, *state, win, row);
  keep_with(root, win, state);
}

void RaraViduzevApp::_show_errors() {
  std::vector<FileRef> errors = with_status(files, STATUS_ERROR);
  if (errors.empty()) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Errors", "-message",
               "No errors \u2014 every file converted or is still pending."});
    return;
  }
  ReportSpec spec;
  spec.title = "Conversion errors";
  spec.geometry = "820x520";
  spec.minsize = std::pair{px(560), px(360)};
  spec.heading = "CONVERSION ERRORS";
  spec.count_line = errors_count_line(errors.size());
  spec.classic_scrollbars = true;
  spec.tags = {{"error", tk::Obj::list({"-foreground", RED})},
               {"errmsg", tk::Obj::list({"-foreground", "#b71c1c", "-font", tk::Obj::list({FONT, 7})})}};
  spec.texts = errors_report(report_items(errors));
  const auto [win, row] = build_report(root, spec);
  auto state = std::make_shared<ReportWindow>();
  state->failed = std::move(errors);
  // The copy reads each file's texts as they are when the button is pressed.
  std::weak_ptr<ReportWindow> weak = state;
  const auto copy_all = [this, win = win, weak] {
    const std::shared_ptr<ReportWindow> s = weak.lock();
    if (!s) return;
    try {
      root.call({"clipboard", "clear", "-displayof", win});
      root.call({"clipboard", "append", "-displayof", win, "--", errors_clipboard(report_items(s->failed))});
    } catch (const std::exception&) {
      // Nothing to show: the window stays as it is.
    }
  };
  state->buttons.push_back(
      std::make_unique<RoundButton>(root, row + ".copy", secondary_button("Copy to clipboard", copy_all)));
  root.call({"pack", row + ".copy", "-side", "left"});
  add_close_button(root, *state, win, row);
  keep_with(root, win, state);
}

}  // namespace qorconvert
