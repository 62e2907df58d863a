// The C++ binding of Tcl/Tk 8.6 that every tool's window code goes through.
//
// Threads: an `Interp` belongs to the thread that created it (its UI thread). Everything in this header
// except `Poster`, `post`, `split_list` and `merge_list` may be called only on that thread, and `Obj`
// values never cross threads (Tcl keeps object memory per thread). Workers reach the UI thread with
// `post` or through the tool's own queues.
//
// Words, never scripts: every call passes its words as a list of objects (`Interp::call`), so a text
// that comes from outside (a file name, an entry, JSON) is one literal word whatever it holds:
// "[exec rm -rf ~]", "{a} $b" and a lone "{" run nothing. `Interp::eval_constant` is for scripts written
// in our own source only.
//
// Where Tcl bends our C++ rules, and how this layer keeps them:
// - Reference counts: a `Tcl_Obj` is shared and counted. `Obj` holds one reference and gives it back
//   when it goes, so no raw `Tcl_Obj*` is ever owned by hand outside this layer.
// - Lifetimes owned by the interpreter: a Tcl command, a trace, a timer or a binding lives as long as
//   Tcl keeps it, not as long as a C++ scope. Each one made here is owned by the `Interp`, or tied to a
//   window (it goes when the window's <Destroy> arrives), or to a `Scope` (it goes with the scope);
//   the `Interp` cancels everything left when it dies, so no callback runs on a dead object.
// - Errors: Tcl reports errors by return code; this layer turns them into `tk::Error`. An exception that
//   leaves a callback (timer, trace, binding, posted item) is caught at the boundary and written to
//   standard error, and the event loop goes on, as Tk's background errors do. One that leaves a command
//   becomes that command's Tcl error: the caller of `call` gets it back as a `tk::Error`, and when the
//   event loop invoked it (a button's -command) it is a background error, also written to standard error.
// - UTF-8 only: every `std::string` in and out is UTF-8. Tcl 8.6 keeps NUL as C0 80 and a character
//   beyond U+FFFF as a surrogate pair (some of its string commands crash on four-byte UTF-8); this
//   layer converts both ways, so U+1F600 and NUL come back as they went in. Bytes that are not UTF-8
//   never reach Tcl as they are: each one (byte b) is the lone surrogate U+DC00 + b inside Tcl (as
//   Python's "surrogateescape" does; a window shows it as a missing glyph) and the byte b again on
//   the way out, so such a text, a file name say, also comes back unchanged. Any other lone surrogate
//   that Tcl makes comes out as U+FFFD. What a key types reaches Tk's bindings in the same form (an
//   emoji as its surrogates, as a paste gives it), through a handler each `Interp` puts before every
//   binding of its thread's windows (key_text.cpp): Tk would give the four bytes on, and its own
//   menus and dialogs lower-case a key.
// - Tk's main window: once "." is destroyed, Tk's commands and images are gone; this layer's calls
//   then throw `Error` rather than reach into what Tk freed.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Tcl's own types, declared here so that users of this header do not get Tcl's and Xlib's macros
// (Xlib defines None, Bool, Status...). Include <tcl.h> to use them with the raw C API.
struct Tcl_Interp;
struct Tcl_Obj;

namespace tk {

// A Tcl error: `what()` is Tcl's message (the interpreter result), `error_info()` its errorInfo trace.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string error_info = {});
  const std::string& error_info() const noexcept { return error_info_; }

 private:
  std::string error_info_;
};

// One counted reference to a Tcl object (null when default-made). Copying takes another reference,
// moving passes it on. Implicit from text and numbers, so a call's words can be written as a braced list.
class Obj {
 public:
  Obj() noexcept = default;
  Obj(const char* text);         // NOLINT: implicit on purpose
  Obj(const std::string& text);  // NOLINT
  Obj(std::string_view text);    // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Obj(T value)
      : Obj(from_wide(static_cast<long long>(value))) {}  // NOLINT
  template <std::floating_point T>
  Obj(T value) : Obj(from_double(static_cast<double>(value))) {}  // NOLINT

  // Takes a new reference to `obj` (which may have a count of zero, as fresh Tcl objects do).
  explicit Obj(Tcl_Obj* obj) noexcept;
  Obj(const Obj& other) noexcept;
  Obj(Obj&& other) noexcept;
  Obj& operator=(const Obj& other) noexcept;
  Obj& operator=(Obj&& other) noexcept;
  ~Obj();

  static Obj from_wide(long long value);
  static Obj from_double(double value);
  static Obj from_bool(bool value);  // "0" or "1", as Tk writes booleans
  // A Tcl list object of the given words (one word each, whatever they hold).
  static Obj list(std::span<const Obj> words);
  static Obj list(std::initializer_list<Obj> words);

  Tcl_Obj* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // The text, as UTF-8 ("" for a null object).
  std::string str() const;
  // The list elements (throws `Error` when the text is not a well-formed list).
  std::vector<Obj> elements() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// Splits a Tcl list into its elements, with Tcl's own rules; throws `Error` when malformed
// (an unmatched brace or quote). Any thread.
std::vector<std::string> split_list(std::string_view list);
// Joins texts into a well-formed Tcl list that `split_list` gives back unchanged. Any thread.
std::string merge_list(const std::vector<std::string>& elements);

// The fields of a Tk event that a binding sees (the %-fields of Tk's `bind`). A field that the event
// kind does not carry is 0 or "".
struct Event {
  std::string widget;          // %W: path of the window the event went to
  int x = 0, y = 0;            // %x %y: pointer, relative to the window
  int x_root = 0, y_root = 0;  // %X %Y: pointer, relative to the screen
  int delta = 0;               // %D: mouse-wheel delta
  int button = 0;              // %b: mouse button number
  int width = 0, height = 0;   // %w %h: new size (Configure, Expose)
  unsigned state = 0;          // %s: modifier state
  std::string keysym;          // %K: key symbol name
  std::string text;            // %A: the character typed, UTF-8
  // Set by the callback to end the binding chain here (Tk's "break").
  bool stop = false;
};

using Callback = std::function<void()>;
using EventCallback = std::function<void(Event&)>;
// A command's callable: the argument words after the command name, and the command's result.
using CommandFn = std::function<std::string(const std::vector<std::string>& args)>;

// Handles to things that can be cancelled early. A default-made handle (value 0) refers to nothing,
// and cancelling it, or cancelling twice, or after the thing ran or went with its window, does nothing.
struct TimerId {
  std::uint64_t value = 0;
  explicit operator bool() const noexcept { return value != 0; }
  friend bool operator==(TimerId, TimerId) = default;
};
struct BindingId {
  std::uint64_t value = 0;
  explicit operator bool() const noexcept { return value != 0; }
  friend bool operator==(BindingId, BindingId) = default;
};

enum class BindMode {
  add,      // after the tag's existing scripts for that sequence (Tk's "+")
  replace,  // instead of them
};

struct InterpOptions {
  // False: Tcl only, for display-less use (no windows, photos, bindings or main loop).
  bool with_tk = true;
  // The application's window class, also its name (Tk's -name); empty keeps Tk's default ("Tk").
  std::string class_name;

  // Options for an interpreter without Tk.
  static InterpOptions tcl_only() {
    InterpOptions o;
    o.with_tk = false;
    return o;
  }
};

// A thread-safe handle for posting to one interpreter's UI thread; cheap to copy, may outlive it.
class Poster {
 public:
  Poster() = default;
  // Queues `fn` to run on the interpreter's thread, from its event loop, and wakes that thread. Items
  // run once each, in the order they were posted from each posting thread. Returns false, dropping
  // `fn`, when the interpreter is gone (or the handle is empty); items still queued when it goes are
  // dropped unrun. Any thread.
  bool post(Callback fn) const;
  // Whether the interpreter still lives (it may die right after this returns). Any thread.
  bool alive() const;

  struct Target;  // the binding's own

 private:
  friend class Interp;
  friend bool post(Callback fn);
  explicit Poster(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  std::shared_ptr<Target> target_;
};

// Posts to the process's main UI interpreter: the oldest `Interp` still alive. Returns false, dropping
// `fn`, when there is none. Any thread.
bool post(Callback fn);

// The owner of one Tcl interpreter (and, unless told otherwise, Tk in it) on the thread that makes it.
// It owns every command, timer, binding and trace made through it, and cancels what is left when it
// dies; it destroys its windows first, so tied cleanups run then. Neither copyable nor movable, because
// Tcl holds its address. `Var`, `Photo` and `Scope` objects made on it must go before it does.
class Interp {
 public:
  // Throws `Error` when Tcl or Tk cannot start (no display, for instance).
  explicit Interp(InterpOptions options = {});
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const noexcept { return interp_; }
  bool has_tk() const noexcept { return has_tk_; }
  std::thread::id thread_id() const noexcept { return thread_id_; }

  // Runs one command whose words are given as they are (no substitution of any kind) and returns its
  // result; throws `Error` on a Tcl error. E.g. call({"label", ".l", "-text", text}).
  std::string call(std::initializer_list<Obj> words);
  std::string call(std::span<const Obj> words);
  Obj call_obj(std::initializer_list<Obj> words);
  Obj call_obj(std::span<const Obj> words);
  // Runs the command and splits its result as a list (e.g. "winfo children .").
  std::vector<std::string> call_list(std::initializer_list<Obj> words);
  std::vector<std::string> call_list(std::span<const Obj> words);
  // Evaluates a script written in our own source. Never pass text built from data.
  std::string eval_constant(const char* script);

  // Makes a Tcl command with a unique name that runs `fn`, and returns the name. `fn` may take the
  // argument words (const std::vector<std::string>&) or nothing, and may return a text or nothing.
  // The Interp owns the command; `delete_command` removes it sooner.
  template <class F>
  std::string command(F&& fn) {
    return add_command({}, to_command_fn(std::forward<F>(fn)));
  }
  // The same, but the command is deleted when `owner_window` is destroyed. Throws `Error` when no
  // such window exists.
  template <class F>
  std::string command(std::string_view owner_window, F&& fn) {
    return add_command(owner_window, to_command_fn(std::forward<F>(fn)));
  }
  void delete_command(std::string_view name);

  // Runs `fn` once after `ms` milliseconds (a Tcl timer, as `after` makes). With `owner_window`, the
  // timer is cancelled when that window is destroyed, and one asked for a window that does not exist
  // is dropped (the returned handle is empty).
  TimerId after(int ms, Callback fn, std::string_view owner_window = {});
  // Runs `fn` once when the event loop is next idle (as `after idle`).
  TimerId after_idle(Callback fn, std::string_view owner_window = {});
  void cancel(TimerId timer);

  // Binds `fn` to `sequence` (e.g. "<Button-1>") on a binding tag: a window path, a class ("Entry")
  // or "all". The binding goes when `owner_window` is destroyed; an empty owner means the tag itself
  // when it is a window path, and the Interp otherwise (use `unbind` or a `Scope` to end it sooner,
  // as an application-wide binding must when its tool closes). Throws `Error` on a bad sequence or
  // a missing window.
  BindingId bind(std::string_view tag, std::string_view sequence, EventCallback fn,
                 BindMode mode = BindMode::add, std::string_view owner_window = {});
  // Removes the binding's own script from its tag (others' scripts for the sequence stay).
  void unbind(BindingId binding);

  // Runs `fn` when `window` is destroyed (before the Interp dies at the latest). Returns false, and
  // keeps nothing, when no such window exists.
  bool on_destroy(std::string_view window, Callback fn);
  bool window_exists(std::string_view window);
  // Keeps the font `font` (any form Tk reads, e.g. {"Segoe UI" 9 bold}) loaded until `window` (by
  // default the main window) goes. Tk unloads a font as soon as nothing uses it, so measuring one that
  // no widget shows yet loads it anew each time, and loading costs a font search; so does each widget
  // made with a font other than its class's default, which loads that default first. Throws `Error`
  // for a font Tk cannot read or a window that does not exist.
  void hold_font(const Obj& font, std::string_view window = ".");
  // Runs `fn` once as this Interp dies: after its windows are destroyed (and their `on_destroy`
  // callbacks ran), while the interpreter and everything made through it still work. For what an
  // idle callback would have freed, had the event loop run once more.
  void at_close(Callback fn);

  // A handle that other threads may use to post to this interpreter's thread.
  Poster poster() const;

  // Runs the event loop until the root window "." is destroyed.
  void main_loop();
  // Handles every pending event, idle calls included, without waiting (Tk's `update`).
  void update();
  // Handles only pending idle calls, such as redraws and geometry (Tk's `update idletasks`).
  void update_idletasks();
  // Waits until the display has handled every request sent to it so far. The events that made
  // (exposures of windows just mapped, say) are then queued here, and the event loop handles them
  // all before its next idle moment.
  void sync_display();
  // Maps `window` (a widget of this interpreter, not a toplevel) as its geometry manager would: it
  // shows once every window above it is mapped. Nothing for a window that does not exist.
  void map_window(std::string_view window);
  // Runs the event loop until `done()` holds (checked before each event) or `timeout` passes; returns
  // whether `done()` held. For tests and for waiting on something the loop brings about.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  struct Impl;

 private:
  template <class F>
  static CommandFn to_command_fn(F&& fn) {
    using Fn = std::decay_t<F>;
    using Args = const std::vector<std::string>&;
    if constexpr (std::is_invocable_v<Fn&, Args>) {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&, Args>>) {
        return [f = Fn(std::forward<F>(fn))](Args args) mutable -> std::string {
          f(args);
          return {};
        };
      } else {
        return
            [f = Fn(std::forward<F>(fn))](Args args) mutable -> std::string { return std::string(f(args)); };
      }
    } else {
      static_assert(std::is_invocable_v<Fn&>, "a command takes the argument words or nothing");
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
        return [f = Fn(std::forward<F>(fn))](Args) mutable -> std::string {
          f();
          return {};
        };
      } else {
        return [f = Fn(std::forward<F>(fn))](Args) mutable -> std::string { return std::string(f()); };
      }
    }
  }
  std::string add_command(std::string_view owner_window, CommandFn fn);

  Tcl_Interp* interp_ = nullptr;
  bool has_tk_ = false;
  std::thread::id thread_id_;

  std::unique_ptr<Impl> impl_;
  friend class Var;
  friend class Scope;
  friend Impl& impl_of(Interp& interp) noexcept { return *interp.impl_; }
};

// A global Tcl variable with a unique name: the value behind an entry's -textvariable or a
// checkbutton's -variable. Write traces call C++ on every write, from code or from a widget. The
// variable and its traces go when the Var does. UI thread only; must go before its Interp.
class Var {
 public:
  explicit Var(Interp& interp, std::string_view initial = {});
  ~Var();
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  // The global name, to hand to a widget option (e.g. {"-textvariable", var.name()}).
  const std::string& name() const noexcept { return name_; }

  std::string get() const;
  // Reads any Tcl boolean ("1", "0", "true", "no", "on"...); throws `Error` on other text.
  bool get_bool() const;
  // Reads an integer, or a real number cut toward zero; throws `Error` on other text.
  long long get_int() const;
  double get_double() const;
  // The same, with `fallback` where the text does not read.
  bool get_bool_or(bool fallback) const;
  long long get_int_or(long long fallback) const;
  double get_double_or(double fallback) const;

  void set(std::string_view value);
  void set(const char* value) { set(std::string_view(value)); }
  void set(const std::string& value) { set(std::string_view(value)); }
  void set_bool(bool value);  // writes "0" or "1"
  void set_int(long long value);
  void set_double(double value);

  // Calls `fn` after every write (the new value is `get()`). Returns an id for `untrace`.
  // A write made inside `fn` does not call the traces again (Tcl's rule).
  std::uint64_t trace_write(Callback fn);
  void untrace(std::uint64_t id);

  struct Trace;

 private:
  Interp& interp_;
  std::string name_;
  std::unique_ptr<Trace> trace_;
};

// An RGBA pixel buffer: 4 bytes a pixel (red, green, blue, alpha), rows `stride` bytes apart.
struct RgbaView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // 0 means width * 4
};
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows packed
};

// A Tk photo image with a unique name, deleted when this goes. UI thread only; needs Tk.
class Photo {
 public:
  explicit Photo(Interp& interp, int width = 0, int height = 0);
  ~Photo();
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;

  // The image name, to hand to a widget option (e.g. {"-image", photo.name()}).
  const std::string& name() const noexcept { return name_; }
  // Replaces the whole image with `pixels` (the photo takes their size).
  void put(const RgbaView& pixels);
  RgbaImage read() const;

 private:
  Interp& interp_;
  std::string name_;
};

// An opaque image whose pixels the display server keeps, with a unique name, deleted when this goes:
// for a large picture that is written once and shown, which a photo would hold twice over (its pixels
// and a working array for every window showing it). The alpha of the pixels put is ignored. It shows
// in windows of the main window's screen and depth. UI thread only; needs Tk.
class ServerImage {
 public:
  explicit ServerImage(Interp& interp);
  ~ServerImage();
  ServerImage(const ServerImage&) = delete;
  ServerImage& operator=(const ServerImage&) = delete;

  const std::string& name() const noexcept { return name_; }
  // Gives the image the size width x height; its pixels are undefined until put (kept when the size
  // stays the same).
  void resize(int width, int height);
  // Writes `pixels` with their top left corner at (x, y); they must lie within the image.
  void put(const RgbaView& pixels, int x, int y);
  int width() const;
  int height() const;

 private:
  Interp& interp_;
  std::string name_;
};

// Puts RGBA pixels into the photo image `photo` at (x, y), growing it as needed; throws `Error` when
// there is no such photo.
void put_photo(Interp& interp, std::string_view photo, const RgbaView& pixels, int x = 0, int y = 0);
// Reads back the whole photo image `photo`.
RgbaImage read_photo(Interp& interp, std::string_view photo);

// The window's resolution in pixels per inch, as Tk reports it (`winfo fpixels <window> 1i`).
double window_dpi(Interp& interp, std::string_view window = ".");
// Sets the window's icon from photo images (largest first is best); with `for_new_windows`, also
// for toplevels made later (`wm iconphoto -default`).
void set_window_icon(Interp& interp, std::string_view window, const std::vector<std::string>& photos,
                     bool for_new_windows = false);

// Things that belong to one C++ object (a window class, a dialog): whatever is handed to a Scope is
// cancelled when the Scope goes, so nothing runs on a dead object. UI thread only; must go before
// its Interp.
class Scope {
 public:
  explicit Scope(Interp& interp) : interp_(interp) {}
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  TimerId add(TimerId timer);
  BindingId add(BindingId binding);
  // Takes a command name (from `Interp::command`) and returns it.
  std::string add_command(std::string name);
  // Runs `cleanup` when the Scope goes.
  void add(Callback cleanup);

 private:
  Interp& interp_;
  std::vector<Callback> cleanups_;
};

}  // namespace tk
