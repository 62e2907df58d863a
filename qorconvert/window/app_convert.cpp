// Starting, cancelling and copying: the UI-thread side of a conversion batch. Every setting a worker
// needs is copied here, on the UI thread, into the batch's snapshot; each file's output path is fixed
// here too, so a change of the naming while the batch runs cannot send two workers to one file.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "qorconvert/window/app.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/engine/batch_record.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/window/widgets.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LIST_STILL_READING = "The file list is still being read.\n";

void set_state(const std::shared_ptr<RoundButton>& b, const char* state) {
  if (b) b->configure({.state = std::string(state)});
}

}  // namespace

ConvertSettings RaraViduzevApp::_convert_settings() const {
  ConvertSettings s;
  s.ffmpeg_path = ffmpeg_path.value_or("");
  s.ffprobe_path = ffprobe_path.value_or("");
  s.audio = audio_var.get();
  s.scale = scale_var.get();
  s.custom_w = custom_w.get();
  s.custom_h = custom_h.get();
  s.hap_chunks = hap_chunks_var.get();
  s.wav_fmt = wav_fmt_var.get();
  s.alpha_force = alpha_force_var.get();
  s.key_mode = key_mode_var.get();
  s.copy_match = copy_match_var.get() == "1" || copy_match_var.get() == "true";
  s.dxv_alpha = dxv_alpha_var.get();
  s.notchlc_decode = notchlc_decode_var.get();
  s.ame_jobs = ame_jobs_var.get();
  return s;
}

bool RaraViduzevApp::_is_locked_name(const FileInfo& f) const {
  try {
    if (f._recorded_out.empty()) return false;
    fs::path p = f._recorded_out;
    if (!p.is_absolute()) {
      const std::optional<fs::path> out_root = _output_root();
      if (!out_root) return false;
      p = *out_root / p;
    }
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
  } catch (...) {
    return false;
  }
}

std::vector<std::pair<std::string, std::string>> RaraViduzevApp::_resolve_clashes(bool inherent_only) {
  return qorconvert::_auto_resolve_clashes(
      files, inherent_only, [this](const FileInfo& f) { return _out_path_for(f); },
      [this](const FileInfo& f) { return _is_locked_name(f); },
      [this](const FileRef& f) { _tree_refresh_custom(*f); });
}

std::vector<FileRef> RaraViduzevApp::_selected_infos() {
  std::vector<FileRef> out;
  if (!tree) return out;
  std::map<std::string, FileRef> by_row;
  for (const FileRef& f : files)
    if (f->tree_iid && !f->tree_iid->empty()) by_row[*f->tree_iid] = f;
  std::set<const FileInfo*> seen;
  std::function<void(const std::string&)> take = [&](const std::string& row) {
    if (auto it = by_row.find(row); it != by_row.end()) {
      if (seen.insert(it->second.get()).second) out.push_back(it->second);
      return;
    }
    // A folder row stands for every file under it.
    for (const std::string& child : root.call_list({*tree, "children", row}))
      take(child);
  };
  for (const std::string& row : root.call_list({*tree, "selection"}))
    take(row);
  return out;
}

BatchContext RaraViduzevApp::_batch_context() {
  BatchContext ctx;
  ctx.settings = _convert_settings();
  ctx.run = RunContext{&status_queue, &cancel_flag, nullptr};
  return ctx;
}

void RaraViduzevApp::_record_outputs(BatchContext& ctx, const std::vector<BatchItem>& items,
                                     const fs::path& output_root, bool encodes) {
  _batch_record.reset();
  const std::optional<fs::path> folder = _manifest_root();
  if (!folder) return;
  const NamingSettings naming = _naming_settings();
  auto rec = std::make_shared<BatchRecord>(*folder, output_root);
  for (const BatchItem& item : items)
    rec->add(item.info.get(), {_manifest_key(item.info->rel_path), overrides_json(item.ov), output_key(item.out_path),
                               encodes ? naming_codec(*item.info, naming) : ""});
  BatchRecord::attach(rec, ctx);
  _batch_record = std::move(rec);
}

void RaraViduzevApp::_enter_converting(long long total, bool keep_notice) {
  converting = true;
  cancel_flag.reset();
  set_state(convert_btn, "disabled");
  set_state(convert_sel_btn, "disabled");
  set_state(cancel_btn, "normal");
  if (progress_var) progress_var->set("0");
  if (!keep_notice) _set_status_line(convert_start_line(total));
}

void RaraViduzevApp::_start_convert(bool only_selected) {
  if (converting) return;
  auto box = [this](const char* icon, const char* type, const std::string& title, const std::string& msg) {
    return root.call(
        {"tk_messageBox", "-parent", ".", "-icon", icon, "-type", type, "-title", title, "-message", msg});
  };
  if (!ffmpeg_path || ffmpeg_path->empty()) {
    box("error", "ok", "FFmpeg Missing",
        "FFmpeg not found.\nPlace ffmpeg.exe next to this script or add to PATH.");
    return;
  }
  // A batch started now would convert the files listed so far and call itself done, the files still
  // being probed left pending, and its output names would be settled before theirs.
  if (list_being_read()) {
    box("info", "ok", "Still Reading", std::string(LIST_STILL_READING) + "Convert once every file is listed.");
    return;
  }
  if (files.empty()) {
    box("info", "ok", "No Files", "Scan a source folder first.");
    return;
  }
  const NamingSettings naming = _naming_settings();
  // An output the conversion would replace without the user having chosen so: another codec's at a
  // pending file's name (HAP and HAP Q both write ".mov"), a failed file's own (one that ends early,
  // or the older file a failure kept). A file marked Pending by hand is converted again on purpose.
  const auto has_output = [&](const FileInfo& f) {
    if (f.status == STATUS_PENDING && f._force) return false;
    try {
      std::error_code ec;
      if (!fs::exists(_out_path_for(f), ec) || ec) return false;
      return f.status == STATUS_ERROR || !output_is_for_codec(f, naming);
    } catch (const std::exception&) {
      return false;
    }
  };
  const auto ask_again = [&](const std::vector<FileRef>& already, std::size_t of, bool selected) {
    const bool yes = box("question", "yesno", "Re-convert?", reconvert_question(already.size(), of, selected)) == "yes";
    if (yes)
      for (const FileRef& f : already)
        f->_force = true;
    return yes;
  };
  std::vector<FileRef> batch;
  if (only_selected) {
    const std::vector<FileRef> sel = _selected_infos();
    if (sel.empty()) {
      box("info", "ok", "Nothing Selected", "Select one or more files in the list first.");
      return;
    }
    const SelectionSplit split = split_selection(sel, has_output);
    batch = split.pending;
    if (!split.already.empty() && ask_again(split.already, sel.size(), true))
      batch.insert(batch.end(), split.already.begin(), split.already.end());
    if (batch.empty()) {
      box("info", "ok", "Nothing to Convert", "The selected file(s) are already converted.");
      return;
    }
  } else {
    for (const FileRef& f : files)
      if (f->status == STATUS_PENDING) batch.push_back(f);
    const auto all_converted = [&] {
      box("info", "ok", "Nothing to Convert", "All files are already converted.\nDelete output files to re-convert.");
    };
    if (batch.empty()) return all_converted();
    std::vector<FileRef> already;
    for (const FileRef& f : batch)
      if (has_output(*f)) already.push_back(f);
    if (!already.empty() && !ask_again(already, batch.size(), false)) {
      std::erase_if(batch, [&](const FileRef& f) { return std::find(already.begin(), already.end(), f) != already.end(); });
      if (batch.empty()) return all_converted();
    }
  }
  _resolve_clashes(true);
  bool renamed = false;
  std::vector<std::string> clash =
      _find_output_clashes(files, [this](const FileInfo& f) { return _out_path_for(f); });
  if (!clash.empty()) {
    if (box("warning", "yesno", "Duplicate Output", clash_question(clash)) != "yes") return;
    const auto changed = _resolve_clashes(false);
    if (!changed.empty()) {
      _refresh_file_status();
      _set_status_line(renamed_line(changed));
      renamed = true;
    }
    // Files that still share one output would be written by two workers at once: refuse.
    clash = _find_output_clashes(files, [this](const FileInfo& f) { return _out_path_for(f); });
    if (!clash.empty()) {
      box("warning", "ok", "Duplicate Output",
          "These files still share one output file:\n\n" + clash.front() +
              "\n\nSet a name, suffix or folder for them, then convert again.");
      return;
    }
  }
  const std::string out_text(text::strip(output_var.get()));
  if (out_text.empty() && !quick_mode) {
    box("warning", "ok", "No Output", "Set an output folder first.");
    return;
  }
  const fs::path output_root = out_text.empty() ? fs::path(".") : fs::path(out_text);
  const std::string codec = codec_var.get();
  const std::string mode = dxv_alpha_var.get();
  if (mode != "alley" && mode != "hap_alpha" && mode != "ame") dxv_alpha_var.set("hap_alpha");
  const std::string dxv_alpha_mode = codec == "dxv" ? dxv_alpha_var.get() : "";
  const int jobs = parse_jobs(jobs_var.get());

  std::vector<BatchItem> items;
  for (const FileRef& f : batch) {
    const fs::path out = _out_path_for(*f, output_root);
    const bool recorded = !f->_recorded_out.empty() && f->_recorded_out == manifest_out_str(out, output_root);
    // What stands at the name is replaced only when the user said so (another codec's output was
    // asked about above); anything else found there is kept, as any existing output is.
    items.push_back({f, f->overrides, out, f->_force, recorded});
  }
  BatchContext ctx = _batch_context();
  _record_outputs(ctx, items, output_root, true);
  // What a key matte beside an output must never replace: the list's sources and outputs.
  auto taken = std::make_shared<std::set<std::string>>();
  for (const FileRef& f : files) {
    taken->insert(_norm_path(f->path));
    try {
      taken->insert(_norm_path(_out_path_for(*f, output_root)));
    } catch (...) {
    }
  }
  ctx.taken = std::move(taken);
  auto sem = std::make_shared<EncoderSemaphore>(std::max(1, jobs));
  ctx.run.sem = sem.get();
  // Media Encoder's intermediates are encoders of this batch too: they get the share of Parallel's.
  // The batch decides each of its own encoders' share as the file starts.
  ConvertSettings intermediates = ctx.settings;
  intermediates.encoder_threads = core_share(jobs);
  intermediates.encoders_at_once = jobs;
  ctx.ame = _ame_routes(ctx.run, intermediates);
  queue_for_batch(items);
  _note_batch(batch, true);
  _enter_converting(static_cast<long long>(items.size()), renamed);
  std::thread([ctx = std::move(ctx), items = std::move(items), codec, dxv_alpha_mode, jobs, sem]() mutable {
    _convert_thread(std::move(ctx), std::move(items), codec, dxv_alpha_mode, jobs);
  }).detach();
}

void RaraViduzevApp::_cancel() {
  cancel_flag.cancel();
  _set_status_line("Cancelling\u2026 (finishing current files)");
  set_state(cancel_btn, "disabled");
}

void RaraViduzevApp::_stop_batch_for_close(std::chrono::milliseconds limit) {
  if (!converting) return;
  cancel_flag.cancel();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (converting && std::chrono::steady_clock::now() < deadline) {
    while (std::optional<StatusMessage> msg = status_queue.get_nowait()) {
      // The end of the batch: no summary or box now, the window is about to go.
      if (std::holds_alternative<ConvertDoneMsg>(*msg)) {
        converting = false;
        break;
      }
      try {
        if (_admit_intake(*msg)) _handle_status_msg(*msg);
      } catch (const std::exception&) {
        // A row that cannot be shown any more must not keep the window open.
      }
    }
    if (converting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void RaraViduzevApp::_copy_only_selected(std::optional<std::vector<FileRef>> infos) {
  if (converting) return;
  if (list_being_read()) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "info", "-title", "Still Reading", "-message",
               std::string(LIST_STILL_READING) + "Copy once every file is listed."});
    return;
  }
  std::vector<FileRef> list = infos ? *infos : _selected_infos();
  if (list.empty()) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "info", "-title", "Nothing Selected", "-message",
               "Select one or more files in the list first."});
    return;
  }
  const std::string out(text::strip(output_var.get()));
  if (out.empty() && !quick_mode) {
    root.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-title", "No Output", "-message",
               "Set an output folder first."});
    return;
  }
  const fs::path out_root = out.empty() ? fs::path(".") : fs::path(out);
  std::vector<BatchItem> items;
  for (const FileRef& f : list) {
    fs::path dest;
    try {
      dest = _copy_only_dest(_out_path_for(*f, out_root), f->path);
    } catch (...) {
      // No destination: the worker reports the file as failed.
    }
    items.push_back({f, f->overrides, dest});
  }
  BatchContext ctx = _batch_context();
  _record_outputs(ctx, items, out_root, false);
  queue_for_batch(items);
  _note_batch(list, false);
  _enter_converting(static_cast<long long>(items.size()));
  std::thread([ctx = std::move(ctx), items = std::move(items)] { _copy_only_thread(ctx, items); }).detach();
}

}  // namespace qorconvert
