// The Adobe Media Encoder settings window: the watch folders of the fixed routes, the send-original
// choices, the NotchLC decode method, the user-defined targets, the no-progress time-out and the
// number of files handed over at once. Its controls edit the live settings; Save writes the file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/start_files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/core/settings_file.h"
#include "qorconvert/engine/ame_pipeline.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "text/strings.h"
#include "ui/window_owned.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// Builds the font as a Tcl list, so a family name with spaces stays one element. The third element
// "bold" is added only when asked for.
tk::Obj font(int size, bool bold = false) {
  if (bold) return tk::Obj::list({FONT, size, "bold"});
  return tk::Obj::list({FONT, size});
}

// What one opening of the window keeps alive: its drawn widgets, and for the targets editor the
// cards' variables and widgets, replaced at each rebuild.
struct AmeWindow {
  // A shared_ptr<void> made from a shared_ptr<RoundButton> or shared_ptr<RoundEntry> still runs
  // the right destructor, so one vector can own widgets of different types. Nothing reads the
  // pointers back; they are here for lifetime alone.
  std::vector<std::shared_ptr<void>> parts;
};
struct AmeHolder {
  std::vector<std::shared_ptr<void>> cards;
};

// One registry serves every opening of the window, made at first use. ame_holders below works the
// same way, but is keyed by the frame that holds the target cards, not by the window.
ui::WindowOwned<AmeWindow>& ame_windows() {
  static ui::WindowOwned<AmeWindow> owned;
  return owned;
}
ui::WindowOwned<AmeHolder>& ame_holders() {
  static ui::WindowOwned<AmeHolder> owned;
  return owned;
}

// The shared look of the plain buttons. bg is the colour of the surface behind the button, so it
// has to match the parent: BG on the form, CARD inside a target's card. Callers that want another
// weight change the returned options before they build the button.
RoundButtonOptions small_button(std::string text, std::function<void()> cmd, const std::string& bg,
                                int size = 8) {
  return {.text = std::move(text),
          .command = std::move(cmd),
          .bg = bg,
          .fill = std::string(CARD2),
          .hover = "#313131",
          .fg = std::string(FG_DIM),
          .font = font(size),
          .padx = 10,
          .pady = 5,
          .radius = 8};
}

// Why a watch or output folder cannot be used, or empty: it must be absolute, exist as a folder, and
// not be a folder the clean-up refuses to walk (a root, the home or settings folder, or above one).
std::string folder_problem(const std::string& typed) {
  // Surrounding blanks are dropped before the tests, so a field holding only spaces counts as
  // empty. Empty means no problem, because a folder may be left unset. A relative entry such as
  // "media/in" stops at the first test and never reaches the disk.
  const std::string f(text::strip(typed));
  if (f.empty()) return "";
  const fs::path p(f);
  if (!p.is_absolute()) return "is not a full path (it must start with /)";
  std::error_code ec;
  // With the error_code overload a failed lookup gives false instead of throwing, so a folder that
  // cannot be examined gets this same message.
  if (!fs::is_directory(p, ec)) return "does not exist or is not a folder";
  if (off_limits_folder(p))
    return "is a protected folder (a drive root, the home folder, the settings folder or one that holds "
           "them)";
  return "";
}

}  // namespace

// Cancelling the folder dialog returns an empty string, and the variable then keeps its old value.
// Setting the variable also fires its traces, which is how a folder picked on a target card
// reaches that card's record.
void RaraViduzevApp::_browse_into(tk::Var& var) {
  const std::string chosen = root.call({"tk_chooseDirectory"});
  if (!chosen.empty()) var.set(chosen);
}

// Collects every problem instead of stopping at the first, so one message can list them all. The
// order follows the form from top to bottom, then the targets in list order. An empty result means
// that all the folders can be used.
std::vector<std::string> RaraViduzevApp::_ame_folder_problems() const {
  std::vector<std::string> out;
  auto check = [&](const std::string& what, const std::string& value) {
    const std::string why = folder_problem(value);
    if (!why.empty()) out.push_back(what + " \u201c" + std::string(text::strip(value)) + "\u201d " + why);
  };
  check("Watch folder (input)", ame_watch_in_var.get());
  check("Output folder", ame_watch_out_var.get());
  check("Alpha watch folder", ame_alpha_in_var.get());
  check("Alpha output folder", ame_alpha_out_var.get());
  check("ProRes watch folder", ame_decode_in_var.get());
  check("ProRes output folder", ame_decode_out_var.get());
  check("DXV watch folder", ame_dxv_in_var.get());
  check("DXV output folder", ame_dxv_out_var.get());
  // The targets are read from ame_custom and not from widgets; the traces set in _custom_ame_row
  // keep it up to date with the typing. A target named backwall with the watch folder media/in
  // gives: “backwall”: Watch “media/in” is not a full path (it must start with /).
  for (const CustomAmeCodec& c : ame_custom) {
    const std::string who = "\u201c" + c.name + "\u201d: ";
    check(who + "Watch", c.in);
    check(who + "Output", c.out);
    check(who + "\u03b1 Watch", c.alpha_in);
    check(who + "\u03b1 Output", c.alpha_out);
  }
  return out;
}

// Checks the folders, then settles the number fields, then writes. Returns true only when the file
// was written, which the Save button takes as leave to close the window. A bad folder ends it
// before any number is changed or anything is written.
bool RaraViduzevApp::_save_ame_settings() {
  const std::vector<std::string> problems = _ame_folder_problems();
  if (!problems.empty()) {
    std::string msg = "These folders cannot be used as Media Encoder folders:\n";
    for (const std::string& p : problems)
      msg += "\n\u2022 " + p;
    msg += "\n\nFix them or leave them empty, then save again.";
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Adobe Media Encoder settings",
               "-message", msg});
    return false;
  }
  // The two number fields are stored as typed; a value that the settings reader would not take as it
  // stands (an import of an export would then be refused) is saved as the value it reads it as, and
  // the user is told.
  std::string corrected;
  // Taken once before the loop, so both fields are read against the same base settings.
  const ConverterConfig now = current_config();
  // Ties a settings key to its label, its live variable and the matching ConverterConfig member,
  // so that one loop serves both fields. A further number field needs only one more entry in the
  // list. The variable is held by reference, so it can be set even through a const NumberField.
  struct NumberField {
    const char* key;
    const char* label;
    tk::Var& var;
    std::string ConverterConfig::*member;
  };
  for (const NumberField& f :
       {NumberField{"ame_jobs", "Files to AME at once", ame_jobs_var, &ConverterConfig::ame_jobs},
        NumberField{"ame_timeout", "No-progress timeout (s)", ame_timeout_var,
                    &ConverterConfig::ame_timeout}}) {
    // An object with this one key goes through the settings reader, so the range rules live in one
    // place and suspect speaks for this field alone. The value goes in as a string, just as it was
    // typed.
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    const std::string typed = f.var.get();
    one[f.key] = typed;
    const std::optional<ConfigReadResult> read = read_config_text(one.dump(), now);
    // A field is left as typed when the text could not be read at all or when the reader took it
    // without complaint.
    if (!read || !read->suspect) continue;
    const std::string taken = read->config.*f.member;
    // The variable is set before _write_config runs, and the entry is bound to it, so the field on
    // screen changes to the value that was taken.
    f.var.set(taken);
    corrected += "\n\u2022 " + std::string(f.label) + ": \u201c" + typed + "\u201d was saved as " + taken;
  }
  if (!corrected.empty())
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Adobe Media Encoder settings",
               "-message", "Some numbers were out of range or not numbers:\n" + corrected});
  std::string error;
  // On failure the window stays open with the fields as they are, so the user can try Save again.
  if (!_write_config(error)) {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Adobe Media Encoder settings",
               "-message", platform::save_failure_notice(CONFIG_FILE(), error)});
    return false;
  }
  return true;
}

// The window's form as _build_ame_form fills it, top to bottom: the frame it fills, the widgets it
// keeps alive, and the running number that names its rows.
struct RaraViduzevApp::AmeForm {
  // The struct is filled by position with app, t, body and parts, while wrap and n keep their
  // defaults. Keep those four first and in this order, or change _open_ame_setup along with them.
  RaraViduzevApp& app;
  tk::Interp& t;
  std::string body;
  std::vector<std::shared_ptr<void>>& parts;
  // The wrap width is scaled for the display once and shared by all the hints.
  std::string wrap = std::to_string(px(640));
  int n = 0;

  // Tk needs a different path for each sibling, and the counter supplies it: the first widget
  // under .ame1.upper.c.body ends in .w1, the next in .w2. Parts inside a row get fixed names such
  // as .l, .b and .e, which are unique because the row's own path is.
  std::string next(const std::string& parent) { return parent + ".w" + std::to_string(++n); }
  void heading(const std::string& text, int above, int below) {
    const std::string l = next(body);
    t.call({"ttk::label", l, "-text", text, "-style", "Head.TLabel"});
    t.call({"pack", l, "-anchor", "w", "-padx", 16, "-pady", tk::Obj::list({above, below})});
  }
  void hint(const std::string& text, int above, int below) {
    const std::string l = next(body);
    t.call({"ttk::label", l, "-text", text, "-style", "Dim.TLabel", "-justify", "left", "-wraplength", wrap});
    t.call({"pack", l, "-anchor", "w", "-padx", 16, "-pady", tk::Obj::list({above, below})});
  }
  // A label, an entry and a Browse button on one line. The entry is bound to the variable by name,
  // so typing changes the live setting at once. var must outlive the window, since the button's
  // command keeps referring to it; the callers pass members of the app.
  void row(const std::string& label, tk::Var& var) {
    const std::string r = next(body);
    t.call({"ttk::frame", r, "-style", "TFrame"});
    t.call({"pack", r, "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({2, 4})});
    t.call({"ttk::label", r + ".l", "-text", label, "-style", "TLabel", "-width", 20});
    t.call({"pack", r + ".l", "-side", "left"});
    // The command captures the app and not this form: the form is a local of _open_ame_setup and
    // is gone by the time anyone can click.
    auto browse = std::make_shared<RoundButton>(
        t, r + ".b",
        small_button(
            "Browse", [a = &app, &var] { a->_browse_into(var); }, std::string(BG)));
    // Browse is packed before the entry because the packer hands out space in packing order. When
    // the window gets narrow, the entry shrinks and the button stays whole.
    t.call({"pack", browse->path(), "-side", "right", "-padx", tk::Obj::list({6, 0})});
    auto entry = std::make_shared<RoundEntry>(
        t, r + ".e", RoundEntryOptions{.textvariable = var.name(), .bg = std::string(CARD), .height = 30});
    t.call({"pack", entry->path(), "-side", "left", "-fill", "x", "-expand", 1});
    parts.push_back(entry);
    parts.push_back(browse);
  }
  void send_original(tk::Var& var) {
    const std::string c = next(body);
    t.call({"ttk::checkbutton", c, "-text", "Send original to AME (no ProRes intermediate)", "-style",
            "TCheckbutton", "-cursor", "hand2", "-variable", var.name()});
    t.call({"pack", c, "-anchor", "w", "-padx", 16, "-pady", tk::Obj::list({4, 0})});
    hint(
        "Faster and keeps the source exactly, but QOR Convert\u2019s edits (scale, trim, \u2026) are NOT "
        "applied and AME must be able to read the source directly.",
        0, 2);
  }
  // Like row, but with a narrow entry of fixed width and no Browse button. Nothing is checked
  // while typing; _save_ame_settings does that.
  void number_row(const std::string& label, tk::Var& var, int above) {
    const std::string r = next(body);
    t.call({"ttk::frame", r, "-style", "TFrame"});
    t.call({"pack", r, "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({above, 2})});
    t.call({"ttk::label", r + ".l", "-text", label, "-style", "TLabel", "-width", 20});
    t.call({"pack", r + ".l", "-side", "left"});
    auto entry = std::make_shared<RoundEntry>(
        t, r + ".e",
        RoundEntryOptions{.textvariable = var.name(), .bg = std::string(CARD), .height = 30, .width = 90});
    t.call({"pack", entry->path(), "-side", "left"});
    parts.push_back(entry);
  }
};

// Sets up the window in a fixed order: the toplevel, its owner record, the scrolling frame, then
// the form and the buttons. The owner record has to exist first, because both builders put their
// widgets into its parts.
void RaraViduzevApp::_open_ame_setup() {
  tk::Interp& t = root;
  // Each opening gets a new name, .ame1, then .ame2, so a new window cannot clash with the path of
  // an earlier one.
  static int seq = 0;
  const std::string win = ".ame" + std::to_string(++seq);
  t.call({"toplevel", win, "-bg", std::string(BG)});
  t.call({"wm", "title", win, "Adobe Media Encoder settings"});
  t.call({"wm", "geometry", win, default_geometry(t, win, "860x700")});
  set_least_size(t, win, 680, 500);
  auto owned = std::make_unique<AmeWindow>();
  // The reference is taken before the unique_ptr is moved into the registry. Moving the pointer
  // does not move the object, so w stays usable for the builders below.
  AmeWindow& w = *owned;
  ame_windows().adopt(t, win, std::move(owned));
  try {
    // Tk refuses a grab on a window that is not yet viewable, which can happen right after it is
    // created. Both calls share the try, so a failed transient skips the grab as well.
    t.call({"wm", "transient", win, "."});
    t.call({"grab", "set", win});
  } catch (const std::exception&) {
    // Without the grab the window still works, only not modally.
  }
  // The button bar is packed before the scrolling part, so it keeps its full height when the
  // window is made small and the form gives way instead.
  const std::string bottom = win + ".bottom", upper = win + ".upper";
  t.call({"ttk::frame", bottom, "-style", "TFrame"});
  t.call({"pack", bottom, "-side", "bottom", "-fill", "x"});
  t.call({"ttk::frame", upper, "-style", "TFrame"});
  t.call({"pack", upper, "-side", "top", "-fill", "both", "-expand", 1});
  const std::string canvas = upper + ".c", sb = upper + ".sb", body = canvas + ".body";
  t.call({"canvas", canvas, "-bg", std::string(BG), "-highlightthickness", 0});
  // The two are wired both ways: the scrollbar moves the canvas through yview, and the canvas
  // reports its position back through set. Each command is a Tcl list, to which Tk appends its own
  // arguments.
  t.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({canvas, "yview"})});
  t.call({canvas, "configure", "-yscrollcommand", tk::Obj::list({sb, "set"})});
  t.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  t.call({"pack", sb, "-side", "right", "-fill", "y"});
  t.call({"ttk::frame", body, "-style", "TFrame"});
  // The id of the canvas item that carries the form; the resize handler below needs it to set the
  // item's width.
  const std::string bid = t.call({canvas, "create", "window", 0, 0, "-window", body, "-anchor", "nw"});

  // Scrolling: the region follows the form, the form follows the canvas's width, and the wheel
  // scrolls the form wherever the pointer is while the window is open.
  t.bind(body, "<Configure>", [&t, canvas](tk::Event&) {
    t.call({canvas, "configure", "-scrollregion", t.call({canvas, "bbox", "all"})});
  });
  // Only the width is forced. The height stays what the form asks for, and that is what leaves
  // something to scroll.
  t.bind(canvas, "<Configure>", [&t, canvas, bid](tk::Event& e) {
    t.call({canvas, "itemconfigure", bid, "-width", e.width});
  });
  // The wheel bindings are on "all", so an event can arrive when the canvas is already gone; hence
  // the existence test. Positive units move down. A wheel delta of 120 gives -1, one unit up, and
  // 240 gives -2. A delta of 60 is cut to 0, and the call is skipped.
  auto scroll = [&t, canvas](int units) {
    if (units != 0 && t.window_exists(canvas)) t.call({canvas, "yview", "scroll", units, "units"});
  };
  // Tk on X11 reports the wheel as buttons 4 and 5; both forms go through the same delta rule.
  t.bind(
      "all", "<MouseWheel>", [scroll](tk::Event& e) { scroll(static_cast<int>(-e.delta / 120)); },
      tk::BindMode::add, win);
  t.bind(
      "all", "<Button-4>", [scroll](tk::Event&) { scroll(-1); }, tk::BindMode::add, win);
  t.bind(
      "all", "<Button-5>", [scroll](tk::Event&) { scroll(1); }, tk::BindMode::add, win);

  // The form object lives only for this function, while the widgets it makes live on in w.parts.
  // No command may therefore capture the form itself.
  AmeForm form{*this, t, body, w.parts};
  _build_ame_form(form);
  _build_ame_buttons(win, bottom, w.parts);
}

// The order of the calls is the order on screen, since each helper packs its widget below the one
// before. Moving a call moves the row, and the hints are written to stand directly under the row
// or heading they explain.
void RaraViduzevApp::_build_ame_form(AmeForm& form) {
  tk::Interp& t = form.t;
  form.heading("NOTCHLC  \u00b7  ADOBE MEDIA ENCODER", 14, 2);
  form.hint(
      "NotchLC is not an ffmpeg codec. QOR Convert drives Adobe Media Encoder (free NotchLC plugin) through "
      "watch folders \u2014 one to encode TO NotchLC, one to decode FROM NotchLC (ffmpeg reads NotchLC alpha "
      "wrong, so AME does it cleanly). Keep AME running.",
      0, 8);
  form.heading("ENCODE  \u2192  NotchLC   (watch folder with a NotchLC preset)", 6, 2);
  form.row("Watch folder (input)", ame_watch_in_var);
  form.row("Output folder", ame_watch_out_var);
  form.hint("Leave output empty to use AME\u2019s default \"Output\" subfolder.", 0, 0);
  form.send_original(notchlc_no_prores_var);
  form.row("Alpha watch folder", ame_alpha_in_var);
  form.row("Alpha output folder", ame_alpha_out_var);
  form.hint(
      "Optional: if set, NotchLC files that HAVE alpha are sent here automatically (give this folder an AME "
      "preset with NotchLC alpha). Non-alpha files use the main folder above. Leave empty to send everything "
      "through the main folder, as before.",
      2, 0);
  form.heading("DECODE  \u2190  NotchLC source", 12, 2);
  {
    const std::string r = form.next(form.body);
    t.call({"ttk::frame", r, "-style", "TFrame"});
    t.call({"pack", r, "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({0, 2})});
    t.call({"ttk::label", r + ".l", "-text", "Method", "-style", "TLabel", "-width", 20});
    t.call({"pack", r + ".l", "-side", "left"});
    int k = 0;
    // Each pair is the label shown and the value stored in notchlc_decode_var. The labels can be
    // reworded freely; "ffmpeg" and "ame" are the setting itself.
    for (const auto& [label, value] :
         {std::pair{"ffmpeg", "ffmpeg"}, std::pair{"AME \u2192 ProRes", "ame"}}) {
      const std::string rb = r + ".r" + std::to_string(++k);
      t.call({"ttk::radiobutton", rb, "-text", label, "-value", value, "-variable", notchlc_decode_var.name(),
              "-style", "TRadiobutton", "-cursor", "hand2"});
      t.call({"pack", rb, "-side", "left", "-padx", tk::Obj::list({0, 10})});
    }
  }
  form.hint(
      "ffmpeg = fast, but the black-edge bug on NotchLC alpha.\nAME \u2192 ProRes = AME decodes to a clean "
      "ProRes 4444, then QOR Convert encodes to your codec (applies your settings).\nFor a direct NotchLC "
      "\u2192 X entirely in AME, make a custom AME codec below and pick it as the codec.",
      0, 4);
  form.row("ProRes watch folder", ame_decode_in_var);
  form.row("ProRes output folder", ame_decode_out_var);
  form.heading("ENCODE  \u2192  DXV alpha   (watch folder with a DXV preset)", 12, 2);
  form.hint(
      "Used when DXV ALPHA is set to \"DXV \u03b1 via AME\". ffmpeg\u2019s DXV encoder cannot carry alpha; "
      "AME can.",
      0, 4);
  form.row("DXV watch folder", ame_dxv_in_var);
  form.row("DXV output folder", ame_dxv_out_var);
  form.send_original(dxv_no_prores_var);
  form.heading("YOUR AME CODECS   (named targets, e.g. \"backwall\")", 14, 2);
  form.hint(
      "Each has its own name, watch folder + AME preset, and its own \"send original\" choice. Pick them as "
      "a "
      "codec (globally or per file).",
      0, 4);
  // The target cards get a frame of their own so that they can be rebuilt without touching the
  // rest of the form. The frame is packed here, which keeps its place above the two number rows
  // however many cards it holds. It must exist before _render_custom_ame asks for its children.
  const std::string holder = form.next(form.body);
  t.call({"ttk::frame", holder, "-style", "TFrame"});
  t.call({"pack", holder, "-fill", "x", "-padx", 16});
  _ame_custom_holder = holder;
  _render_custom_ame(holder);
  form.number_row("No-progress timeout (s)", ame_timeout_var, 10);
  form.hint(
      "AME may take as long as it needs \u2014 this is only how long QOR Convert waits with NO progress (no "
      "output and no growth) before giving up. 900 = 15 min.",
      0, 6);
  form.number_row("Files to AME at once", ame_jobs_var, 4);
  form.hint(
      "How many files QOR Convert hands to AME at the same time (type any number, up to 512). AME jobs "
      "mostly "
      "wait, so this can be high \u2014 great for lots of quick files like PNGs. The heavy ffmpeg work stays "
      "limited to the Jobs setting; only the waiting scales.",
      0, 6);
}

void RaraViduzevApp::_build_ame_buttons(const std::string& win, const std::string& bottom,
                                        std::vector<std::shared_ptr<void>>& parts) {
  tk::Interp& t = root;
  const std::string btnrow = bottom + ".row";
  t.call({"ttk::frame", btnrow, "-style", "TFrame"});
  t.call({"pack", btnrow, "-fill", "x", "-padx", 16, "-pady", 12});
  // Creates one button, hands it to parts to keep it alive and returns its path for packing. It
  // captures by reference, which is fine because it is used only while this function runs; the
  // commands it is given run later and so carry their own copies of what they need.
  auto bar = [&](const std::string& name, const std::string& text, std::function<void()> cmd, bool primary) {
    RoundButtonOptions o = small_button(text, std::move(cmd), std::string(BG), 9);
    o.padx = 14;
    o.pady = 8;
    o.radius = 10;
    if (primary) {
      o.fill = "#143320";
      o.hover = "#1a4028";
      o.fg = std::string(ACCENT);
      o.font = font(9, true);
      o.padx = 18;
    }
    auto b = std::make_shared<RoundButton>(t, btnrow + "." + name, o);
    parts.push_back(b);
    return b->path();
  };
  // Copies win because it runs long after this function has returned; t refers to root, not to the
  // local name. The test covers a window that has already been closed, for example while a message
  // box from Save was up.
  auto destroy = [&t, win] {
    if (t.window_exists(win)) t.call({"destroy", win});
  };
  // Buttons packed to the right fill from the edge inwards, so Save stands at the far right and
  // Cancel to its left. Those packed to the left read in the order of the calls: clean, export,
  // import.
  t.call({"pack",
          bar(
              "save", "Save",
              [this, destroy] {
                if (_save_ame_settings()) destroy();
              },
              true),
          "-side", "right"});
  // Cancel runs destroy alone, without the folder checks and without writing the file.
  t.call({"pack", bar("cancel", "Cancel", destroy, false), "-side", "right", "-padx", tk::Obj::list({0, 8})});
  t.call({"pack",
          bar(
              "clean", "Clean folders now", [this, win] { _clean_ame_folders_now(win); }, false),
          "-side", "left"});
  t.call({"pack",
          bar(
              "export", "Export settings\u2026", [this] { _export_settings(); }, false),
          "-side", "left", "-padx", tk::Obj::list({8, 0})});
  t.call({"pack",
          bar(
              "import", "Import settings\u2026", [this, win] { _import_settings(win); }, false),
          "-side", "left", "-padx", tk::Obj::list({8, 0})});
}

// ---- User-defined targets --------------------------------------------------------------------------

void RaraViduzevApp::_render_custom_ame(const std::string& holder) {
  // Rebuilds the whole list from ame_custom: the old widgets are destroyed, then come new cards
  // and a new add button. It runs for the first build and again after each add or delete, so a
  // card never has to be moved or renumbered.
  tk::Interp& t = root;
  for (const std::string& child : t.call_list({"winfo", "children", holder}))
    t.call({"destroy", child});
  // The first call for a frame finds nothing and registers an empty AmeHolder; adopt takes the
  // pointer away, so it is looked up again. Later calls reuse the same entry.
  AmeHolder* h = ame_holders().find(t, holder);
  if (!h) {
    ame_holders().adopt(t, holder, std::make_unique<AmeHolder>());
    h = ame_holders().find(t, holder);
  }
  // The old cards' objects may be running the command that got us here: free them once idle.
  auto old = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(h->cards));
  t.after_idle([old] { old->clear(); });
  h->cards.clear();
  // Every rebuild uses new widget names because the old objects still exist until idle and know
  // the old paths. The first card is .card1_0 after the first build and .card2_0 after the second.
  static int seq = 0;
  const std::string tag = std::to_string(++seq);
  if (ame_custom.empty()) {
    const std::string l = holder + ".none" + tag;
    t.call({"ttk::label", l, "-text", "(none yet)", "-style", "Dim.TLabel"});
    t.call({"pack", l, "-anchor", "w", "-pady", 2});
  }
  const std::vector<CustomAmeCodec> copy = ame_custom;
  for (std::size_t i = 0; i < copy.size(); ++i)
    _custom_ame_row(holder, i, holder + ".card" + tag + "_" + std::to_string(i));
  // The command appends a record and redraws, which destroys the very button that was clicked. The
  // holder path it passes on is the closure's own copy, so it too depends on the old objects being
  // kept until idle.
  auto add = std::make_shared<RoundButton>(t, holder + ".add" + tag,
                                           RoundButtonOptions{.text = "\uff0b  Add AME codec",
                                                              .command =
                                                                  [this, holder] {
                                                                    CustomAmeCodec c;
                                                                    // The cards tell records apart by id, so a new
                                                                    // record needs one before it is drawn.
                                                                    c.id = new_ame_id();
                                                                    c.name = "New AME codec";
                                                                    ame_custom.push_back(c);
                                                                    _render_custom_ame(holder);
                                                                  },
                                                              .bg = std::string(BG),
                                                              .fill = "#1c2b21",
                                                              .hover = "#243b2c",
                                                              .fg = "#8fd6a8",
                                                              .font = font(8),
                                                              .padx = 12,
                                                              .pady = 6,
                                                              .radius = 9});
  t.call({"pack", add->path(), "-anchor", "w", "-pady", tk::Obj::list({6, 4})});
  h->cards.push_back(add);
}

// Call this only from _render_custom_ame: index must be a valid place in ame_custom, and the
// holder must already be registered, because h is used without a test. What the card needs to keep
// alive is added to h->cards.
void RaraViduzevApp::_custom_ame_row(const std::string& holder, std::size_t index, const std::string& path) {
  tk::Interp& t = root;
  AmeHolder* h = ame_holders().find(t, holder);
  const CustomAmeCodec rec = ame_custom[index];
  // A card finds its record by place and id, so it never writes into a record that a reload or a
  // deletion has replaced.
  auto record = [this, index, id = rec.id]() -> CustomAmeCodec* {
    if (index < ame_custom.size() && ame_custom[index].id == id) return &ame_custom[index];
    return nullptr;
  };
  auto card = std::make_shared<RoundedCard>(t, path, RoundedCardOptions{});
  t.call({"pack", card->path(), "-fill", "x", "-pady", 4});
  h->cards.push_back(card);
  const std::string f = card->inner() + ".f";
  t.call({"ttk::frame", f, "-style", "Card.TFrame"});
  t.call({"pack", f, "-fill", "x", "-padx", 10, "-pady", 8});
  // Makes the Tk variable behind one text field of the card. It starts with the record's value
  // before the trace is attached, so filling it does not count as an edit. After that every change
  // is written straight into the record.
  auto bind_text = [&](std::string CustomAmeCodec::*field) {
    auto var = std::make_shared<tk::Var>(t, rec.*field);
    tk::Var* v = var.get();
    // The trace holds a plain pointer to its variable. A shared_ptr here would make the variable
    // own itself through its trace, and it would never be freed. h->cards is the owner.
    var->trace_write([record, field, v] {
      if (CustomAmeCodec* r = record()) r->*field = v->get();
    });
    h->cards.push_back(var);
    return v;
  };
  // One labelled field of the card. With browse set it ends in a folder button, without it in the
  // button that deletes the whole target. Only the name row uses the second form, so each card has
  // a single delete button.
  auto line = [&](const std::string& name, const std::string& label, std::string CustomAmeCodec::*field,
                  bool browse) {
    const std::string r = f + "." + name;
    t.call({"ttk::frame", r, "-style", "Card.TFrame"});
    t.call({"pack", r, "-fill", "x", "-pady", tk::Obj::list({browse ? 4 : 0, 0})});
    t.call({"ttk::label", r + ".l", "-text", label, "-style", "CardDim.TLabel", "-width", 8});
    t.call({"pack", r + ".l", "-side", "left"});
    tk::Var* var = bind_text(field);
    std::shared_ptr<RoundButton> button;
    if (browse) {
      button = std::make_shared<RoundButton>(
          t, r + ".b",
          small_button(
              "Browse", [this, var] { _browse_into(*var); }, std::string(CARD)));
    } else {
      button = std::make_shared<RoundButton>(
          t, r + ".b",
          RoundButtonOptions{.text = "\u2715",
                             .command =
                                 [this, holder, record] {
                                   // If the record is no longer there, the list is left alone and
                                   // only redrawn, which replaces the outdated card with the
                                   // current state.
                                   if (CustomAmeCodec* r = record()) {
                                     const CustomAmeCodec gone = *r;
                                     auto it = std::find(ame_custom.begin(), ame_custom.end(), gone);
                                     if (it != ame_custom.end()) ame_custom.erase(it);
                                   }
                                   _render_custom_ame(holder);
                                 },
                             .bg = std::string(CARD),
                             .fill = "#2a1414",
                             .hover = "#3a1a1a",
                             .fg = "#e08a8a",
                             .font = font(9),
                             .padx = 10,
                             .pady = 5,
                             .radius = 8});
    }
    t.call({"pack", button->path(), "-side", "right", "-padx", tk::Obj::list({6, 0})});
    auto entry = std::make_shared<RoundEntry>(
        t, r + ".e", RoundEntryOptions{.textvariable = var->name(), .bg = std::string(CARD), .height = 28});
    t.call({"pack", entry->path(), "-side", "left", "-fill", "x", "-expand", 1});
    h->cards.push_back(button);
    h->cards.push_back(entry);
  };
  line("name", "Name", &CustomAmeCodec::name, false);
  line("in", "Watch", &CustomAmeCodec::in, true);
  line("out", "Output", &CustomAmeCodec::out, true);
  line("ain", "\u03b1 Watch", &CustomAmeCodec::alpha_in, true);
  line("aout", "\u03b1 Output", &CustomAmeCodec::alpha_out, true);
  const std::string hint = f + ".hint";
  t.call({"ttk::label", hint, "-text",
          "\u03b1 folders are optional: if the alpha watch folder is set, files with alpha go there "
          "automatically; "
          "the rest use the main Watch folder. Leave empty to send everything through the main folder.",
          "-style", "CardDim.TLabel", "-justify", "left", "-wraplength", px(440)});
  t.call({"pack", hint, "-anchor", "w", "-pady", tk::Obj::list({3, 0})});
  // "1" and "0" are the values a ttk checkbutton uses by default for on and off, so the box shows
  // the right state from the start.
  auto check = std::make_shared<tk::Var>(t, rec.no_prores ? "1" : "0");
  tk::Var* cv = check.get();
  // Works like the text fields: the record changes with the click. A value that cannot be read as
  // a yes or no counts as off.
  check->trace_write([record, cv] {
    if (CustomAmeCodec* r = record()) r->no_prores = cv->get_bool_or(false);
  });
  h->cards.push_back(check);
  const std::string cb = f + ".np";
  t.call({"ttk::checkbutton", cb, "-text", "Send original to AME (no ProRes)", "-style", "Card.TCheckbutton",
          "-cursor", "hand2", "-variable", check->name()});
  t.call({"pack", cb, "-anchor", "w", "-pady", tk::Obj::list({4, 0})});
}

}  // namespace qorconvert
