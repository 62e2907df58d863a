// Objects that belong to a Tk window: a tool's application object lives as long as its window.
//
// UI thread only. The registry holds each object; when its window is destroyed (by the tool's own
// close or together with a parent, e.g. the converter's window closing first) the object leaves the
// registry at once and is freed once the event loop is idle, so that no method of it is still running
// when it goes; when the interpreter itself is going, so that the idle call never runs, it is freed as
// the interpreter closes.
#pragma once

#include <exception>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/paths.h"
#include "tk/tk.h"

namespace ui {

template <class T>
class WindowOwned {
 public:
  // `on_destroyed` runs when the window goes (before the object is freed); `release` frees it
  // (default: delete).
  void adopt(tk::Interp& interp, const std::string& win, std::unique_ptr<T> obj,
             std::function<void(T*)> on_destroyed = {}, std::function<void(T*)> release = {}) {
    Key key{&interp, win};
    objects_[key] = std::move(obj);
    interp.on_destroy(win, [this, &interp, key, on_destroyed, release] {
      auto it = objects_.find(key);
      if (it == objects_.end()) return;
      T* gone = it->second.release();
      objects_.erase(it);
      if (on_destroyed) on_destroyed(gone);
      // Freed by whichever comes first: the idle moment or the interpreter's close.
      auto pending = std::make_shared<T*>(gone);
      auto free_once = [pending, release] {
        T* obj = std::exchange(*pending, nullptr);
        if (obj == nullptr) return;
        if (release)
          release(obj);
        else
          delete obj;
      };
      interp.after_idle(free_once);
      interp.at_close(free_once);
    });
  }

  // The object of that window, or nullptr.
  T* find(const tk::Interp& interp, std::string_view win) const {
    auto it = objects_.find(Key{&interp, std::string(win)});
    return it == objects_.end() ? nullptr : it->second.get();
  }

  // Frees every object of one interpreter now, while it still lives (after its event loop ended).
  void forget(const tk::Interp& interp) {
    for (auto it = objects_.begin(); it != objects_.end();)
      it = it->first.first == &interp ? objects_.erase(it) : std::next(it);
  }

 private:
  using Key = std::pair<const tk::Interp*, std::string>;
  std::map<Key, std::unique_ptr<T>> objects_;
};

// The stand-alone entry of a tool: a Tk root of its own with the tool's window class, the tool's window
// opened in it by `open`, the event loop until the root goes, then the tool's window objects freed while
// the interpreter still lives. A failure is written to standard error under `tool_name`; returns the
// process status.
template <class T>
int run_standalone(const char* class_name, const char* tool_name, WindowOwned<T>& owned,
                   const std::function<void(tk::Interp&)>& open) {
  try {
    platform::remove_retired_cache_files();
    tk::InterpOptions options;
    options.class_name = class_name;
    tk::Interp interp(options);
    open(interp);
    interp.main_loop();
    owned.forget(interp);
    interp.update();
  } catch (const std::exception& e) {
    std::cerr << tool_name << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ui
