// Answers Tk's modal message boxes in tests: the box runs its own event loop, so a timer of the
// test's watches for it, reads its text and presses its first button.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace qorconvert::test {

// Runs `open`, which shows a tk_messageBox (parented to `parent`, "" for the main window), answers
// the box with "ok" or "yes" and returns its text ("" when no box came up).
inline std::string answer_message_box(tk::Interp& tk, const std::function<void()>& open,
                                      const std::string& parent = "") {
  std::string seen;
  const std::string box = parent + ".__tk__messagebox";
  std::function<void()> poll;
  poll = [&] {
    if (tk.window_exists(box)) {
      seen = tk.call({box + ".msg", "cget", "-text"});
      for (const char* b : {".ok", ".yes"})
        if (tk.window_exists(box + b)) tk.call({box + b, "invoke"});
      return;
    }
    tk.after(20, poll);
  };
  tk.after(20, poll);
  open();
  return seen;
}

// A message box that came up, as the user saw it: its icon as Tk names it ("info", "error",
// "warning", "question").
struct SeenBox {
  std::string title, text, icon;
};

// The icon of the message box `box`: the name of its image without Tk's "::tk::icons::", "" when
// it shows none.
inline std::string message_box_icon(tk::Interp& tk, const std::string& box) {
  if (!tk.window_exists(box + ".bitmap")) return "";
  std::string image = tk.call({box + ".bitmap", "cget", "-image"});
  if (image.starts_with("::tk::icons::")) image = image.substr(13);
  // Tk's own image of an information box is "information"; the box was asked for "info".
  return image == "information" ? "info" : image;
}

// Runs `open` and answers every message box of the main window it shows, in turn, with the given
// buttons ("ok" once they run out); gives the boxes in the order they came. A box still to come
// when `open` returns (none expected) is not waited for.
inline std::vector<SeenBox> answer_message_boxes(tk::Interp& tk, const std::vector<std::string>& answers,
                                                 const std::function<void()>& open) {
  struct State {
    std::vector<std::string> answers;
    std::vector<SeenBox> seen;
    bool active = true;
    std::function<void()> poll;
  };
  auto st = std::make_shared<State>();
  st->answers = answers;
  st->poll = [&tk, w = std::weak_ptr<State>(st)] {
    const auto st = w.lock();
    if (!st || !st->active) return;
    const std::string box = ".__tk__messagebox";
    if (tk.window_exists(box) && tk.call({"winfo", "viewable", box}) == "1") {
      st->seen.push_back({tk.call({"wm", "title", box}), tk.call({box + ".msg", "cget", "-text"}),
                          message_box_icon(tk, box)});
      const std::size_t i = st->seen.size() - 1;
      tk.call({box + "." + (i < st->answers.size() ? st->answers[i] : std::string("ok")), "invoke"});
    }
    tk.after(20, st->poll);
  };
  tk.after(20, st->poll);
  open();
  st->active = false;
  return st->seen;
}

}  // namespace qorconvert::test
