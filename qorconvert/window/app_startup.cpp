// The application object's construction, its settings file and its close.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "platform/start_files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/core/encoder_tools.h"
#include "qorconvert/core/settings_file.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"
#include "qorconvert/window/window_system.h"
#include "text/numbers.h"
#include "ui/first_view.h"

namespace qorconvert {

namespace fs = std::filesystem;

DeferredSteps app_deferred_steps;

const std::map<std::string, int> RaraViduzevApp::_CI = [] {
  std::map<std::string, int> ci;
  for (std::size_t i = 0; i < _COLS.size(); ++i)
    ci.emplace(_COLS[i], static_cast<int>(i));
  return ci;
}();

const std::map<std::string, std::string> RaraViduzevApp::_HEAD_BASE = {
    {"file", "File"}, {"alpha", "\u03b1"},  {"audio", "\u266a"}, {"codec", "Codec"},
    {"size", "Size"}, {"status", "Status"}, {"custom", "\u2699"}};

// The settings and their Tk variables, in the order a read of the settings file sets them (the
// labels of the choice boxes come between the two groups; source, output, jobs, the dialog geometry
// and the Media Encoder targets are handled apart).
const std::vector<RaraViduzevApp::VarBinding> RaraViduzevApp::BEFORE_LABELS = {
    {&ConverterConfig::codec, &RaraViduzevApp::codec_var},
    {&ConverterConfig::scale, &RaraViduzevApp::scale_var},
    {&ConverterConfig::custom_w, &RaraViduzevApp::custom_w},
    {&ConverterConfig::custom_h, &RaraViduzevApp::custom_h},
    {&ConverterConfig::dxv_alpha, &RaraViduzevApp::dxv_alpha_var},
    {&ConverterConfig::audio, &RaraViduzevApp::audio_var},
    {&ConverterConfig::copy_match, &RaraViduzevApp::copy_match_var},
    {&ConverterConfig::alpha_force, &RaraViduzevApp::alpha_force_var},
    {&ConverterConfig::key_mode, &RaraViduzevApp::key_mode_var},
};
const std::vector<RaraViduzevApp::VarBinding> RaraViduzevApp::AFTER_LABELS = {
    {&ConverterConfig::hap_chunks, &RaraViduzevApp::hap_chunks_var},
    {&ConverterConfig::wav_fmt, &RaraViduzevApp::wav_fmt_var},
    {&ConverterConfig::folder_view, &RaraViduzevApp::folder_view_var},
    {&ConverterConfig::ame_watch_in, &RaraViduzevApp::ame_watch_in_var},
    {&ConverterConfig::ame_watch_out, &RaraViduzevApp::ame_watch_out_var},
    {&ConverterConfig::ame_alpha_in, &RaraViduzevApp::ame_alpha_in_var},
    {&ConverterConfig::ame_alpha_out, &RaraViduzevApp::ame_alpha_out_var},
    {&ConverterConfig::alpha_route, &RaraViduzevApp::alpha_route_var},
    {&ConverterConfig::ame_jobs, &RaraViduzevApp::ame_jobs_var},
    {&ConverterConfig::ame_timeout, &RaraViduzevApp::ame_timeout_var},
    {&ConverterConfig::notchlc_decode, &RaraViduzevApp::notchlc_decode_var},
    {&ConverterConfig::ame_decode_in, &RaraViduzevApp::ame_decode_in_var},
    {&ConverterConfig::ame_decode_out, &RaraViduzevApp::ame_decode_out_var},
    {&ConverterConfig::ame_dxv_in, &RaraViduzevApp::ame_dxv_in_var},
    {&ConverterConfig::ame_dxv_out, &RaraViduzevApp::ame_dxv_out_var},
    {&ConverterConfig::notchlc_no_prores, &RaraViduzevApp::notchlc_no_prores_var},
    {&ConverterConfig::dxv_no_prores, &RaraViduzevApp::dxv_no_prores_var},
};

RaraViduzevApp::RaraViduzevApp(tk::Interp& root_)
    : root(root_),
      source_var(root_, ""),
      output_var(root_, ""),
      codec_var(root_, "hap"),
      hap_chunks_var(root_, "1"),
      wav_fmt_var(root_, "16"),
      ame_watch_in_var(root_, ""),
      ame_watch_out_var(root_, ""),
      ame_alpha_in_var(root_, ""),
      ame_alpha_out_var(root_, ""),
      alpha_route_var(root_, "on"),
      ame_timeout_var(root_, "900"),
      ame_jobs_var(root_, "8"),
      notchlc_no_prores_var(root_, "0"),
      notchlc_decode_var(root_, "ffmpeg"),
      ame_decode_in_var(root_, ""),
      ame_decode_out_var(root_, ""),
      ame_dxv_in_var(root_, ""),
      ame_dxv_out_var(root_, ""),
      dxv_no_prores_var(root_, "0"),
      alpha_disp_var(root_, ""),
      key_disp_var(root_, ""),
      scale_var(root_, "original"),
      scale_display_var(root_, "Original"),
      custom_w(root_, "1920"),
      custom_h(root_, "1080"),
      dxv_alpha_var(root_, "hap_alpha"),
      jobs_var(root_, "2"),
      filter_var(root_, ""),
      audio_var(root_, "auto"),
      copy_match_var(root_, "1"),
      alpha_force_var(root_, "auto"),
      key_mode_var(root_, "off"),
      img_ext_var(root_, "0"),
      folder_view_var(root_, "0") {
  // 1. The window.
  root.call({"wm", "title", ".", "QOR Convert"});
  root.call({"wm", "geometry", ".", default_geometry(root, ".", "1100x740")});
  set_least_size(root, ".", 820, 600);
  root.call({".", "configure", "-background", BG});

  // 2. Tk icons: the PNG for every window of the process, else the icon file.
  auto set_icon_file = [this] {
    if (const std::optional<fs::path> ico = _find_icon())
      root.call({"wm", "iconbitmap", ".", "-default", ico->string()});
  };
  try {
    if (const std::optional<fs::path> png = _find_asset("qorconvert.png")) {
      _set_program_icon(root, *png, [this](std::function<void()> write) { _once_drawn(std::move(write)); });
    } else {
      set_icon_file();
    }
  } catch (const std::exception&) {
    try {
      set_icon_file();
    } catch (const std::exception&) {
    }
  }

  // 3. The native window icons, set again as the window manager settles the window.
  const std::optional<fs::path> ico = _find_icon();
  for (int delay : {0, 300, 1200}) {
    try {
      root.after(
          delay, [this, ico] { _apply_win_icon(root, ico); }, ".");
    } catch (const std::exception&) {
    }
  }

  // 5. Bring-up, in order.
  const DeferredSteps& later = app_deferred_steps;
  if (preload_mpv_for_lists && !later.mpv_preload) _load_mpv();
  const bool input_contexts_held = later.input_contexts && _hold_input_contexts();
  _apply_ui_font();
  _setup_styles();
  _build_ui();
  // The whole first view is laid out before the window maps, so each widget draws once, at its
  // final size; what waits for the window to be drawn runs once the display has drawn all of it.
  ui::lay_out_before_showing(root, ".", [this, life = lifetime()] {
    if (!life.expired()) _first_view_drawn();
  });
  // A window never shown still gets what waits for it.
  root.after(
      2000,
      [this, life = lifetime()] {
        if (!life.expired()) _first_view_drawn();
      },
      ".");
  if (input_contexts_held) {
    _once_drawn([this] {
      try {
        root.call({"tk", "useinputmethods", 1});
      } catch (const std::exception&) {
      }
    });
  }
  _load_config();
  // Start files that could not be read and were set aside, on the status line.
  if (const std::string notice = config_start_notice(); !notice.empty()) _set_status_line(notice);
  _find_tools();
  _on_codec_change();
  _on_scale_change();
  // Registering the drop target costs as much as a tenth of the build, and nothing can be dropped on
  // a window that is not on the screen yet.
  if (DND_AVAILABLE()) {
    if (later.tkdnd) {
      _once_drawn([this] { _setup_dnd(); });
    } else {
      _setup_dnd();
    }
  }

  // 6. Traces attached after the settings are read, so the read does not run them.
  output_var.trace_write([this] { _on_output_changed(); });
  filter_var.trace_write([this] { _on_filter_changed(); });
  // The codec gives the outputs their extension and the key mode may give them "_key": a change of
  // either names other files, whose statuses follow (whether picked on the card, in the picker or
  // by an import of settings).
  for (tk::Var* v : {&codec_var, &key_mode_var})
    v->trace_write([this] { _on_naming_change(); });

  // 7. The status pump.
  _schedule_poll(100);

  // 8. The close request.
  root.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", root.command(".", [this] { _on_close(); })});
}

RaraViduzevApp::~RaraViduzevApp() {
  // A check that never started (the window went first) must not leave intake workers waiting.
  if (checked_probe_) {
    std::lock_guard lock(checked_probe_->mutex);
    if (!checked_probe_->done) {
      checked_probe_->path = ffprobe_path;
      checked_probe_->done = true;
      checked_probe_->ready.notify_all();
    }
  }
  // Its programs have time-outs of their own, and what it posts back finds the window gone.
  if (tool_check_thread_.joinable()) tool_check_thread_.join();
}

// Tk gives each window an input context at the window's first event, and making one asks the display
// for the window's attributes: at the first map that is a round trip for each of the hundred-odd
// windows before anything is drawn. No widget takes text before the window is on the screen (none has
// the focus at start), so the contexts are made once the window is drawn: true when they were held.
bool RaraViduzevApp::_hold_input_contexts() {
  try {
    if (root.call({"tk", "useinputmethods"}) != "1") return false;
    root.call({"tk", "useinputmethods", 0});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void RaraViduzevApp::_once_drawn(std::function<void()> fn) {
  if (!first_view_drawn_) {
    first_view_waiting_.push_back(std::move(fn));
    return;
  }
  try {
    root.after_idle(fn, ".");
  } catch (const std::exception&) {
    fn();
  }
}

void RaraViduzevApp::_first_view_drawn() {
  if (first_view_drawn_) return;
  first_view_drawn_ = true;
  const std::vector<std::function<void()>> waiting = std::move(first_view_waiting_);
  first_view_waiting_.clear();
  for (const std::function<void()>& fn : waiting) {
    // A step that ended the start (tkdnd failing to load) took the window with it.
    if (!root.window_exists(".")) return;
    fn();
  }
}

void RaraViduzevApp::_on_close() {
  // A close asked for again while this one waits on a box (its own, or a tool's as the tool closes)
  // is this close: begun again, it would close the tools and tell their saves a second time.
  if (closing_) return;
  closing_ = true;
  // Encoders left running would go on without a window and leave their hidden temporaries behind.
  if (converting) {
    const std::string answer = root.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type",
                                          "yesno", "-title", "Conversion Running", "-message",
                                          "A conversion is still running.\n\nStop it and close the window?"});
    if (answer != "yes" || !_root_alive()) {
      closing_ = false;
      return;
    }
    _stop_batch_for_close();
  }
  _close_tools();
  // Both files are tried; what could not be written is told in one box before the window goes.
  std::string told, error;
  if (!_write_config(error)) told = platform::save_failure_notice(CONFIG_FILE(), error);
  if (const std::optional<std::string> record = _write_manifest()) told += (told.empty() ? "" : "\n") + *record;
  if (!told.empty() && _root_alive()) {
    try {
      root.call({"tk_messageBox", "-parent", ".", "-icon", "error", "-type", "ok", "-title", "QOR Convert",
                 "-message", told});
    } catch (const std::exception&) {
      // The window went meanwhile: the notice has nowhere to go.
    }
  }
  if (_root_alive()) root.call({"destroy", "."});
}

ConverterConfig RaraViduzevApp::current_config() const {
  ConverterConfig c;
  c.source = source_var.get();
  c.output = output_var.get();
  if (quick_mode) {
    // The quick-convert list's own folders never reach the file.
    c.source = _folder_state ? _folder_state->source : "";
    c.output = _folder_state ? _folder_state->output : "";
  }
  for (const auto* table : {&BEFORE_LABELS, &AFTER_LABELS}) {
    for (const VarBinding& b : *table) {
      const tk::Var& var = this->*b.var;
      std::visit(
          [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), StringMember>) {
              c.*member = var.get();
            } else {
              c.*member = var.get_bool_or(false);
            }
          },
          b.member);
    }
  }
  c.jobs = jobs_var.get();
  c.dlg_geometry = _dlg_geometry;
  c.ame_custom = ame_custom;
  return c;
}

bool RaraViduzevApp::_write_config(std::string& error) {
  try {
    return _write_config_text(config_to_text(current_config()), error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool RaraViduzevApp::_write_config_text(const std::string& text, std::string& error) {
  try {
    const fs::path file = CONFIG_FILE();
    // A settings file that the user made read-only stays as it is, as a write in place would.
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (!ec && fs::exists(st) &&
        (st.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
            fs::perms::none) {
      error = "cannot replace '" + file.string() + "': the file is read-only";
      return false;
    }
    // What the start could not use is kept before it is written over.
    if (!platform::replace_start_file(file, text, &error)) return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // Whichever save wrote it (a setting changed, the Media Encoder window, an import), a failure said
  // of the file earlier is over.
  try {
    _note_save_failure(config_save_failure_, "");
  } catch (const std::exception&) {
  }
  return true;
}

bool RaraViduzevApp::_save_config() {
  std::string error;
  const bool ok = _write_config(error);
  try {
    _note_save_failure(config_save_failure_, ok ? std::string() : platform::save_failure_notice(CONFIG_FILE(), error));
  } catch (const std::exception&) {
    // The window went meanwhile: the notice has nowhere to go.
  }
  return ok;
}

void RaraViduzevApp::_load_config() {
  ConverterConfig in_effect = current_config();
  in_effect.source = source_var.get();
  in_effect.output = output_var.get();
  if (const std::optional<ConfigReadResult> got = read_config_file(CONFIG_FILE(), in_effect))
    apply_config(*got);
}

void RaraViduzevApp::set_vars(const ConverterConfig& c, const std::vector<VarBinding>& table) {
  for (const VarBinding& b : table) {
    tk::Var& var = this->*b.var;
    std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), StringMember>) {
            var.set(c.*member);
          } else {
            var.set_bool(c.*member);
          }
        },
        b.member);
  }
}

void RaraViduzevApp::apply_config(const ConfigReadResult& read) {
  const ConverterConfig& c = read.config;
  if (read.source_set) source_var.set(c.source);
  if (read.output_set) output_var.set(c.output);
  set_vars(c, BEFORE_LABELS);

  std::string scale_label = "Original";
  for (std::size_t i = 0; i < SCALE_VALUES.size(); ++i) {
    if (SCALE_VALUES[i] == c.scale) {
      scale_label = std::string(SCALE_LABELS[i]);
      break;
    }
  }
  scale_display_var.set(scale_label);
  auto label_for = [](const std::vector<std::pair<std::string, std::string>>& map, const std::string& value,
                      std::string_view fallback) {
    for (const auto& [label, v] : map)
      if (v == value) return label;
    return std::string(fallback);
  };
  if (!_alpha_map.empty()) alpha_disp_var.set(label_for(_alpha_map, alpha_force_var.get(), "Auto (detect)"));
  if (!_key_map.empty()) key_disp_var.set(label_for(_key_map, key_mode_var.get(), "Off"));

  set_vars(c, AFTER_LABELS);
  ame_custom = c.ame_custom;
  _apply_tree_view_mode();
  _dlg_geometry = c.dlg_geometry;
  if (read.jobs_set) jobs_var.set(c.jobs);
}

void RaraViduzevApp::_ensure_tools() {
  if (!IS_FROZEN()) return;
  std::vector<std::string> names = tool_names("ffmpeg");
  for (const std::string& n : tool_names("ffprobe"))
    names.push_back(n);
  ensure_tool_copies(_bundle_dir(), CONFIG_DIR(), names);
}

void RaraViduzevApp::_find_tools() {
  const char* path = std::getenv("PATH");
  const std::string path_env = path ? path : "";
  const fs::path settings_dir = CONFIG_DIR();
  // At once, without running anything, what the checks will most likely find; the copies and the
  // "-version" runs (a tenth of a second each) go to a worker once the window is drawn, and their
  // outcome replaces these values on the UI thread.
  ffmpeg_path = likely_tool(tool_names("ffmpeg"), settings_dir, path_env);
  ffprobe_path = likely_tool(tool_names("ffprobe"), settings_dir, path_env);
  likely_ffprobe_ = ffprobe_path;
  std::vector<std::string> copies;
  if (IS_FROZEN()) {
    copies = tool_names("ffmpeg");
    for (const std::string& n : tool_names("ffprobe"))
      copies.push_back(n);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tools_checked_ = done;
  checked_probe_ = std::make_shared<CheckedProbe>();
  // Started before, the runs would take their share of the processor from the first drawing.
  if (!app_deferred_steps.tool_checks) return _check_tools(done, settings_dir, path_env, copies);
  _once_drawn(
      [this, done, settings_dir, path_env, copies] { _check_tools(done, settings_dir, path_env, copies); });
}

void RaraViduzevApp::_check_tools(const std::shared_ptr<std::atomic<bool>>& done,
                                  const fs::path& settings_dir, const std::string& path_env,
                                  const std::vector<std::string>& copies) {
  // A codec stored from an earlier ffmpeg's full encoder list (not one of the fixed tables) is only
  // known to work once this ffmpeg's list is in: it is asked for with the tool checks, and only then.
  std::string stored_codec;
  try {
    stored_codec = codec_var.get();
  } catch (const std::exception&) {
  }
  const bool ask_encoders = codec_for_encoders(stored_codec, {}) != stored_codec;
  try {
    if (tool_check_thread_.joinable()) tool_check_thread_.join();
    tool_check_thread_ = std::thread([poster = root.poster(), life = lifetime(), this, done, settings_dir,
                                      path_env, bundle = _bundle_dir(), copies, checked = checked_probe_,
                                      stored_codec, ask_encoders] {
      if (!copies.empty()) ensure_tool_copies(bundle, settings_dir, copies);
      std::optional<std::string> ff = probe_tool(tool_names("ffmpeg"), settings_dir, path_env);
      std::optional<std::string> fp = probe_tool(tool_names("ffprobe"), settings_dir, path_env);
      if (checked) checked->finish(fp);
      std::vector<std::string> offered;
      if (ask_encoders) offered = ffmpeg_video_encoders(ff);
      poster.post([life, this, done, ff = std::move(ff), fp = std::move(fp), stored_codec,
                   offered = std::move(offered)]() mutable {
        if (life.expired()) return;
        ffmpeg_path = ff;
        ffprobe_path = fp;
        _check_stored_codec(stored_codec, std::move(offered));
        done->store(true);
      });
    });
  } catch (const std::system_error&) {
    // No thread to be had: the checks run here.
    _ensure_tools();
    ffmpeg_path = probe_tool(tool_names("ffmpeg"), settings_dir, path_env);
    ffprobe_path = probe_tool(tool_names("ffprobe"), settings_dir, path_env);
    if (checked_probe_) checked_probe_->finish(ffprobe_path);
    if (ask_encoders) _check_stored_codec(stored_codec, ffmpeg_video_encoders(ffmpeg_path));
    done->store(true);
  }
}

void RaraViduzevApp::_check_stored_codec(const std::string& stored, std::vector<std::string> offered) {
  // An ffmpeg that could not be asked says nothing about the stored codec: it stays.
  if (offered.empty()) return;
  if (!_encoders_cache || _encoders_cache->empty()) _encoders_cache = sorted_encoder_list(std::move(offered));
  std::string now;
  try {
    now = codec_var.get();
  } catch (const std::exception&) {
    return;
  }
  if (now != stored) return;  // the user has picked another one meanwhile
  const std::string usable = codec_for_encoders(now, *_encoders_cache);
  if (usable == now) return;
  codec_var.set(usable);
  _on_codec_change();
  _save_config();
}

void RaraViduzevApp::CheckedProbe::finish(std::optional<std::string> p) {
  {
    std::lock_guard lock(mutex);
    path = std::move(p);
    done = true;
  }
  ready.notify_all();
}

std::optional<std::string> RaraViduzevApp::CheckedProbe::wait() {
  std::unique_lock lock(mutex);
  ready.wait(lock, [this] { return done; });
  return path;
}

std::string RaraViduzevApp::_fmt_size(double n_bytes) {
  if (n_bytes >= 1073741824.0) return text::format_fixed(n_bytes / 1073741824.0, 1) + " GB";
  if (n_bytes >= 1048576.0) return text::format_fixed(n_bytes / 1048576.0, 0) + " MB";
  return text::format_fixed(n_bytes / 1024.0, 0) + " KB";
}

}  // namespace qorconvert
