// The converter's application object on the Tk root: the live settings as Tk variables, the file
// list and the queues that workers report through. Its members are defined one source file per part
// of the converter (app_startup.cpp, app_styles.cpp, app_intake.cpp, main_window.cpp, ...).
//
// Threads: everything here runs on the UI thread, except that workers put items on `status_queue` and
// `log_queue` and read `cancel_flag`.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "qorconvert/definitions.h"
#include "qorconvert/records.h"
#include "qorconvert/settings_file.h"
#include "tk/tk.h"

namespace qorconvert {

class FileSettingsDialog;

class RaraViduzevApp {
 public:
  // Builds the whole application on the root window; an error leaves the constructor.
  explicit RaraViduzevApp(tk::Interp& root);
  ~RaraViduzevApp();
  RaraViduzevApp(const RaraViduzevApp&) = delete;
  RaraViduzevApp& operator=(const RaraViduzevApp&) = delete;

  // ---- class-level tables ----
  // The file list's columns in display order, their positions and headings.
  static constexpr std::array<std::string_view, 7> _COLS = {"file", "alpha",  "audio", "codec",
                                                            "size", "status", "custom"};
  static const std::map<std::string, int> _CI;
  static const std::map<std::string, std::string> _HEAD_BASE;
  // Order of the Status column when sorted by it; other texts sort after these.
  static constexpr std::array<std::string_view, 6> _STATUS_SORT = {
      STATUS_ERROR, STATUS_MANUAL, STATUS_PENDING, STATUS_CONVERTING, STATUS_DONE, STATUS_SKIPPED};
  // The encoders offered when ffmpeg cannot be asked for its own list.
  static constexpr std::array<std::string_view, 26> _FALLBACK_ENCODERS = {
      "libx264",   "libx265", "h264_nvenc", "hevc_nvenc", "h264_qsv",  "hevc_qsv",   "h264_amf",
      "hevc_amf",  "mpeg4",   "libxvid",    "prores",     "prores_ks", "dnxhd",      "qtrle",
      "mjpeg",     "png",     "apng",       "gif",        "libvpx",    "libvpx-vp9", "libaom-av1",
      "libsvtav1", "ffv1",    "huffyuv",    "ffvhuff",    "utvideo"};
  // The column keys of the file-information export, in file order.
  static constexpr std::array<std::string_view, 26> _EXPORT_COLS = {
      "file",          "folder",       "name",           "ext",           "size_bytes",    "size_readable",
      "current_codec", "video_codec",  "resolution",     "width",         "height",        "fps",
      "duration_s",    "duration_hms", "pixel_format",   "bit_depth",     "field_order",   "has_alpha",
      "has_audio",     "audio_codec",  "audio_channels", "audio_rate_hz", "video_bitrate", "overall_bitrate",
      "status",        "full_path"};
  // Media Encoder output subfolder names in its interface languages; never deleted when cleaning.
  static inline const std::set<std::string> _AME_OUTPUT_NAMES = {"output", "sortie", "uitvoer", "salida",
                                                                 "ausgabe"};
  static constexpr std::string_view _FILTER_PH = "Filter by name or codec\u2026";

  // Expires when the object goes; tasks posted from other threads check it before they run.
  std::weak_ptr<int> lifetime() const { return life_; }

  // ---- start-up, settings and close (app_startup.cpp) ----
  void _on_close();
  void _save_config();
  void _load_config();
  void _find_tools();
  void _ensure_tools();
  static std::string _fmt_size(double n_bytes);
  // The live settings as the settings file stores them.
  ConverterConfig current_config() const;

  // ---- font and styles (app_styles.cpp) ----
  void _apply_ui_font();
  void _setup_styles();

  // ---- intake (app_intake.cpp) ----
  void add_files(const std::vector<std::string>& paths);
  void _setup_dnd();

  // ---- output record (app_naming.cpp) ----
  void _manifest_save();

  // ---- status pump (app_status.cpp) ----
  void _poll_queues();
  void _handle_status_msg(const StatusMessage& msg);

  // ---- main window (main_window.cpp) ----
  void _build_ui();

  // ---- settings panel (settings_panel.cpp) ----
  void _on_codec_change();
  void _on_scale_change();
  void _apply_main_xform_lock();
  void _on_alpha_disp();
  void _on_key_disp();
  void _update_codec_btn();

  // ---- file list (file_list.cpp) ----
  void _on_filter_changed();
  void _apply_tree_view_mode();
  void _on_folder_view_toggle();
  void _rebuild_tree();

  // ---- list maintenance (list_windows.cpp) ----
  void _on_output_changed();
  void _update_stats();

  tk::Interp& root;
  std::optional<std::string> _icon_img;  // name of the window icon photo, when loaded
  std::optional<std::string> ffmpeg_path;
  std::optional<std::string> ffprobe_path;

  // The live settings, in the order they are made.
  tk::Var source_var;
  tk::Var output_var;
  tk::Var codec_var;
  std::optional<std::string> _codec_btn;
  std::optional<std::vector<std::string>> _encoders_cache;
  tk::Var hap_chunks_var;
  tk::Var wav_fmt_var;
  tk::Var ame_watch_in_var;
  tk::Var ame_watch_out_var;
  tk::Var ame_alpha_in_var;
  tk::Var ame_alpha_out_var;
  tk::Var alpha_route_var;
  tk::Var ame_timeout_var;
  tk::Var ame_jobs_var;
  tk::Var notchlc_no_prores_var;
  tk::Var notchlc_decode_var;
  tk::Var ame_decode_in_var;
  tk::Var ame_decode_out_var;
  std::vector<CustomAmeCodec> ame_custom;
  tk::Var ame_dxv_in_var;
  tk::Var ame_dxv_out_var;
  tk::Var dxv_no_prores_var;
  tk::Var alpha_disp_var;
  tk::Var key_disp_var;
  tk::Var scale_var;
  tk::Var scale_display_var;
  tk::Var custom_w;
  tk::Var custom_h;
  tk::Var dxv_alpha_var;
  tk::Var jobs_var;
  tk::Var filter_var;
  tk::Var audio_var;
  tk::Var copy_match_var;
  tk::Var alpha_force_var;
  tk::Var key_mode_var;
  tk::Var img_ext_var;
  std::vector<FileInfo> files;
  std::optional<std::string> source_root;
  bool quick_mode = false;
  std::map<std::string, std::string> _removed;
  std::vector<std::shared_ptr<FileSettingsDialog>> _settings_dlgs;
  std::string _dlg_geometry;
  std::string _preview_dlg_geometry;
  std::optional<ListSnapshot> _folder_state;
  std::optional<ListSnapshot> _quick_state;
  bool converting = false;
  std::optional<std::string> _sort_col;
  bool _sort_rev = false;
  tk::Var folder_view_var;
  std::map<std::string, std::string> _folder_nodes;
  platform::CancelToken cancel_flag;
  SafeQueue<LogItem> log_queue;
  SafeQueue<StatusMessage> status_queue;
  std::map<std::string, double> _conv_progress;
  int _conv_total = 0;

  // Widgets and maps of the main window; absent until it is built.
  std::optional<std::string> tree;
  std::optional<std::string> _custom_frame;
  std::optional<std::string> status_label;
  std::vector<std::pair<std::string, std::string>> _alpha_map;  // label -> alpha_force value
  std::vector<std::pair<std::string, std::string>> _key_map;    // label -> key_mode value

 private:
  using StringMember = std::string ConverterConfig::*;
  using BoolMember = bool ConverterConfig::*;
  struct VarBinding {
    std::variant<StringMember, BoolMember> member;
    tk::Var RaraViduzevApp::*var;
  };
  static const std::vector<VarBinding> BEFORE_LABELS;
  static const std::vector<VarBinding> AFTER_LABELS;
  void set_vars(const ConverterConfig& c, const std::vector<VarBinding>& table);
  void apply_config(const ConfigReadResult& read);

  // The stored settings file held something the next write would lose: keep a copy first.
  bool keep_config_copy_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace qorconvert
