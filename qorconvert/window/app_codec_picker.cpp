// The "Choose a codec" window: the application's codec index (the installed ffmpeg's encoders, asked
// once) and the modal picker that searches it (the index itself is codec_picker.cpp's).
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "ui/window_owned.h"

namespace qorconvert {

// ---- The application's index ---------------------------------------------------------------------

const std::vector<std::string>& RaraViduzevApp::_video_encoders() {
  if (_encoders_cache && !_encoders_cache->empty()) return *_encoders_cache;
  _encoders_cache = sorted_encoder_list(ffmpeg_video_encoders(ffmpeg_path));
  return *_encoders_cache;
}

CodecSearchIndex RaraViduzevApp::_codec_search_index() {
  return build_codec_search_index(_video_encoders(), ame_custom);
}

// ---- The picker window ----------------------------------------------------------------------------

// One open picker: its window, its widgets and where a pick goes. Freed once its window has gone.
struct RaraViduzevApp::CodecPicker {
  explicit CodecPicker(tk::Interp& t) : search_var(t) {}
  tk::Var search_var;
  std::string win, canvas, inner;
  std::string target;  // the variable a pick writes (its Tcl name)
  bool target_is_global = false;
  std::function<void(const std::string&)> on_pick;
  std::shared_ptr<RoundEntry> search;
  std::vector<std::shared_ptr<RoundButton>> buttons;  // every entry button made so far
  std::map<std::string, std::string> made;            // what a widget shows -> its path
  long long inner_item = 0;
  int rows = 0;  // widgets made in `inner` so far, for unique names
};

namespace {

tk::Obj font(int size, bool bold = false) {
  if (bold) return tk::Obj::list({FONT, size, "bold"});
  return tk::Obj::list({FONT, size});
}

ui::WindowOwned<RaraViduzevApp::CodecPicker>& pickers() {
  static ui::WindowOwned<RaraViduzevApp::CodecPicker> owned;
  return owned;
}

int picker_seq = 0;

}  // namespace

void RaraViduzevApp::_open_codec_picker(tk::Var* target_var, std::optional<std::string> parent,
                                        std::function<void(const std::string&)> on_pick) {
  tk::Interp& t = root;
  const std::string owner = parent.value_or(".");
  auto owned = std::make_unique<CodecPicker>(t);
  CodecPicker* p = owned.get();
  p->target = target_var ? target_var->name() : codec_var.name();
  p->target_is_global = p->target == codec_var.name();
  p->on_pick = std::move(on_pick);
  p->win = (owner == "." ? std::string() : owner) + ".codecpicker" + std::to_string(++picker_seq);
  const std::string& win = p->win;
  t.call({"toplevel", win, "-bg", std::string(BG)});
  pickers().adopt(t, win, std::move(owned));
  t.call({"wm", "title", win, "Choose a codec"});
  t.call({"wm", "geometry", win, default_geometry(t, win, "700x620")});
  set_least_size(t, win, 560, 460);
  t.call({"wm", "transient", win, owner});

  t.call({"ttk::label", win + ".head", "-text", "CHOOSE A CODEC", "-style", "Head.TLabel"});
  t.call({"pack", win + ".head", "-anchor", "w", "-padx", 16, "-pady", tk::Obj::list({14, 2})});
  p->search = std::make_shared<RoundEntry>(
      t, win + ".search",
      RoundEntryOptions{
          .textvariable = p->search_var.name(), .bg = std::string(CARD), .height = 34, .width = 520});
  t.call({"pack", p->search->path(), "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({4, 8})});
  t.call({"ttk::label", win + ".hint", "-text",
          "Type to search \u2014 e.g. \"h264\", \"gpu\", \"alpha\", \"prores\".", "-style", "Dim.TLabel"});
  t.call({"pack", win + ".hint", "-anchor", "w", "-padx", 16});
  const std::string body = win + ".body";
  t.call({"ttk::frame", body});
  t.call({"pack", body, "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 8});
  p->canvas = body + ".cv";
  t.call({"canvas", p->canvas, "-bg", std::string(BG), "-highlightthickness", 0});
  const std::string sb = body + ".sb";
  t.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({p->canvas, "yview"})});
  t.call({p->canvas, "configure", "-yscrollcommand", tk::Obj::list({sb, "set"})});
  t.call({"pack", p->canvas, "-side", "left", "-fill", "both", "-expand", 1});
  t.call({"pack", sb, "-side", "right", "-fill", "y"});
  p->inner = p->canvas + ".inner";
  t.call({"ttk::frame", p->inner});
  p->inner_item =
      std::stoll(t.call({p->canvas, "create", "window", 0, 0, "-window", p->inner, "-anchor", "nw"}));
  t.bind(p->inner, "<Configure>", [&t, p](tk::Event&) {
    t.call({p->canvas, "configure", "-scrollregion", t.call_obj({p->canvas, "bbox", "all"})});
  });
  t.bind(p->canvas, "<Configure>", [&t, p](tk::Event& e) {
    t.call({p->canvas, "itemconfigure", p->inner_item, "-width", e.width});
  });

  // The wheel scrolls the list wherever the pointer is in the picker: bound on the window's own tag,
  // which every widget inside it carries, so it goes with the window and touches no other binding.
  // X11 reports the wheel as buttons 4 and 5.
  auto scroll = [&t, p](int units) {
    if (units != 0) t.call({p->canvas, "yview", "scroll", units, "units"});
  };
  t.bind(win, "<MouseWheel>", [scroll](tk::Event& e) { scroll(wheel_units(e.delta)); });
  t.bind(win, "<Button-4>", [scroll](tk::Event&) { scroll(-1); });
  t.bind(win, "<Button-5>", [scroll](tk::Event&) { scroll(1); });

  auto close = [&t, p] {
    if (t.window_exists(p->win)) t.call({"destroy", p->win});
  };
  auto pick = [this, &t, p, close](const std::string& value) {
    t.call({"set", p->target, value});
    if (p->target_is_global) {
      _on_codec_change();
      _save_config();
    }
    if (p->on_pick) {
      try {
        p->on_pick(value);
      } catch (const std::exception&) {
        // The caller's refresh failing must not keep the window open.
      }
    }
    close();
  };
  // Every change of the text shows the list afresh (_show_codec_list).
  auto render = [this, p, pick = std::function<void(const std::string&)>(pick)](const std::string& query) {
    _show_codec_list(*p, pick, query);
  };
  p->search_var.trace_write([p, render] { render(p->search_var.get()); });
  t.bind(win, "<Escape>", [close](tk::Event&) { close(); });
  t.call({"wm", "protocol", win, "WM_DELETE_WINDOW", t.command(win, close)});
  render("");
  try {
    t.call({"focus", p->search->entry()});
  } catch (const std::exception&) {
    // The list works without the focus in the field.
  }

  _make_codec_picker_modal(win, p->search->entry());
}

// Every change of the text shows the list afresh. The widgets of an entry, a heading or a description
// are made the first time they are shown and packed again, in order, later: building a hundred
// drawn buttons on every keystroke would be too slow to follow typing.
void RaraViduzevApp::_show_codec_list(CodecPicker& p, const std::function<void(const std::string&)>& pick,
                                      const std::string& query) {
  tk::Interp& t = root;
  const std::vector<std::string> shown = t.call_list({"pack", "slaves", p.inner});
  if (!shown.empty()) {
    std::vector<tk::Obj> words = {"pack", "forget"};
    words.insert(words.end(), shown.begin(), shown.end());
    t.call(words);
  }
  const CodecSearchIndex hits = filter_codec_index(_codec_search_index(), search_terms(query));
  auto made = [&](const std::string& key, const std::function<std::string(const std::string&)>& make) {
    auto it = p.made.find(key);
    if (it == p.made.end()) it = p.made.emplace(key, make(p.inner + ".w" + std::to_string(++p.rows))).first;
    return it->second;
  };
  for (const CodecIndexGroup& g : hits) {
    const std::string head = made("g\x1f" + g.title, [&](const std::string& w) {
      std::string title = g.title;  // the group titles are ASCII
      for (char& c : title)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      t.call({"ttk::label", w, "-text", title, "-style", "Head.TLabel"});
      return w;
    });
    t.call({"pack", head, "-anchor", "w", "-padx", 8, "-pady", tk::Obj::list({12, 0})});
    if (!g.description.empty()) {
      const std::string d = made("d\x1f" + g.title, [&](const std::string& w) {
        t.call({"ttk::label", w, "-text", g.description, "-style", "Dim.TLabel", "-wraplength", px(480),
                "-justify", "left"});
        return w;
      });
      t.call({"pack", d, "-anchor", "w", "-padx", 8, "-pady", tk::Obj::list({0, 4})});
    }
    for (const CodecIndexEntry& e : g.entries) {
      const std::string label = "  " + _codec_display_name(e.value) + "  ";
      const std::string row =
          made("r\x1f" + g.title + "\x1f" + e.value + "\x1f" + label + "\x1f" + e.explanation,
               [&](const std::string& w) {
                 t.call({"ttk::frame", w});
                 auto b = std::make_shared<RoundButton>(
                     t, w + ".b",
                     RoundButtonOptions{.text = label,
                                        .command = [pick, v = e.value] { pick(v); },
                                        .bg = std::string(BG),
                                        .fill = std::string(CARD),
                                        .hover = std::string(CARD2),
                                        .fg = std::string(FG),
                                        .font = font(9, true),
                                        .padx = 10,
                                        .pady = 6,
                                        .radius = 9});
                 t.call({"pack", b->path(), "-side", "left"});
                 p.buttons.push_back(std::move(b));
                 if (!e.explanation.empty()) {
                   t.call({"ttk::label", w + ".x", "-text", e.explanation, "-style", "Dim.TLabel",
                           "-wraplength", px(500), "-justify", "left"});
                   t.call({"pack", w + ".x", "-side", "left", "-padx", tk::Obj::list({12, 0}), "-fill", "x",
                           "-expand", 1});
                 }
                 return w;
               });
      t.call({"pack", row, "-fill", "x", "-padx", 8, "-pady", 2});
    }
  }
  if (hits.empty()) {
    const std::string none = made("n", [&](const std::string& w) {
      t.call({"ttk::label", w, "-style", "Dim.TLabel"});
      return w;
    });
    t.call({none, "configure", "-text", "No codec found for \"" + query + "\"."});
    t.call({"pack", none, "-anchor", "w", "-padx", 12, "-pady", 20});
  }
}

// Modal. X11 refuses a grab (and Tk the focus) on a window that is not viewable yet, so both are
// asked for again once the window is mapped.
void RaraViduzevApp::_make_codec_picker_modal(const std::string& win, const std::string& entry) {
  tk::Interp& t = root;
  auto grab = [&t, win] {
    try {
      t.call({"grab", "set", win});
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const bool grabbed = grab();
  auto mapped = std::make_shared<bool>(false);
  t.bind(win, "<Map>", [&t, grab, win, entry, grabbed, mapped](tk::Event& e) {
    if (e.widget != win || *mapped) return;
    *mapped = true;
    if (!grabbed) grab();
    try {
      t.call({"focus", entry});
    } catch (const std::exception&) {
      // The list works without the focus in the field.
    }
  });
}

}  // namespace qorconvert
