// What the binding's sources share and nothing else sees.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "tk/tk.h"

namespace tk {

// Makes sure Tcl's process-wide state (encodings, allocator) is set up, once. Any thread.
void init_tcl_process();

// Once per process, before Tk opens a font: the face Tk falls back to for the full-width plus and
// minus is hinted by its own instructions rather than FreeType's auto-hinter (fallback_faces.cpp).
void hint_fallback_faces();

// From `watch_key_texts` until `unwatch_key_texts` with the same owner, the text of every key pressed on
// this thread's displays is in Tcl's form (see tk.h) before any of Tk's handlers or bindings sees it
// (key_text.cpp). UI thread.
void watch_key_texts(const void* owner);
void unwatch_key_texts(const void* owner);

// UTF-8 to a fresh Tcl string object (count zero), and Tcl's text back to UTF-8: see the note in tk.h.
Tcl_Obj* new_text_obj(std::string_view text);
// Where a text bound for Tcl comes from. Our own (FormOf::text): plain UTF-8, whose bytes that start no
// character become their escapes, so that they come back out as they went in (see tk.h). A key's, as
// Tk hands it on (FormOf::key): it may hold Tcl's own forms already (C0 80, surrogates), which stay,
// and a byte that starts no character (no byte of the user's stands behind it) becomes U+FFFD.
enum class FormOf { text, key };
// The text in the form Tcl keeps, or nothing when it already is in that form.
std::optional<std::string> tcl_form(std::string_view text, FormOf source = FormOf::text);
std::string text_of(Tcl_Obj* obj);
std::string text_of(const char* bytes, std::size_t size);

// The message and errorInfo of the error now in `interp`, as an exception (the result is reset).
Error error_from(Tcl_Interp* interp, int code = TCL_ERROR);

// Writes what the exception being handled says to standard error. Call only inside a catch block.
void report_current_exception(const char* where) noexcept;
// Runs `fn`, and reports any exception that leaves it.
template <class F>
void guarded(const char* where, F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    report_current_exception(where);
  }
}

// A command's callable with access to Tcl's return code.
using RawCommandFn = std::function<int(Tcl_Interp*, int objc, Tcl_Obj* const objv[])>;

struct Interp::Impl {
  struct Watch;
  struct Timer;
  struct Binding;

  Impl(Interp& owner, Tcl_Interp* interp) : owner(owner), interp(interp) {}
  ~Impl();

  std::string unique_name(const char* prefix) { return prefix + std::to_string(next_id++); }

  // Window ties: `fn` runs once when `window` is destroyed. Returns 0 when there is no such window.
  std::uint64_t tie(std::string_view window, Callback fn);
  void untie(const std::string& window, std::uint64_t id);
  Tk_Window find_window(std::string_view window);

  // Commands; the name is made here. With an owner window, the command goes when it does.
  std::string add_raw_command(std::string_view owner_window, RawCommandFn fn);

  TimerId add_timer(int ms, bool idle, Callback fn, std::string_view owner_window);
  void cancel_timer(std::uint64_t id);

  void drop_binding(std::uint64_t id, const std::string& destroyed_window);

  void run_destroy_cleanups(const std::string& path);

  Interp& owner;
  Tcl_Interp* interp;
  std::uint64_t next_id = 1;
  bool dying = false;
  bool root_alive = false;
  std::unordered_map<std::string, std::unique_ptr<Watch>> watches;
  std::vector<std::string> destroying;  // windows whose destroy handlers are running now
  std::vector<Callback> at_close;       // run once as the Interp dies
  std::unordered_map<std::uint64_t, std::unique_ptr<Timer>> timers;
  std::unordered_map<std::uint64_t, std::unique_ptr<Binding>> bindings;
  std::shared_ptr<Poster::Target> post_target;
};

// One Tk event handler per window that anything is tied to: Tk sends it DestroyNotify exactly once, as
// the window goes, whatever script bindings the window has.
struct Interp::Impl::Watch {
  Impl* impl;
  std::string path;
  Tk_Window window;
  std::map<std::uint64_t, Callback> cleanups;  // in the order they were tied
};

struct Interp::Impl::Timer {
  Impl* impl;
  std::uint64_t id;
  bool idle;
  Callback fn;
  Tcl_TimerToken token = nullptr;
  std::string owner;
  std::uint64_t tie = 0;
};

struct Interp::Impl::Binding {
  std::string tag;
  std::string sequence;
  std::string script;
  std::string command;
  std::vector<std::pair<std::string, std::uint64_t>> ties;  // owner, and the tag when it is a window
};

// The posting side: made and retired by the Interp. Defined in post.cpp.
std::shared_ptr<Poster::Target> open_post_target();
void close_post_target(const std::shared_ptr<Poster::Target>& target);

}  // namespace tk
