// The pixel-map tool's window: its entry points and the window object `PixelmapApp`, which fills a Tk
// window with the title bar, the project tree, the preview column and the properties notebook, keeps
// the selection every tab reads, runs the project-tree commands and keeps the tool state file.
//
// Threads: everything here runs on the thread of the window's Tk interpreter.
//
// Lifetimes: the window owns its PixelmapApp (made by `open_window`), which goes when the window is
// destroyed; its commands, timers and bindings, the application-wide ones included, go with it. The
// tool state is saved on close and also when the window goes with its parent.
//
// Sources: each section heading below names the file that defines its functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/start_files.h"
#include "qorpixelmap/model/model.h"
#include "qorpixelmap/model/tool_state.h"
#include "qorpixelmap/render/export.h"
#include "raster/draw.h"
#include "raster/image.h"
#include "tk/tk.h"
#include "ui/flat_look.h"

namespace qorpixelmap {

// What a hosting program offers (qorpixelmap/pixelmap_tool.h); the window keeps its export host.
struct PixelmapHost;

class PixelmapApp;

// ---- Entry points (pixelmap_window.cpp, window_pid.cpp; the host's are in pixelmap_tool.h) ------

inline constexpr const char* WINDOW_TITLE = "QOR Pixelmap \u2014 test patterns & LED cabling planner";

// The PixelmapApp of a tool window of `interp`, or nullptr. Callers reach into its widgets and
// variables, so every tab of it is built by then.
PixelmapApp* pixelmap_app_of(tk::Interp& interp, std::string_view window);
// The same, with the tabs not shown yet left as they are (unbuilt until first shown or needed).
PixelmapApp* find_pixelmap_app(tk::Interp& interp, std::string_view window);
// Marks a mapped toplevel with this process's id (_NET_WM_PID), as desktop tools expect.
void set_window_pid(tk::Interp& interp, const std::string& window);

// ---- Export report (pixelmap_window.cpp) --------------------------------------------------------

// The export dialog's status line for a batch: its text and its colour.
std::pair<std::string, std::string> export_result_text(const std::vector<std::string>& written,
                                                       int skipped_conflict);

// Options of the tool's flat button.
struct BtnOptions {
  std::string fill;  // empty: CARD2
  std::string fg;    // empty: FG
  int padx = 10;
  int pady = 5;
  int fs = 9;
  std::string weight = "normal";
};

// ---- The window object --------------------------------------------------------------------------

class PixelmapApp {
 public:
  // Fills `root` (a toplevel or ".") with the tool; `app` (null: none) is read as it is built. Throws
  // what a failed step throws.
  PixelmapApp(tk::Interp& interp, std::string root, const PixelmapHost* app = nullptr, bool standalone = true);
  ~PixelmapApp();
  PixelmapApp(const PixelmapApp&) = delete;
  PixelmapApp& operator=(const PixelmapApp&) = delete;

  tk::Interp& interp;

  // Shared state, in the order the constructor sets it.
  std::string root;
  bool standalone;
  Project project;
  std::string last_pm_logo_path;
  std::string last_pm_logo_mode;
  std::string last_export_codec;
  std::string last_export_dir;
  std::string last_export_mode;
  std::optional<std::filesystem::path> project_path;
  std::string sel_canvas_id;
  std::optional<std::string> sel_pm_id;
  std::string cabling_mode = "select";
  std::optional<std::string> active_route_id;
  std::optional<std::string> active_power_id;
  // The preview's picture, its pixels kept by the display server.
  std::unique_ptr<tk::ServerImage> _tk_preview_img;
  // The last picture the preview showed: its size only (its pixels went to the image).
  std::optional<raster::Image> _preview_pil_img;
  double _preview_scale = 1.0;
  std::optional<std::string> _drag_pm_id;
  std::optional<std::string> _drag_pm_logo_id;
  std::optional<std::pair<double, double>> _drag_off;
  bool _drag_logo = false;
  bool snap_enabled = true;
  std::vector<std::pair<std::string, std::string>> _click_undo_stack;  // (kind, cable id)
  bool _suspend_apply = false;

  // Widgets other code reaches.
  std::string nb;
  std::string tree;
  std::string mode_lbl, pv_frame, pv_canvas;
  // Tree item -> (kind, object id), in insertion order.
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> _tree_ids;
  // A pending rebuild of the project tree after a Pixelmap-tab field was applied.
  std::optional<tk::TimerId> _tree_refresh_job;
  // A pending debounced preview redraw.
  std::optional<tk::TimerId> _preview_configure_job;
  // The draw switches of the Cabling tab.
  std::unique_ptr<tk::Var> v_draw_route, v_draw_power;

  // ---- Shell (pixelmap_window.cpp) --------------------------------------------------------------
  void _build();
  void _build_toolbar(const std::string& parent);
  void _build_properties(const std::string& parent);
  std::string _make_scrollable_tab(const std::string& tab_frame);
  // The Pixelmap, Pattern and Cabling tabs are built when first shown or first needed. Until then
  // a load of a tab keeps the pixelmap it would have shown (as it was then); the tab, once built,
  // shows that. Builds every tab not built yet.
  void _build_pending_tabs();
  // Whether the tab at notebook index `page` has its widgets.
  bool _tab_built(int page) const;
  // The first fit of the preview, once: from the first layout, the first exposure or the start-up timer.
  void _first_fit();
  // Marks the start-up done and gives back the input methods held until the first view stood.
  void _end_startup();

  // ---- Theme and widget makers (pixelmap_window.cpp) --------------------------------------------
  // Names of the tool's themed styles: prefixed, so the host's own styles of the same names stay.
  static std::string style(std::string_view base);
  // How the tool's dropdown lists look (ui::dark_dropdown_list), in the tool's own styles.
  static ui::DropdownList dropdown_list();
  // The tool's font in the chosen family.
  static tk::Obj _font_obj(int size, const char* weight = nullptr);
  void _init_style();
  std::string _btn(const std::string& parent, const std::string& text, std::function<void()> cmd,
                   const BtnOptions& o = {});
  std::string _entry(const std::string& parent, const tk::Var& var, int width = 10);
  // A row of a page's grid: `label` in its first column, padded by ROW_LABEL_PAD_LEFT and _RIGHT,
  // `widget` in the second; the next row.
  int _row(const std::string& parent, const std::string& label, const std::string& widget, int r);
  static constexpr int ROW_LABEL_PAD_LEFT = 10, ROW_LABEL_PAD_RIGHT = 8;
  // Runs a Tk dialog command (tk_messageBox, tk_getSaveFile...) with the tool window as its parent
  // unless the words name one, and returns its answer.
  std::string _mbox(std::vector<tk::Obj> words);
  // The modal text prompt: the entry's text on OK, nothing on Cancel or close.
  std::optional<std::string> _ask_string(const std::string& title, const std::string& prompt,
                                         const std::string& initial);
  // The colour chooser's answer, none when cancelled. An initial colour the chooser cannot read is
  // left out; it then starts from its own. It runs the event loop, so records may go meanwhile.
  std::optional<std::string> _choose_colour(const std::string& title, const std::string& initial);
  // Tests answer dialogs here instead of the user: given the dialog's words, it returns the answer.
  std::function<std::string(const std::vector<tk::Obj>& words)> dialog_hook;

  // ---- Project tree and selection (project_tree.cpp) --------------------------------------------
  void _build_tree(const std::string& parent);
  void _refresh_tree(bool keep_selection = true);
  void _select_tree_item(const std::optional<std::string>& obj_id);
  void _on_tree_select();
  void _select_pixelmap(const std::string& pmid);
  std::pair<std::optional<std::string>, std::optional<std::string>> _selected_kind();
  Canvas* _find_canvas(std::string_view cid);
  std::pair<Canvas*, Pixelmap*> _find_pixelmap(std::string_view pmid);
  Canvas* current_canvas();
  Pixelmap* current_pixelmap();
  Route* current_route();
  PowerGroup* current_power_group();
  // The active cable of `kind` ("data" or "power") in `pm`, or null.
  const Route* _active_cable(const Pixelmap& pm, const std::string& kind) const;

  // ---- Object commands (project_tree.cpp) -------------------------------------------------------
  void _add_canvas();
  void _add_pixelmap();
  void _duplicate_selected();
  void _rename_selected();
  void _delete_selected();

  // ---- Tool state file (pixelmap_window.cpp) ----------------------------------------------------
  static PixelmapToolState _load_autosaved_state();
  // Writes the state file; false with `error` set when it could not be written.
  bool _write_tool_state(std::string* error);
  // The state saved without being asked (after an export): a failure is told in a box, once for a
  // run of failures.
  void _autosave_project();
  // Saves the state and closes the window; a state that could not be saved is told in a box first.
  void _on_close();

  // ---- Export report and conflict prompt (pixelmap_window.cpp) ----------------------------------
  std::pair<std::string, std::string> _export_result_text(const std::vector<std::string>& written,
                                                          int skipped_conflict) const {
    return export_result_text(written, skipped_conflict);
  }
  std::optional<std::string> _resolve_export_conflict(const std::string& path);

  // ---- The Pixelmap tab (tab_pixelmap.cpp) ------------------------------------------------------
  void _build_pm_tab(const std::string& parent);
  // The width the Pixelmap tab's content asks for, the widest of the pages, known before the tab is
  // built: its widest row label beside its Pattern box, measured in their styles on widgets made for
  // the measure alone (in `parent`, unmapped, destroyed at once).
  long long _pm_tab_width(const std::string& parent);
  void _load_props_panel();
  void _apply_remembered_pm_logo(Pixelmap& pm);
  // Section headings of a properties tab, one under the other.
  void _section_headings(const std::string& parent, std::initializer_list<const char*> names);
  // The tab's variables; made by _build_pm_tab.
  std::unique_ptr<tk::Var> v_pm_name, v_show_name, v_show_resolution, v_name_pos_display, v_name_scale,
      v_name_bg_opacity, v_name_outline_thickness;
  std::unique_ptr<tk::Var> v_pm_mode, v_tile_w, v_tile_h, v_cols, v_rows, v_col_extra_pos, v_row_extra_pos,
      v_custom_w, v_custom_h;
  std::unique_ptr<tk::Var> v_pm_x, v_pm_y, v_pattern_display, v_ramp_steps, v_pm_logo_x, v_pm_logo_y,
      v_pm_logo_scale, v_pm_logo_opacity;
  std::map<std::string, std::string> _name_pos_to_key, _col_extra_pos_to_key, _row_extra_pos_to_key,
      _pattern_label_to_key;
  std::vector<std::pair<std::string, std::string>> _grid_widgets, _custom_widgets;
  std::string _name_color_swatch, _name_outline_color_swatch, _pm_color_swatch, pm_logo_path_lbl;
  // The tab's grid frame.
  std::string pm_tab_grid;
  // The tab's parts, top to bottom, each filling the next rows of the grid through the row makers of
  // `PmTabRows`.
  struct PmTabRows;
  void _build_pm_name_rows(PmTabRows& rows);
  void _build_pm_mode_rows(PmTabRows& rows);
  void _build_pm_position_rows(PmTabRows& rows);
  void _build_pm_pattern_rows(PmTabRows& rows);
  void _build_pm_logo_rows(PmTabRows& rows);

  // The integer field parser: the trimmed text read as a decimal number and cut toward zero, at least
  // `minimum` when given; `fallback` unchanged for a text that is no finite number.
  static std::int64_t _int(const std::string& text, std::int64_t fallback,
                           std::optional<std::int64_t> minimum = std::nullopt);
  // A decimal field's number: the trimmed text read as a decimal number; none for a text that is no
  // finite number ("inf", "1e400" and "nan" count as none, so they never reach the project file).
  static std::optional<double> _finite(const std::string& text);
  // Columns or Rows text: (whole, fraction to 4 decimals); the fallbacks for a text that is no number.
  static std::pair<std::int64_t, double> _whole_frac(const std::string& text, std::int64_t fallback_whole,
                                                     double fallback_frac, std::int64_t minimum_whole);
  void _apply_pm_fields();
  void _apply_pm_logo_fields();
  void _update_mode_visibility();
  void _pick_name_color();
  void _pick_name_outline_color();
  void _pick_pm_color();
  static std::string _logo_status_text(const LogoSettings& obj);
  void _import_pm_logo();
  void _restore_pm_logo();
  void _remove_pm_logo();

  // ---- The Pattern tab, and the swatches and pieces every tab uses (tab_pattern.cpp) ------------
  void _build_pattern_tab(const std::string& parent);
  // The tab's sections, top to bottom, each made with the piece makers of `PatternTabParts`.
  struct PatternTabParts;
  void _build_circle_section(PatternTabParts& t);
  void _build_numbers_section(PatternTabParts& t);
  void _build_raster_section(PatternTabParts& t);
  void _build_border_section(PatternTabParts& t);
  void _build_border_override_section(PatternTabParts& t);
  void _build_tile_labels_section(PatternTabParts& t);
  void _load_pattern_panel();
  // The tab's variables, maps and the widgets its handlers change; made by _build_pattern_tab.
  std::unique_ptr<tk::Var> v_show_grid, v_show_center, v_show_border, v_border_px, v_show_numbers, v_circle_px,
      v_number_pos_display, v_grid_h_div, v_grid_v_div, v_grid_px, v_grid_opacity;
  std::unique_ptr<tk::Var> v_tbc_col, v_tbc_row, v_lbl_col, v_lbl_row, v_lbl_text;
  std::vector<std::pair<std::string, std::string>> _number_pos_labels;  // (key, label)
  std::map<std::string, std::string> _number_pos_to_key;
  std::string _circle_color_swatch, _number_pos_combo, _grid_color_swatch, _border_color_swatch,
      _tbc_pick_swatch, tbc_list, lbl_list;
  void _apply_pattern_fields();
  void _pick_circle_color();
  void _pick_grid_color();
  void _pick_border_color();
  void _auto_border_colors();
  void _reset_border_colors();
  void _refresh_tbc_list(const Pixelmap& pm);
  void _set_tile_border_color();
  void _clear_tile_border_color();
  void _remove_tile_border_color();
  void _refresh_label_list(const Pixelmap& pm);
  void _set_tile_label();
  void _remove_tile_label();
  // Shows `colour` on a swatch; a text the toolkit cannot show, or none, shows as white.
  void _paint_swatch(const std::string& swatch, const std::optional<std::string>& colour);
  // The colour chooser behind a pixelmap swatch: the chosen colour goes through `store` into the
  // current pixelmap and onto `swatch`. Returns that pixelmap, or nullptr when none is current, the
  // chooser was cancelled or the pixelmap went while it was open.
  Pixelmap* _pick_pixelmap_colour(const std::string& title, const std::string& initial, const std::string& swatch,
                                  const std::function<void(Pixelmap&, const std::string&)>& store);
  // The same for a colour field of the pixelmap, and the preview drawn again after a choice.
  void _pick_pm_colour(const std::string& title, std::string Pixelmap::*field, const std::string& swatch);
  // Pieces of the tabs laid out by pack: a label on CARD (unplaced), a section heading packed at the
  // left, and the 1-pixel section rule across the tab.
  std::string _tab_label(const std::string& in, const std::string& text, tk::Obj font, const char* fg);
  void _tab_heading(const std::string& parent, const char* text, tk::Obj pady);
  void _tab_rule(const std::string& parent, tk::Obj pady);

  // ---- The Cabling tab (tab_cabling.cpp) --------------------------------------------------------
  void _build_cabling_tab(const std::string& parent);
  void _load_cabling_panel();
  // One section of the Cabling tab (data routes or power circuits): its list, editor and Auto Snake
  // variables.
  struct CableSection {
    std::string list, color_swatch;
    std::unique_ptr<tk::Var> name, out, backup, width;
    std::unique_ptr<tk::Var> snake_corner, snake_axis, snake_n, snake_mode, snake_backup, snake_backup_mode,
        snake_backup_offset;
  };
  CableSection route_section, power_section;
  CableSection& _section(const std::string& kind) { return kind == "data" ? route_section : power_section; }
  void _build_cable_section(const std::string& parent, const std::string& kind, const std::string& title,
                            const std::string& add_label, const std::string& item_label,
                            const std::string& out_label, const std::string& backup_label, int list_height);
  Route* _current_cable(const std::string& kind);
  void _refresh_cable_list(const Pixelmap& pm, const std::string& kind);
  void _load_cable_fields(const std::string& kind);
  void _load_cable_gen_settings(const std::string& kind);
  void _on_cable_list_select(const std::string& kind);
  void _add_cable(const std::string& kind);
  void _apply_cable_gen_settings(const std::string& kind);
  void _auto_snake(const std::string& kind);
  // The data section's capacity and converter-box fields.
  std::unique_ptr<tk::Var> v_route_max_per_proc, v_route_cvt_enabled, v_route_cvt_size, v_route_cvt_boxes;
  std::string _route_max_proc_entry;
  void _apply_max_data_outputs();
  void _update_max_per_proc_state();
  void _delete_cable(const std::string& kind);
  void _clear_all_cables(const std::string& kind);
  void _apply_cable_fields(const std::string& kind);
  void _pick_cable_color(const std::string& kind);
  void _toggle_draw_cable(const std::string& kind);
  void _clear_cable_path(const std::string& kind);

  // ---- The Canvas tab (tab_canvas.cpp) ----------------------------------------------------------
  void _build_canvas_tab(const std::string& parent);
  void _load_canvas_panel();
  // The Canvas tab's variables and the widgets its commands change; made by _build_canvas_tab.
  std::unique_ptr<tk::Var> v_canvas_w, v_canvas_h, v_show_bg_border, v_bg_border_px, v_logo_x, v_logo_y,
      v_logo_scale, v_logo_opacity;
  std::string canvas_size_lbl, _bg_color_swatch, _bg_border_color_swatch, logo_path_lbl;
  void _apply_canvas_fields();
  void _update_canvas_size_label(const Canvas& c);
  void _pick_bg_color();
  void _pick_bg_border_color();
  void _import_logo();
  void _restore_logo();
  void _remove_logo();
  void _apply_logo_fields();

  // ---- The preview (preview.cpp) ----------------------------------------------------------------
  void _build_preview(const std::string& parent);
  // Shows the part of the current canvas's picture that the preview's view covers, at _preview_scale,
  // with the selection outline; a render that fails shows its message instead.
  void _redraw_preview();
  void _put_preview_bands(const Canvas& c, raster::PixelBox box, raster::Image& shown);
  void _draw_selection_outline();
  void _initial_zoom_fit(int attempts = 0);
  // Fit (0.05 to 4.0), zoom steps (the scale kept within 0.05 to 8.0), a set zoom, and one wheel notch
  // per event.
  void _zoom_fit();
  void _zoom_by(double factor);
  void _zoom_to(double s);
  void _on_preview_wheel(int delta);
  void _on_preview_configure();
  void _preview_configure_fire();
  // Window coordinates of the preview to unrounded canvas pixels (scroll and zoom taken into account).
  std::pair<double, double> _canvas_to_image_xy(int x, int y);
  // The topmost pixelmap of the current canvas under a canvas point, or nullptr.
  Pixelmap* _hit_pixelmap(double img_x, double img_y);
  void _on_preview_click(int x, int y);
  void _on_preview_drag(int x, int y);
  void _on_preview_release();
  // The dragged pixelmap's proposed corner pulled onto a canvas or neighbour edge within the threshold.
  std::pair<std::int64_t, std::int64_t> _snap_point(const Pixelmap& pm, std::int64_t x, std::int64_t y);
  void _undo_last_click();
  void _disable_draw_mode();
  // The picture part the preview shows (inclusive, in picture pixels), and a pending redraw for a view
  // that has moved past it.
  raster::PixelBox _preview_shown_box;
  std::optional<tk::TimerId> _preview_view_job;
  // Set while the last render failed: the scroll commands then schedule no redraw.
  bool _preview_failed = false;
  // The preview canvas's size when the last redraw drew the preview or failed to ({-1, -1} while
  // none has): a burst of resizes that ends at that size has nothing new to draw.
  std::pair<int, int> _preview_drawn_size{-1, -1};
  std::pair<int, int> _preview_canvas_size();
  // Set while the constructor shows the selection: the preview is drawn once the window is.
  bool _preview_deferred = false;
  // Start-up: whether the window's first view has been drawn, and what gives back the input methods
  // held until then; whether the preview's first fit has been drawn.
  bool _startup_done = false;
  bool _first_fit_done = false;
  tk::Callback _give_back_input_methods;

  // ---- The export dialog and the project files (export_dialog.cpp) ------------------------------
  void _open_export_dialog_canvas();
  void _open_export_dialog_pixelmap();
  // Opens one export dialog for "canvas" or "pixelmap"; returns its window path (empty: none opened).
  std::string _open_export_dialog(const std::string& scope);
  // What video export and Auto-Export need of the host converter; null when the tool runs by itself.
  std::shared_ptr<ExportHost> export_host;
  void _new_project();
  void _save_project();
  void _load_project();

 private:
  // The mouse wheel over a scrolling tab (pixelmap_window.cpp).
  void _wheel_on(const std::string& canvas);
  void _wheel_off();
  void _on_wheel(const std::string& canvas, int delta);
  // The mode line above the preview (preview.cpp).
  void _update_mode_line();
  // Shows the current pixelmap, or the current canvas alone when no pixelmap is current
  // (project_tree.cpp).
  void _show_selection();

  std::unique_ptr<tk::Var> snap_var_;

  // A tab built on first use: its content frame, its builder and loader, and what its last load saw
  // (pixelmap_window.cpp).
  struct PendingTab {
    std::string inner;
    void (PixelmapApp::*build)(const std::string&) = nullptr;
    void (PixelmapApp::*load)() = nullptr;
    bool built = false;
    std::optional<Pixelmap> shown;
    std::optional<std::string> route_id, power_id;
  };
  PendingTab tab_pm_, tab_pattern_, tab_cabling_;
  PendingTab* _pending_tab(int page);
  void _build_tab(PendingTab& t);
  // Widens every page's scrolling area to what the page `inner` asks for, when that is more.
  void _fit_tabs_to(const std::string& inner);
  // Gives the classic widget `widget` a focus ring of the colour behind it (of `parent`), the accent
  // while it has the focus.
  void _dark_ring(const std::string& widget, const std::string& parent);
  void _widen_tabs(long long need);
  std::string tab_canvas_inner_;
  // True when the tab is not built: the current pixelmap is then kept for it instead.
  bool _defer_load(PendingTab& t);
  // The pixelmap a tab loads from: the one kept for it while it is being built, else the current one.
  const Pixelmap* _panel_pixelmap();
  const Pixelmap* _replay_pm = nullptr;
  // The Cabling tab's fields from the current pixelmap (tab_cabling.cpp).
  void _fill_cabling_panel();

  tk::Scope scope_;
  std::vector<tk::BindingId> wheel_bindings_;
  std::string wheel_canvas_;
  int name_seq_ = 0;
  // A unique child name for the tool's widgets: `stem` and a running number (pixelmap_window.cpp).
  std::string next_name(std::string_view stem);

 public:
  // Set when the window goes away (by close or with its parent); then the state has been saved.
  bool destroyed = false;

 private:
  platform::AutosaveNotice state_autosave_;
};

}  // namespace qorpixelmap
