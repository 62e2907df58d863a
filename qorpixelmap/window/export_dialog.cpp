// The project-file commands of the title bar (New, Save, Load) and the openers of the export dialog.

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "platform/paths.h"
#include "platform/start_files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "text/strings.h"
#include "ui/dpi.h"

namespace qorpixelmap {

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

// One export run of a dialog, item by item on the UI thread; a video item's encode runs on a worker
// thread while a timer shows its progress, so the windows keep answering.
struct ExportRun {
  std::string level, codec, mode;
  fs::path out_dir;
  std::vector<Canvas> canvases;  // the items, copied at the press
  std::vector<Pixelmap> pixelmaps;
  size_t index = 0;
  ExportBatchResult result;
  std::set<fs::path> written_here;
  // The encode in progress: written by the worker, read by the UI timer.
  struct Encode {
    std::atomic<double> progress{0.0};
    std::atomic<bool> done{false};
    platform::ProcessResult result;  // complete once `done` is set
    platform::CancelToken cancel;
  };
  std::shared_ptr<Encode> encode;
  std::optional<VideoJob> job;
  size_t size() const { return level == "canvas" ? canvases.size() : pixelmaps.size(); }
  ExportItem item(size_t i) const {
    if (level == "canvas") return &canvases[i];
    return &pixelmaps[i];
  }
};

// The state of one open dialog, owned by its window.
struct ExportDialogState {
  std::string scope, win, combo, status_lbl, status_sb, custom_frame, sel_list, export_btn;
  std::string target_id;
  std::vector<std::string> pm_ids;  // row i of sel_list
  std::map<std::string, std::string> codec_by_label;
  std::unique_ptr<tk::Var> codec_display, what_var, mode_var, dir_var;
  std::shared_ptr<ExportRun> run;
  bool custom_shown = false;
};

// The most lines the status line takes; a longer text scrolls, its end in view.
constexpr int kStatusLines = 5;

// Grows the dialog to the height its controls ask for (the custom list shown, a message of several
// lines), never past its screen, so that no option, field or button is squeezed; a window taller
// than it needs stays as it is. Moves it up when its new bottom would leave the screen.
void fit_height(PixelmapApp& app, const ExportDialogState& st) {
  tk::Interp& in = app.interp;
  if (!in.window_exists(st.win)) return;
  in.call({"update", "idletasks"});
  const std::string geometry = in.call({"wm", "geometry", st.win});
  long long w = 0, h = 0, x = 0, y = 0;
  if (std::sscanf(geometry.c_str(), "%lldx%lld+%lld+%lld", &w, &h, &x, &y) < 2) return;
  const long long req = std::stoll(in.call({"winfo", "reqheight", st.win}));
  if (req <= h) return;
  const auto [fw, fh] = ui::fit_to_screen(in, st.win, w, req);
  std::string next = std::to_string(fw) + "x" + std::to_string(fh);
  if (in.call({"winfo", "ismapped", st.win}) == "1") {
    const long long screen_h = std::stoll(in.call({"winfo", "screenheight", st.win}));
    if (y + fh > screen_h) next += "+" + std::to_string(x) + "+" + std::to_string(std::max(0LL, screen_h - fh));
  }
  in.call({"wm", "geometry", st.win, next});
}

void set_status(PixelmapApp& app, const ExportDialogState& st, const std::string& text, const char* colour) {
  tk::Interp& in = app.interp;
  if (!in.window_exists(st.status_lbl)) return;
  in.call({st.status_lbl, "configure", "-state", "normal", "-foreground", colour});
  in.call({st.status_lbl, "delete", "1.0", "end"});
  in.call({st.status_lbl, "insert", "end", text});
  in.call({st.status_lbl, "configure", "-state", "disabled"});
  int lines = 1;
  try {
    lines =
        std::max(1, std::stoi(in.call({st.status_lbl, "count", "-update", "-displaylines", "1.0", "end"})));
  } catch (const std::exception&) {
    lines = 1;
  }
  in.call({st.status_lbl, "configure", "-height", std::min(lines, kStatusLines)});
  const bool scrolls = lines > kStatusLines;
  const bool shown = in.call({"winfo", "manager", st.status_sb}) == "pack";
  if (scrolls && !shown)
    in.call({"pack", st.status_sb, "-side", "right", "-fill", "y", "-before", st.status_lbl});
  else if (!scrolls && shown)
    in.call({"pack", "forget", st.status_sb});
  in.call({st.status_lbl, "see", "end"});
  fit_height(app, st);
}

// The export selection: the level and copies of the items, at the press.
void resolve_items(PixelmapApp& app, const ExportDialogState& st, ExportRun& run) {
  const std::string what = st.what_var->get();
  auto add_pm = [&](const std::string& id) {
    if (const Pixelmap* pm = app._find_pixelmap(id).second) run.pixelmaps.push_back(*pm);
  };
  if (what == "all_canvases") {
    run.level = "canvas";
    run.canvases = app.project.canvases;
  } else if (what == "all_pixelmaps") {
    run.level = "pixelmap";
    for (const auto& id : st.pm_ids)
      add_pm(id);
  } else if (what == "custom") {
    run.level = "pixelmap";
    for (const auto& row : app.interp.call_list({st.sel_list, "curselection"})) {
      const size_t i = std::stoul(row);
      if (i < st.pm_ids.size()) add_pm(st.pm_ids[i]);
    }
  } else {
    run.level = st.scope;
    if (st.scope == "canvas") {
      if (const Canvas* c = app._find_canvas(st.target_id)) run.canvases.push_back(*c);
    } else {
      add_pm(st.target_id);
    }
  }
}

void end_run(PixelmapApp& app, ExportDialogState& st, const std::optional<std::string>& error) {
  if (error) {
    set_status(app, st, *error, RED);
  } else if (st.run) {
    const auto [text, colour] =
        app._export_result_text(st.run->result.written, st.run->result.skipped_conflict);
    set_status(app, st, text, colour.c_str());
  }
  st.run.reset();
  if (app.interp.window_exists(st.export_btn))
    app.interp.call({st.export_btn, "configure", "-state", "normal"});
  app._autosave_project();
}

// Runs `fn`, turning its errors into the status line's texts; true when it returned.
template <class F>
bool guarded(PixelmapApp& app, ExportDialogState& st, F&& fn) {
  try {
    fn();
    return true;
  } catch (const ExportError& e) {
    end_run(app, st, std::string(e.what()));
  } catch (const ExportFileError& e) {
    // A read-only file, a full disk, a name too long: an everyday refusal, said as what failed.
    end_run(app, st, std::string(e.what()));
  } catch (const std::exception& e) {
    end_run(app, st, "Unexpected error:\n" + std::string(e.what()));
  }
  return false;
}

void next_item(PixelmapApp& app, const std::shared_ptr<ExportDialogState>& st);

// Polls the encode of the current item until it has ended, showing its progress.
void poll_encode(PixelmapApp& app, const std::shared_ptr<ExportDialogState>& st) {
  ExportRun* run = st->run.get();
  if (!run || !run->encode) return;
  if (!run->encode->done.load()) {
    set_status(app, *st,
               "Encoding " + std::to_string(run->index + 1) + " of " + std::to_string(run->size()) +
                   " \u2014 " + std::to_string(static_cast<int>(run->encode->progress.load() * 100)) + " %",
               FG_DIM);
    std::weak_ptr<ExportDialogState> weak = st;
    app.interp.after(
        100,
        [&app, weak] {
          if (auto s = weak.lock()) poll_encode(app, s);
        },
        st->win);
    return;
  }
  const auto encode = std::move(run->encode);
  const VideoJob job = *run->job;
  run->job.reset();
  if (!guarded(app, *st, [&] {
        const fs::path done = finish_video(job, encode->result);
        run->written_here.insert(done);
        run->result.written.push_back(done.string());
      }))
    return;
  ++run->index;
  next_item(app, st);
}

// Exports the current item and moves on: renders it, settles its destination, writes a PNG at once or
// hands a video's encode to a worker thread.
void next_item(PixelmapApp& app, const std::shared_ptr<ExportDialogState>& st) {
  ExportRun* run = st->run.get();
  if (!run) return;
  if (run->index >= run->size()) {
    end_run(app, *st, std::nullopt);
    return;
  }
  const ExportItem item = run->item(run->index);
  bool encoding = false;
  if (!guarded(app, *st, [&] {
        set_status(
            app, *st,
            "Exporting " + std::to_string(run->index + 1) + " of " + std::to_string(run->size()) + "\u2026",
            FG_DIM);
        const raster::Image img = _render_for_export(item);
        ResolveConflict resolve;
        if (run->mode != "auto")
          resolve = [&app](const std::string& p) { return app._resolve_export_conflict(p); };
        const auto dest = batch_destination(item, img, run->out_dir, run->codec, resolve, run->written_here);
        if (!dest) {
          ++run->result.skipped_conflict;
          return;
        }
        if (run->codec == "png") {
          const fs::path done = export_png(img, *dest);
          run->written_here.insert(done);
          run->result.written.push_back(done.string());
          return;
        }
        run->job = prepare_video(app.export_host.get(), img, *dest, run->codec);
        run->encode = std::make_shared<ExportRun::Encode>();
        // The worker gets the command and its own share of the encode state; it never touches Tcl.
        std::thread([job = *run->job, encode = run->encode] {
          encode->result = run_encoder(
              job, [&](double p) { encode->progress.store(p); }, &encode->cancel);
          // The dialog went while encoding: nobody finishes this job, so its files go here.
          if (encode->cancel.cancelled()) {
            try {
              finish_video(job, encode->result);
            } catch (...) {
            }
          }
          encode->done.store(true);
        }).detach();
        encoding = true;
      }))
    return;
  if (encoding) {
    poll_encode(app, st);
    return;
  }
  ++run->index;
  std::weak_ptr<ExportDialogState> weak = st;
  app.interp.after(
      1,
      [&app, weak] {
        if (auto s = weak.lock()) next_item(app, s);
      },
      st->win);
}

// The Export press.
void do_export(PixelmapApp& app, const std::shared_ptr<ExportDialogState>& st) {
  if (st->run) return;  // one run at a time per dialog
  const std::string label = app.interp.call({st->combo, "get"});
  const auto it = st->codec_by_label.find(label);
  auto run = std::make_shared<ExportRun>();
  run->codec = it == st->codec_by_label.end() ? "png" : it->second;
  run->mode = st->mode_var->get();
  app.last_export_codec = run->codec;
  app.last_export_mode = run->mode;
  resolve_items(app, *st, *run);
  if (run->size() == 0) {
    set_status(app, *st, "Pick at least one pixelmap first.", RED);
    return;
  }
  // A format this ffmpeg has no encoder for is said before anything is rendered.
  if (const std::optional<std::string> refused = video_codec_refusal(app.export_host.get(), run->codec)) {
    set_status(app, *st, *refused, RED);
    return;
  }
  if (run->mode == "auto") {
    std::optional<fs::path> folder;
    if (!guarded(app, *st, [&] { folder = auto_export_folder(app.export_host.get()); })) return;
    run->out_dir = *folder;
  } else {
    const std::string out_dir(text::strip(st->dir_var->get()));
    if (out_dir.empty()) {
      set_status(app, *st, "Choose a destination folder first.", RED);
      app._autosave_project();
      return;
    }
    app.last_export_dir = out_dir;
    // A relative folder would land wherever the program happened to start: it is taken from home.
    fs::path d(out_dir);
    if (d.is_relative()) d = platform::home_dir() / d;
    run->out_dir = d;
  }
  st->run = run;
  app.interp.call({st->export_btn, "configure", "-state", "disabled"});
  next_item(app, st);
}

// ---- The dialog's pieces, top to bottom ----------------------------------------------------------

// A label of the dialog's body in the tool's font, left-aligned, not placed yet.
std::string body_label(PixelmapApp& app, const std::string& body, const std::string& name,
                       const std::string& text, int size, const char* weight, const char* fg) {
  const std::string l = join(body, name);
  app.interp.call({"label", l, "-text", text, "-font", PixelmapApp::_font_obj(size, weight), "-foreground",
                   fg, "-background", BG, "-anchor", "w", "-justify", "left"});
  return l;
}

// The 1-pixel rule between the dialog's sections, `above` pixels below the section before it.
void body_separator(PixelmapApp& app, const std::string& body, const std::string& name, int above) {
  const std::string f = join(body, name);
  app.interp.call({"frame", f, "-height", 1, "-background", BORDER});
  app.interp.call({"pack", f, "-fill", "x", "-pady", tk::Obj::list({above, 8})});
}

// A radio button of the body for `var`, not placed yet.
std::string body_radio(PixelmapApp& app, const std::string& body, const std::string& name,
                       const std::string& text, const tk::Var& var, const char* value) {
  const std::string r = join(body, name);
  app.interp.call({"ttk::radiobutton", r, "-text", text, "-variable", var.name(), "-value", value, "-style",
                   PixelmapApp::style("TRadiobutton"), "-cursor", "hand2"});
  return r;
}

// The Format row: the codec choices, the last codec exported with shown.
void build_format_row(PixelmapApp& app, ExportDialogState& st, const std::string& body) {
  tk::Interp& interp = app.interp;
  const std::string frow = join(body, "format");
  interp.call({"frame", frow, "-background", BG});
  interp.call({"pack", frow, "-fill", "x", "-pady", tk::Obj::list({12, 4})});
  const std::string flabel = join(frow, "l");
  interp.call({"label", flabel, "-text", "Format", "-font", PixelmapApp::_font_obj(9), "-foreground", FG_DIM,
               "-background", BG});
  interp.call({"pack", flabel, "-side", "left"});
  std::vector<tk::Obj> labels;
  std::string shown = CODEC_LABEL().count("png") ? CODEC_LABEL().at("png") : "png";
  for (const ExportCodec& c : CODEC_CHOICES) {
    labels.emplace_back(c.label);
    st.codec_by_label[c.label] = c.key;
    if (app.last_export_codec == c.key) shown = c.label;
  }
  st.codec_display = std::make_unique<tk::Var>(interp, shown);
  st.combo = join(frow, "combo");
  interp.call({"ttk::combobox", st.combo, "-state", "readonly", "-width", 26, "-values",
               tk::Obj::list(labels), "-textvariable", st.codec_display->name(), "-style",
               PixelmapApp::style("TCombobox")});
  ui::dark_dropdown_list(interp, st.combo, PixelmapApp::dropdown_list());
  interp.call({"pack", st.combo, "-side", "left", "-padx", tk::Obj::list({8, 0})});
}

// What to export: the four choices and the custom list (made here, packed when chosen). The
// variables of the dialog are made here too, in their order: what, mode, folder.
void build_what_section(PixelmapApp& app, ExportDialogState& st, const std::string& body) {
  tk::Interp& interp = app.interp;
  body_separator(app, body, "sep1", 12);
  interp.call({"pack", body_label(app, body, "what", "What to export", 9, "bold", ACCENT), "-anchor", "w"});
  st.what_var = std::make_unique<tk::Var>(interp, "single");
  st.mode_var = std::make_unique<tk::Var>(interp, app.last_export_mode == "auto" ? "auto" : "folder");
  st.dir_var = std::make_unique<tk::Var>(interp, app.last_export_dir);
  interp.call(
      {"pack",
       body_radio(app, body, "single", st.scope == "canvas" ? "Just this canvas" : "Just this pixelmap",
                  *st.what_var, "single"),
       "-anchor", "w", "-pady", tk::Obj::list({4, 0})});
  interp.call({"pack",
               body_radio(app, body, "allc", "Every canvas (one file each)", *st.what_var, "all_canvases"),
               "-anchor", "w"});
  interp.call({"pack",
               body_radio(app, body, "allp", "Every pixelmap (one file each)", *st.what_var, "all_pixelmaps"),
               "-anchor", "w"});
  const std::string custom_radio =
      body_radio(app, body, "custom", "Custom selection of pixelmaps\u2026", *st.what_var, "custom");
  interp.call({"pack", custom_radio, "-anchor", "w"});
  st.custom_frame = join(body, "customf");
  interp.call({"frame", st.custom_frame, "-background", BG});
  const std::string hint = join(st.custom_frame, "hint");
  interp.call({"label", hint, "-text", "Ctrl/Shift-click to pick several:", "-font",
               PixelmapApp::_font_obj(8), "-foreground", FG_DIM, "-background", BG});
  interp.call(
      {"pack", hint, "-anchor", "w", "-padx", tk::Obj::list({24, 0}), "-pady", tk::Obj::list({4, 2})});
  st.sel_list = join(st.custom_frame, "list");
  interp.call({"listbox",
               st.sel_list,
               "-height",
               6,
               "-selectmode",
               "extended",
               "-background",
               CARD2,
               "-foreground",
               FG,
               "-relief",
               "flat",
               "-highlightthickness",
               0,
               "-selectbackground",
               "#2b3b52",
               // Tk's own selected text is black, which cannot be read on the selection's blue.
               "-selectforeground",
               FG,
               "-font",
               PixelmapApp::_font_obj(9),
               "-exportselection",
               0});
  interp.call({"pack", st.sel_list, "-fill", "x", "-padx", tk::Obj::list({24, 0})});
  for (const Canvas& c : app.project.canvases)
    for (const Pixelmap& pm : c.pixelmaps) {
      interp.call({st.sel_list, "insert", "end", c.name + " \u2014 " + pm.name});
      st.pm_ids.push_back(pm.id);
    }
}

// Where to: a folder of the user's choosing (with its field and Browse) or Auto-Export, explained.
void build_destination_section(PixelmapApp& app, const std::shared_ptr<ExportDialogState>& st,
                               const std::string& body) {
  tk::Interp& interp = app.interp;
  body_separator(app, body, "sep2", 10);
  interp.call({"pack",
               body_radio(app, body, "folder", "Export to a folder I choose", *st->mode_var, "folder"),
               "-anchor", "w"});
  const std::string drow = join(body, "dir");
  interp.call({"frame", drow, "-background", BG});
  interp.call({"pack", drow, "-fill", "x", "-padx", tk::Obj::list({24, 0}), "-pady", tk::Obj::list({4, 12})});
  const std::string dentry = app._entry(drow, *st->dir_var, 40);
  interp.call({"pack", dentry, "-side", "left", "-fill", "x", "-expand", 1});
  BtnOptions small;
  small.fs = 8;
  std::weak_ptr<ExportDialogState> weak = st;
  const std::string browse = app._btn(
      drow, "Browse\u2026",
      [&app, weak] {
        auto s = weak.lock();
        if (!s) return;
        const std::string d = app._mbox({"tk_chooseDirectory", "-title", "Choose export folder"});
        if (!d.empty() && app.interp.window_exists(s->win)) s->dir_var->set(d);
      },
      small);
  interp.call({"pack", browse, "-side", "left", "-padx", tk::Obj::list({6, 0})});
  interp.call({"pack", body_radio(app, body, "auto", "Auto-Export", *st->mode_var, "auto"), "-anchor", "w"});
  const std::string expl = body_label(app, body, "expl",
                                      "Creates (or reuses) a \"QOR PIXELMAPS\" folder next to QOR Convert's "
                                      "current SOURCE folder and writes there, "
                                      "named [Resolution]_[Name].ext. Needs QOR Pixelmap to be opened from "
                                      "inside QOR Convert with a source folder set.",
                                      8, nullptr, FG_DIM);
  interp.call({expl, "configure", "-wraplength", px(500)});
  interp.call(
      {"pack", expl, "-anchor", "w", "-padx", tk::Obj::list({24, 0}), "-pady", tk::Obj::list({2, 6})});
}

// The button row and the status line, packed first from the bottom (before `header`), so that they
// keep their room when the window is made smaller than its controls ask for (it grows to what they ask
// for when the custom list shows or a long error comes, within its screen). The status is read-only
// text of at most a few lines; a longer one scrolls with its end in view.
void build_status_and_buttons(PixelmapApp& app, const std::shared_ptr<ExportDialogState>& st,
                              const std::string& body, const std::string& header) {
  tk::Interp& interp = app.interp;
  const std::string brow = join(body, "buttons");
  interp.call({"frame", brow, "-background", BG});
  interp.call(
      {"pack", brow, "-side", "bottom", "-fill", "x", "-pady", tk::Obj::list({14, 0}), "-before", header});
  const std::string sframe = join(body, "status");
  interp.call({"frame", sframe, "-background", BG});
  interp.call(
      {"pack", sframe, "-side", "bottom", "-fill", "x", "-pady", tk::Obj::list({10, 0}), "-before", header});
  st->status_lbl = join(sframe, "text");
  st->status_sb = join(sframe, "sb");
  interp.call({"text",
               st->status_lbl,
               "-width",
               1,
               "-height",
               1,
               "-wrap",
               "word",
               "-font",
               PixelmapApp::_font_obj(8),
               "-foreground",
               FG_DIM,
               "-background",
               BG,
               "-relief",
               "flat",
               "-borderwidth",
               0,
               "-highlightthickness",
               0,
               "-padx",
               0,
               "-pady",
               0,
               "-takefocus",
               0,
               "-cursor",
               "",
               "-state",
               "disabled"});
  interp.call({"ttk::scrollbar", st->status_sb, "-orient", "vertical", "-style",
               PixelmapApp::style("Vertical.TScrollbar"), "-command",
               tk::Obj::list({st->status_lbl, "yview"})});
  interp.call({st->status_lbl, "configure", "-yscrollcommand", tk::Obj::list({st->status_sb, "set"})});
  interp.call({"pack", st->status_lbl, "-side", "left", "-fill", "x", "-expand", 1});
  BtnOptions go;
  go.fill = "#1c2b21";
  go.fg = "#8fd6a8";
  go.weight = "bold";
  std::weak_ptr<ExportDialogState> weak = st;
  st->export_btn = app._btn(
      brow, "Export",
      [&app, weak] {
        if (auto s = weak.lock()) do_export(app, s);
      },
      go);
  interp.call({"pack", st->export_btn, "-side", "right"});
  const std::string close = app._btn(brow, "Close", [&app, win = st->win] {
    if (app.interp.window_exists(win)) app.interp.call({"destroy", win});
  });
  interp.call({"pack", close, "-side", "right", "-padx", tk::Obj::list({0, 8})});
}

}  // namespace

void PixelmapApp::_open_export_dialog_canvas() {
  _open_export_dialog("canvas");
}

void PixelmapApp::_open_export_dialog_pixelmap() {
  _open_export_dialog("pixelmap");
}

std::string PixelmapApp::_open_export_dialog(const std::string& scope) {
  const Canvas* tc = scope == "canvas" ? current_canvas() : nullptr;
  const Pixelmap* tp = scope == "canvas" ? nullptr : current_pixelmap();
  if (!PIL_AVAILABLE) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Export", "-message",
           "The image library is not installed, so nothing can be exported."});
    return {};
  }
  if (!tc && !tp) return {};
  auto st = std::make_shared<ExportDialogState>();
  st->scope = scope;
  st->target_id = tc ? tc->id : tp->id;
  const std::string target_name = tc ? tc->name : tp->name;
  const std::string win = st->win = join(root, next_name("export"));
  interp.call({"toplevel", win, "-background", BG});
  interp.call({"wm", "title", win,
               std::string("Export ") + (scope == "canvas" ? "canvas" : "pixelmap") + " \u2014 \"" +
                   target_name + "\""});
  interp.call({"wm", "geometry", win, ui::fit_geometry_to_screen(interp, root, scale_geometry("600x560"))});
  interp.call({"wm", "minsize", win, px(500), px(440)});
  interp.call({"wm", "transient", win, root});
  const std::string body = join(win, "body");
  interp.call({"frame", body, "-background", BG});
  interp.call({"pack", body, "-fill", "both", "-expand", 1, "-padx", 16, "-pady", 16});
  const std::string header =
      body_label(*this, body, "header",
                 std::string("Exporting from: ") +
                     (scope == "canvas" ? "the whole canvas" : "this pixelmap") + "  \"" + target_name + "\"",
                 10, "bold", ACCENT);
  interp.call({"pack", header, "-fill", "x"});
  build_format_row(*this, *st, body);
  build_what_section(*this, *st, body);
  build_destination_section(*this, st, body);
  build_status_and_buttons(*this, st, body, header);
  // The list shows only for a custom selection; hiding keeps its selection.
  std::weak_ptr<ExportDialogState> weak = st;
  st->what_var->trace_write([this, weak] {
    auto s = weak.lock();
    if (!s || !interp.window_exists(s->win)) return;
    if (s->what_var->get() == "custom") {
      if (!s->custom_shown)
        interp.call({"pack", s->custom_frame, "-after", join(join(s->win, "body"), "custom"), "-fill", "x",
                     "-pady", tk::Obj::list({0, 4})});
      s->custom_shown = true;
      fit_height(*this, *s);
    } else if (s->custom_shown) {
      interp.call({"pack", "forget", s->custom_frame});
      s->custom_shown = false;
    }
  });
  // At a display factor where its controls ask for more than the size it opens at, it takes that.
  fit_height(*this, *st);
  // The dialog owns its state; a run still encoding is cancelled with it.
  interp.on_destroy(win, [st]() mutable {
    if (st->run && st->run->encode) st->run->encode->cancel.cancel();
    st->run.reset();
    st.reset();
  });
  return win;
}

void PixelmapApp::_new_project() {
  if (_mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "New project", "-message",
             "Discard the current project and start a new one?"}) != "yes")
    return;
  project = Project::default_project();
  project_path.reset();
  prune_pixelmap_cache(project);
  sel_canvas_id = project.canvases.front().id;
  sel_pm_id = project.canvases.front().pixelmaps.front().id;
  _refresh_tree();
  _select_pixelmap(*sel_pm_id);
}

void PixelmapApp::_save_project() {
  const std::string path =
      _mbox({"tk_getSaveFile", "-title", "Save QOR Pixelmap project", "-defaultextension",
             ".qorpixelmap.json", "-filetypes",
             // Filters are lists of patterns here; "*" is what "*.*" means on a system whose file
             // names need no dot.
             tk::Obj::list({tk::Obj::list({"QOR Pixelmap project", tk::Obj::list({"*.qorpixelmap.json"})}),
                            tk::Obj::list({"All files", tk::Obj::list({"*"})})})});
  if (path.empty()) return;
  try {
    project.save(path);
    project_path = path;
  } catch (const ProjectSaveError& e) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Save project", "-message",
           platform::save_failure_notice(path, e.reason())});
  } catch (const std::exception& e) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Save project", "-message", e.what()});
  }
}

void PixelmapApp::_load_project() {
  const std::string path =
      _mbox({"tk_getOpenFile", "-title", "Open QOR Pixelmap project", "-filetypes",
             tk::Obj::list(
                 {tk::Obj::list({"QOR Pixelmap project", tk::Obj::list({"*.qorpixelmap.json", "*.json"})}),
                  tk::Obj::list({"All files", tk::Obj::list({"*"})})})});
  if (path.empty()) return;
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
  // Renders of the replaced project's pixelmaps are of no more use.
  prune_pixelmap_cache(project);
  sel_canvas_id = project.canvases.front().id;
  const auto& pms = project.canvases.front().pixelmaps;
  sel_pm_id = pms.empty() ? std::nullopt : std::optional(pms.front().id);
  _refresh_tree();
  _show_selection();
  // A value the open could not use, kept with the file as it was: said once the project shows.
  std::string kept;
  for (const platform::SetAside& s : platform::take_set_aside({path}))
    kept += (kept.empty() ? "" : "\n") + platform::set_aside_notice(s);
  if (!kept.empty())
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "warning", "-title", "Open project", "-message", kept});
}

}  // namespace qorpixelmap
