// The interpreter owner: calls, commands, window ties, timers, bindings and the event loop.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tk/internal.h"

namespace tk {

namespace {

// An interpreter belongs to the thread that created it, whose id the constructor records. A call
// from elsewhere throws std::logic_error before Tcl is touched, instead of corrupting Tcl's
// per-thread state.
void require_thread(const Interp& interp) {
  if (std::this_thread::get_id() != interp.thread_id()) {
    throw std::logic_error("tk::Interp used from a thread other than its own");
  }
}

// The fields a binding's script asks Tk for, in the order Event takes them.
constexpr const char* kEventFields = " %W %x %y %X %Y %D %b %w %h %s %K %A";

int lenient_int(Tcl_Obj* obj) {
  // Tk gives "??" for a field the event kind does not carry.
  const char* s = Tcl_GetString(obj);
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  return end == s ? 0 : static_cast<int>(v);
}

}  // namespace

// --- Window ties ------------------------------------------------------------------------------------

namespace {

// StructureNotifyMask also delivers moves, resizes and mappings, so anything but the window's
// destruction is ignored here.
void watch_proc(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* watch = static_cast<Interp::Impl::Watch*>(data);
  watch->impl->run_destroy_cleanups(watch->path);
}

}  // namespace

// Answers null for a path without a leading dot, for an interpreter without Tk and for a window
// that does not exist. A failed lookup leaves its message in the interpreter's result, so the
// result is reset: asking about a window is not an error.
Tk_Window Interp::Impl::find_window(std::string_view window) {
  if (!owner.has_tk() || window.empty() || window.front() != '.') return nullptr;
  Tk_Window main = Tk_MainWindow(interp);
  if (main == nullptr) {
    Tcl_ResetResult(interp);
    return nullptr;
  }
  Tk_Window found = Tk_NameToWindow(interp, std::string(window).c_str(), main);
  if (found == nullptr) Tcl_ResetResult(interp);
  return found;
}

// Ties share one watch per window: the first tie to ".f" creates the event handler, and a second
// only adds a cleanup to it. Ids come from next_id, which starts at 1, so 0 is free to mean that
// there is no window to tie to.
std::uint64_t Interp::Impl::tie(std::string_view window, Callback fn) {
  std::string path(window);
  // A window whose destroy handlers run is gone for what would tie to it now.
  if (std::find(destroying.begin(), destroying.end(), path) != destroying.end()) return 0;
  auto it = watches.find(path);
  if (it == watches.end()) {
    Tk_Window win = find_window(path);
    if (win == nullptr) return 0;
    auto watch = std::make_unique<Watch>(Watch{this, path, win, {}});
    // Tk keeps this raw pointer. Moving the unique_ptr into the table leaves the Watch at the same
    // address, so the pointer stays good.
    Tk_CreateEventHandler(win, StructureNotifyMask, watch_proc, watch.get());
    it = watches.emplace(path, std::move(watch)).first;
  }
  std::uint64_t id = next_id++;
  it->second->cleanups.emplace(id, std::move(fn));
  return id;
}

// Unknown windows and ids are passed over, so a cleanup may untie itself while its window goes.
// The Watch stays even when its last cleanup is erased, because Tk's event handler still points at
// it.
void Interp::Impl::untie(const std::string& window, std::uint64_t id) {
  auto it = watches.find(window);
  if (it != watches.end()) it->second->cleanups.erase(id);
}

// Runs a window's cleanups in the order of their ids, which is the order they were tied. A second
// call for the same path finds no watch and does nothing.
void Interp::Impl::run_destroy_cleanups(const std::string& path) {
  auto it = watches.find(path);
  if (it == watches.end()) return;
  // Out of the table first, so that what the cleanups do (untie, tie anew) finds a consistent state.
  std::unique_ptr<Watch> watch = std::move(it->second);
  watches.erase(it);
  // While the path is on this list, tie() refuses the window. A cleanup could otherwise start a
  // new watch on a window that Tk is taking down. It works as a stack because a cleanup may
  // destroy another window, which nests a second run inside this one.
  destroying.push_back(path);
  // Each cleanup is guarded on its own, so one that throws is reported and the rest still run.
  for (auto& [id, fn] : watch->cleanups)
    guarded("a window's destroy handler", fn);
  destroying.pop_back();
}

// --- Commands ---------------------------------------------------------------------------------------

namespace {

// The client data of a Tcl command. Tcl holds the only owning pointer once the command is created,
// and command_deleted frees it.
struct CommandRec {
  Interp::Impl* impl;
  std::string name;
  std::shared_ptr<RawCommandFn> fn;
  std::string owner;
  std::uint64_t tie = 0;
};

int command_proc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // A copy, so that the callable outlives its own command being deleted while it runs.
  std::shared_ptr<RawCommandFn> fn = static_cast<CommandRec*>(data)->fn;
  return (*fn)(interp, objc, objv);
}

// Tcl calls this however the command goes: by name, through its window's tie, or with the
// interpreter. The tie is undone here because its cleanup holds the command's token, which is no
// use once the command is deleted.
void command_deleted(ClientData data) {
  auto* rec = static_cast<CommandRec*>(data);
  if (rec->tie != 0) rec->impl->untie(rec->owner, rec->tie);
  delete rec;
}

int set_error(Tcl_Interp* interp, const std::string& message) {
  Tcl_SetObjResult(interp, new_text_obj(message));
  return TCL_ERROR;
}

}  // namespace

// Makes a command with a generated name, "qor_cmd" followed by the next id, such as "qor_cmd7",
// and returns that name. Without an owner window the command lasts until it is deleted by name or
// the interpreter goes.
std::string Interp::Impl::add_raw_command(std::string_view owner_window, RawCommandFn fn) {
  auto rec = std::make_unique<CommandRec>();
  rec->impl = this;
  rec->name = unique_name("qor_cmd");
  rec->fn = std::make_shared<RawCommandFn>(std::move(fn));
  if (!owner_window.empty()) {
    rec->owner = std::string(owner_window);
    // The tie is made first, so a missing window fails before anything exists.
    rec->tie = tie(owner_window, [] {});
    if (rec->tie == 0) throw Error("bad window path name \"" + std::string(owner_window) + "\"");
  }
  std::string name = rec->name;
  // Ownership passes to Tcl here; from now on the record is freed by command_deleted and not by
  // this function.
  CommandRec* raw = rec.release();
  Tcl_Command token = Tcl_CreateObjCommand(interp, name.c_str(), command_proc, raw, command_deleted);
  if (raw->tie != 0) {
    // Now that the token exists, the tie deletes the command.
    auto& slot = watches.at(raw->owner)->cleanups.at(raw->tie);
    slot = [this, token] {
      // Deleting runs command_deleted, whose untie finds the watch already gone.
      Tcl_DeleteCommandFromToken(interp, token);
    };
  }
  return name;
}

// Wraps a callable that takes and returns text. An exception must not travel through Tcl's C
// frames, so each is caught in the wrapper and becomes an ordinary Tcl error with the exception's
// message.
std::string Interp::add_command(std::string_view owner_window, CommandFn fn) {
  require_thread(*this);
  auto shared = std::make_shared<CommandFn>(std::move(fn));
  return impl_->add_raw_command(owner_window, [shared](Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    try {
      std::vector<std::string> args;
      // objv[0] is the command's own name, so three words give two arguments.
      args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
      for (int i = 1; i < objc; ++i)
        args.push_back(text_of(objv[i]));
      std::string result = (*shared)(args);
      // The result is set after the callable returns, because the callable may run Tcl commands of
      // its own that overwrite it.
      Tcl_SetObjResult(interp, new_text_obj(result));
      return TCL_OK;
    } catch (const std::exception& e) {
      return set_error(interp, e.what());
    } catch (...) {
      return set_error(interp, "unknown C++ exception");
    }
  });
}

void Interp::delete_command(std::string_view name) {
  require_thread(*this);
  Tcl_DeleteCommand(interp_, std::string(name).c_str());
}

// --- Timers -----------------------------------------------------------------------------------------

namespace {

// Runs a timer or idle call that has come due. It leaves the table and its window tie is undone
// before the callback runs, so a callback that cancels its own id finds nothing to cancel. `own`
// keeps the callable alive until it returns.
void timer_proc(ClientData data) {
  auto* timer = static_cast<Interp::Impl::Timer*>(data);
  Interp::Impl* impl = timer->impl;
  auto it = impl->timers.find(timer->id);
  if (it == impl->timers.end()) return;
  std::unique_ptr<Interp::Impl::Timer> own = std::move(it->second);
  impl->timers.erase(it);
  if (own->tie != 0) impl->untie(own->owner, own->tie);
  guarded("a timer callback", own->fn);
}

}  // namespace

// Registers a one-shot call, either after `ms` milliseconds or, with `idle`, at the next idle
// moment, when `ms` is not used. The tie comes before Tcl hears of the timer, so a missing window
// leaves nothing to undo.
TimerId Interp::Impl::add_timer(int ms, bool idle, Callback fn, std::string_view owner_window) {
  auto timer = std::make_unique<Timer>(Timer{this, next_id++, idle, std::move(fn), nullptr, {}, 0});
  std::uint64_t id = timer->id;
  if (!owner_window.empty()) {
    timer->owner = std::string(owner_window);
    // The cleanup captures the id and not the pointer, so if the timer has already run,
    // cancel_timer simply finds no entry.
    timer->tie = tie(owner_window, [this, id] { cancel_timer(id); });
    if (timer->tie == 0) return {};  // the window is gone: the call is dropped
  }
  if (idle) {
    Tcl_DoWhenIdle(timer_proc, timer.get());
  } else {
    // A negative delay counts as zero: -5 runs the callback on the next pass of the event loop.
    timer->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc, timer.get());
  }
  timers.emplace(id, std::move(timer));
  return TimerId{id};
}

// Cancelling an id that has run, was cancelled before or never existed does nothing. The Timer
// must outlive the call that withdraws it, since Tcl knows it by its address.
void Interp::Impl::cancel_timer(std::uint64_t id) {
  auto it = timers.find(id);
  if (it == timers.end()) return;
  std::unique_ptr<Timer> timer = std::move(it->second);
  timers.erase(it);
  if (timer->idle) {
    // Tcl finds idle calls by procedure and data together. The data is this timer's own address,
    // so no other idle call is withdrawn.
    Tcl_CancelIdleCall(timer_proc, timer.get());
  } else {
    Tcl_DeleteTimerHandler(timer->token);
  }
  if (timer->tie != 0) untie(timer->owner, timer->tie);
}

TimerId Interp::after(int ms, Callback fn, std::string_view owner_window) {
  require_thread(*this);
  return impl_->add_timer(ms, false, std::move(fn), owner_window);
}

// Kept until the Interp is destroyed. The callbacks then run in the order they were added, after
// the windows are gone but before the interpreter is.
void Interp::at_close(Callback fn) {
  require_thread(*this);
  impl_->at_close.push_back(std::move(fn));
}

TimerId Interp::after_idle(Callback fn, std::string_view owner_window) {
  require_thread(*this);
  return impl_->add_timer(0, true, std::move(fn), owner_window);
}

// An empty id, as returned when the owner window was already gone, is accepted and ignored.
void Interp::cancel(TimerId timer) {
  require_thread(*this);
  if (timer) impl_->cancel_timer(timer.value);
}

// --- Bindings ---------------------------------------------------------------------------------------

BindingId Interp::bind(std::string_view tag, std::string_view sequence, EventCallback fn, BindMode mode,
                       std::string_view owner_window) {
  // The steps run in an order that can be undone: window ties first, then the command, then Tk's
  // own bind. Only a binding that passed all three enters the table.
  require_thread(*this);
  if (!has_tk_) throw Error("bindings need Tk");
  Impl& impl = *impl_;
  std::uint64_t id = impl.next_id++;
  auto binding = std::make_unique<Impl::Binding>();
  binding->tag = std::string(tag);
  binding->sequence = std::string(sequence);

  std::vector<std::string> tie_to;
  bool tag_is_window = !tag.empty() && tag.front() == '.';
  // An explicit owner wins, and otherwise a window tag owns itself. Tag ".f.b" alone ties to
  // ".f.b"; tag ".f.b" with owner ".dlg" ties to both; tag "Button" with owner ".dlg" ties to
  // ".dlg" only; tag "all" with no owner ties to nothing and lasts until unbind or the end of the
  // Interp.
  std::string owner =
      owner_window.empty() ? (tag_is_window ? std::string(tag) : std::string()) : std::string(owner_window);
  if (!owner.empty()) tie_to.push_back(owner);
  if (tag_is_window && owner != tag) tie_to.emplace_back(tag);
  for (const std::string& window : tie_to) {
    std::string destroyed = window;
    // The cleanup is told which window went, so that drop_binding unties only the others.
    std::uint64_t tie = impl.tie(window, [&impl, id, destroyed] { impl.drop_binding(id, destroyed); });
    if (tie == 0) {
      // The second window may be missing after the first was tied, so the ties made so far are
      // taken back before throwing.
      for (auto& [w, t] : binding->ties)
        impl.untie(w, t);
      throw Error("bad window path name \"" + window + "\"");
    }
    binding->ties.emplace_back(window, tie);
  }

  auto shared = std::make_shared<EventCallback>(std::move(fn));
  // The command has no owner window of its own; drop_binding deletes it along with the rest of the
  // binding.
  binding->command = impl.add_raw_command({}, [shared](Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    Event ev;
    // The command name and the twelve fields of kEventFields make 13 words. With fewer, the
    // callback gets a default Event. Adding a field means changing the list, these indexes and
    // this count together.
    if (objc >= 13) {
      ev.widget = text_of(objv[1]);
      ev.x = lenient_int(objv[2]);
      ev.y = lenient_int(objv[3]);
      ev.x_root = lenient_int(objv[4]);
      ev.y_root = lenient_int(objv[5]);
      ev.delta = lenient_int(objv[6]);
      ev.button = lenient_int(objv[7]);
      ev.width = lenient_int(objv[8]);
      ev.height = lenient_int(objv[9]);
      ev.state = static_cast<unsigned>(lenient_int(objv[10]));
      ev.keysym = text_of(objv[11]);
      if (ev.keysym == "??") ev.keysym.clear();
      ev.text = text_of(objv[12]);
      if (ev.text == "??") ev.text.clear();
    }
    guarded("an event binding", [&] { (*shared)(ev); });
    // TCL_BREAK tells Tk to skip the bindings of the remaining tags for this event. A callback
    // that throws is reported, and whatever it had set in ev.stop before that still counts.
    return ev.stop ? TCL_BREAK : TCL_OK;
  });
  // The script holds our own command name and Tk's %-fields, which Tk substitutes as quoted words.
  binding->script = binding->command + kEventFields;
  try {
    // A leading "+" makes Tk append the script to what the tag already has for the sequence;
    // without it the script replaces that.
    call({"bind", binding->tag, binding->sequence, (mode == BindMode::add ? "+" : "") + binding->script});
  } catch (...) {
    // Tk rejects a malformed sequence, for example. The ties and the command already exist by then
    // and would outlive the failed bind, so they go before the error is passed on.
    for (auto& [w, t] : binding->ties)
      impl.untie(w, t);
    Tcl_DeleteCommand(interp_, binding->command.c_str());
    throw;
  }
  impl.bindings.emplace(id, std::move(binding));
  return BindingId{id};
}

// Removes a binding once, whichever of its windows goes first; a later call for the same id finds
// no entry. `destroyed_window` is empty when no window's end is the cause.
void Interp::Impl::drop_binding(std::uint64_t id, const std::string& destroyed_window) {
  auto it = bindings.find(id);
  if (it == bindings.end()) return;
  std::unique_ptr<Binding> binding = std::move(it->second);
  bindings.erase(it);
  for (auto& [window, tie] : binding->ties) {
    if (window != destroyed_window) untie(window, tie);
  }
  // A destroyed window's own bindings go with it; a class's or another window's keep the others' scripts.
  if (!dying && binding->tag != destroyed_window) {
    try {
      // Tk keeps scripts added with "+" as lines of one text, so the whole text is read, our line
      // is left out, and the rest is written back. "ours\nputs hi" becomes "puts hi"; if nothing
      // else was there, the empty script removes the binding from the tag.
      std::string current = owner.call({"bind", binding->tag, binding->sequence});
      std::string kept;
      std::size_t start = 0;
      // The last line has no newline, so `end` becomes the size and `start` one more, which ends
      // the loop. For "a\nb", size 3, `start` goes 0, 2, 4.
      while (start <= current.size()) {
        std::size_t end = current.find('\n', start);
        if (end == std::string::npos) end = current.size();
        std::string line = current.substr(start, end - start);
        if (line != binding->script && !line.empty()) {
          if (!kept.empty()) kept += '\n';
          kept += line;
        }
        start = end + 1;
      }
      owner.call({"bind", binding->tag, binding->sequence, kept});
    } catch (...) {
      // The tag has no such binding any more: nothing to remove.
    }
  }
  // The command goes after the script that names it, so no event in between calls a command that
  // is missing.
  Tcl_DeleteCommand(interp, binding->command.c_str());
}

// The empty window name matches none of the ties, so all of them are undone and the script is
// taken off the tag.
void Interp::unbind(BindingId binding) {
  require_thread(*this);
  if (binding) impl_->drop_binding(binding.value, {});
}

// False means that `fn` was not kept and will not run: the window does not exist or is already
// running its destroy handlers.
bool Interp::on_destroy(std::string_view window, Callback fn) {
  require_thread(*this);
  return impl_->tie(window, std::move(fn)) != 0;
}

// Keeps one more reference on the font in Tk's cache, so that it is not closed and reopened as
// widgets come and go. The window is looked up before the font is allocated, so a wrong name costs
// nothing.
void Interp::hold_font(const Obj& font, std::string_view window) {
  require_thread(*this);
  if (!has_tk_ || !impl_->root_alive) throw Error("no main window to hold a font for");
  if (impl_->find_window(window) == nullptr) throw Error("no window \"" + std::string(window) + "\"");
  Tk_Window main = Tk_MainWindow(interp_);
  Tk_Font held = Tk_AllocFontFromObj(interp_, main, font.get());
  if (held == nullptr) throw error_from(interp_);
  // Given back with the window, while its display is still open.
  impl_->tie(window, [held] { Tk_FreeFont(held); });
}

bool Interp::window_exists(std::string_view window) {
  require_thread(*this);
  return impl_->find_window(window) != nullptr;
}

// --- Calls ------------------------------------------------------------------------------------------

std::string Interp::call(std::initializer_list<Obj> words) {
  return call(std::span<const Obj>(words.begin(), words.size()));
}

Obj Interp::call_obj(std::initializer_list<Obj> words) {
  return call_obj(std::span<const Obj>(words.begin(), words.size()));
}

std::vector<std::string> Interp::call_list(std::initializer_list<Obj> words) {
  return call_list(std::span<const Obj>(words.begin(), words.size()));
}

namespace {

// Runs one command from ready-made words. Tcl does not parse them again, so spaces, brackets and
// dollar signs in a word stay plain text. Up to 16 words use an array on the stack, and 17 or more
// a vector. A Tcl error becomes an exception.
int eval_words(Tcl_Interp* interp, std::span<const Obj> words) {
  if (words.empty()) throw Error("a call needs at least one word");
  constexpr std::size_t kOnStack = 16;
  std::array<Tcl_Obj*, kOnStack> small;
  std::vector<Tcl_Obj*> large;
  Tcl_Obj** objv = small.data();
  if (words.size() > kOnStack) {
    large.resize(words.size());
    objv = large.data();
  }
  // Fresh empty objects for null words are held by `empties` for the call's length.
  std::vector<Obj> empties;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i]) {
      objv[i] = words[i].get();
    } else {
      empties.emplace_back(Tcl_NewObj());
      objv[i] = empties.back().get();
    }
  }
  int code = Tcl_EvalObjv(interp, static_cast<int>(words.size()), objv, TCL_EVAL_GLOBAL);
  if (code == TCL_ERROR) throw error_from(interp);
  return code;
}

}  // namespace

std::string Interp::call(std::span<const Obj> words) {
  require_thread(*this);
  eval_words(interp_, words);
  // The text is taken out at once, since the next evaluation replaces the interpreter's result.
  return text_of(Tcl_GetObjResult(interp_));
}

Obj Interp::call_obj(std::span<const Obj> words) {
  require_thread(*this);
  eval_words(interp_, words);
  return Obj(Tcl_GetObjResult(interp_));
}

std::vector<std::string> Interp::call_list(std::span<const Obj> words) {
  Obj result = call_obj(words);
  std::vector<std::string> out;
  for (const Obj& item : result.elements())
    out.push_back(item.str());
  return out;
}

// Unlike call(), this has Tcl parse the text as a script, substitutions included, so text from
// outside belongs in call()'s words instead. The -1 makes Tcl read up to the terminating NUL.
std::string Interp::eval_constant(const char* script) {
  require_thread(*this);
  if (Tcl_EvalEx(interp_, script, -1, TCL_EVAL_GLOBAL) == TCL_ERROR) throw error_from(interp_);
  return text_of(Tcl_GetObjResult(interp_));
}

// --- Life -------------------------------------------------------------------------------------------

Interp::Interp(InterpOptions options) : thread_id_(std::this_thread::get_id()) {
  init_tcl_process();
  interp_ = Tcl_CreateInterp();
  // The destructor does not run for an object whose constructor throws, so the interpreter is
  // deleted here. The message is read first because it lives in that interpreter.
  auto fail = [this](const char* what) {
    std::string message = std::string(what) + ": " + text_of(Tcl_GetObjResult(interp_));
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw Error(message);
  };
  if (Tcl_Init(interp_) != TCL_OK) fail("Tcl cannot start");
  if (options.with_tk) {
    if (!options.class_name.empty()) {
      // Tk names the main window's class after the application's name.
      Tcl_SetVar2Ex(interp_, "argv", nullptr, Obj::list({"-name", options.class_name}).get(),
                    TCL_GLOBAL_ONLY);
    }
    hint_fallback_faces();
    if (Tk_Init(interp_) != TCL_OK) fail("Tk cannot start");
    has_tk_ = true;
    // Tk capitalises only the first letter of the name it makes the class from; the class is set as given.
    if (!options.class_name.empty()) Tk_SetClass(Tk_MainWindow(interp_), options.class_name.c_str());
  }
  impl_ = std::make_unique<Impl>(*this, interp_);
  // No key's text reaches a binding in a form Tcl's string commands cannot take.
  if (has_tk_) watch_key_texts(impl_.get());

  // Errors of scripts the event loop runs (a button's -command, an `after` script) are written to
  // standard error instead of Tk's dialog, and the loop goes on.
  std::string handler = impl_->add_raw_command({}, [](Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    std::string message = objc > 1 ? text_of(objv[1]) : std::string();
    std::string info;
    if (objc > 2) {
      Tcl_Obj* value = nullptr;
      Obj key("-errorinfo");
      if (Tcl_DictObjGet(nullptr, objv[2], key.get(), &value) == TCL_OK && value != nullptr)
        info = text_of(value);
    }
    std::fprintf(stderr, "Background error: %s\n", message.c_str());
    if (!info.empty() && info != message) std::fprintf(stderr, "%s\n", info.c_str());
    std::fflush(stderr);
    return TCL_OK;
  });
  call({"interp", "bgerror", "", handler});

  // This tie is what ends main_loop(): when "." is destroyed, by the user or a script, root_alive
  // turns false. Without Tk it stays false from the start.
  if (has_tk_) impl_->root_alive = impl_->tie(".", [impl = impl_.get()] { impl->root_alive = false; }) != 0;
  impl_->post_target = open_post_target();
}

// Tcl's timer and idle queues hold raw pointers to these Timers, so each is withdrawn before the
// table frees it. Doing this through cancel_timer would erase from the table while it is being
// walked.
Interp::Impl::~Impl() {
  for (auto& [id, timer] : timers) {
    if (timer->idle) {
      Tcl_CancelIdleCall(timer_proc, timer.get());
    } else {
      Tcl_DeleteTimerHandler(timer->token);
    }
  }
  timers.clear();
}

// The order matters: windows first, then remaining ties, close callbacks, bindings, the
// interpreter, and impl_ last, since each stage may still use what the later ones free.
Interp::~Interp() {
  if (interp_ == nullptr) return;
  close_post_target(impl_->post_target);
  if (has_tk_ && impl_->root_alive) {
    // Destroying the windows runs everything tied to them while the objects they refer to still live.
    Tcl_Obj* words[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    // New Tcl objects start with a count of zero. Holding a reference keeps the evaluation from
    // freeing them before it is done with them.
    for (Tcl_Obj* w : words)
      Tcl_IncrRefCount(w);
    Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* w : words)
      Tcl_DecrRefCount(w);
  }
  // From here on drop_binding no longer edits Tk's scripts, as the tags are going anyway. It is
  // set only now because class bindings dropped while the windows were being destroyed still
  // needed that edit.
  impl_->dying = true;
  if (has_tk_) unwatch_key_texts(impl_.get());
  // Whatever is still tied to a window (one without Tk has none) runs now.
  while (!impl_->watches.empty())
    impl_->run_destroy_cleanups(impl_->watches.begin()->first);
  // Then what was left for an idle moment that will not come, while what it frees can still undo
  // its own bindings and commands.
  while (!impl_->at_close.empty()) {
    // The list is moved out before it is walked, because a callback may call at_close() again.
    // What it adds is run by the next round of the loop.
    std::vector<Callback> closing = std::move(impl_->at_close);
    impl_->at_close.clear();
    for (Callback& fn : closing)
      guarded("a close callback", fn);
  }
  while (!impl_->bindings.empty())
    impl_->drop_binding(impl_->bindings.begin()->first, {});
  // Deleting the interpreter deletes its commands, whose delete procedures still use impl_.
  Tcl_DeleteInterp(interp_);
  impl_.reset();
}

Poster Interp::poster() const {
  return Poster(impl_->post_target);
}

// --- The event loop ---------------------------------------------------------------------------------

void Interp::main_loop() {
  require_thread(*this);
  while (impl_->root_alive)
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Interp::update() {
  call({"update"});
}

void Interp::update_idletasks() {
  call({"update", "idletasks"});
}

// Waits until the X server has handled all requests sent so far. False leaves the events that
// arrive meanwhile in the queue for the event loop.
void Interp::sync_display() {
  require_thread(*this);
  if (!has_tk_ || !impl_->root_alive) return;
  if (Tk_Window main = Tk_MainWindow(interp_)) XSync(Tk_Display(main), False);
}

void Interp::map_window(std::string_view window) {
  require_thread(*this);
  if (Tk_Window w = impl_->find_window(window)) Tk_MapWindow(w);
}

// Runs the event loop until `done()` holds or the time is up, and returns whether it held.
// `done()` is asked once more at the deadline, so a condition met during the last event still
// counts.
bool Interp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  require_thread(*this);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  // A short tick wakes the loop, so that `done()` is looked at again when no event comes.
  constexpr std::chrono::milliseconds kTick(10);
  while (!done()) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) return done();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // With 250 ms left the tick is 10 ms, with 4 ms left it is 4. Under a millisecond it rounds
    // down to 0 and fires at once, so the wait does not run past the deadline for want of an
    // event.
    Tcl_TimerToken tick = Tcl_CreateTimerHandler(
        static_cast<int>(std::min(left, kTick).count()), [](ClientData) {}, nullptr);
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // Another event may have ended the wait, so the tick is withdrawn before the next round makes
    // its own; if it has already fired, this does nothing.
    Tcl_DeleteTimerHandler(tick);
  }
  return true;
}

// --- Scope ------------------------------------------------------------------------------------------

Scope::~Scope() {
  for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it)
    guarded("a scope's cleanup", *it);
}

// An empty id is handed back without being recorded. A timer that has run by the time the scope
// ends does no harm, as cancelling it then finds nothing.
TimerId Scope::add(TimerId timer) {
  if (timer) cleanups_.emplace_back([&interp = interp_, timer] { interp.cancel(timer); });
  return timer;
}

BindingId Scope::add(BindingId binding) {
  if (binding) cleanups_.emplace_back([&interp = interp_, binding] { interp.unbind(binding); });
  return binding;
}

std::string Scope::add_command(std::string name) {
  cleanups_.emplace_back([&interp = interp_, name] { interp.delete_command(name); });
  return name;
}

void Scope::add(Callback cleanup) {
  cleanups_.emplace_back(std::move(cleanup));
}

}  // namespace tk
