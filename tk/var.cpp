// Global Tcl variables with typed access and write traces bound to C++.
#include <cmath>
#include <limits>

#include "tk/internal.h"

namespace tk {

// One Tcl trace serves all callbacks of a `Var`. Tcl keeps this struct's address as client data,
// so it lives on the heap and must stay in place until `~Var` has removed the trace.
struct Var::Trace {
  Tcl_Interp* interp;
  std::string name;
  bool dying = false;
  // Ids are never reused, so an old one cannot remove a later callback. They only grow, which
  // makes the map's key order the order of adding.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<Callback>> callbacks;  // in the order they were added

  // Returning null tells Tcl that the trace succeeded; a text would make the write itself fail.
  static char* proc(ClientData data, Tcl_Interp* interp, const char*, const char*, int flags) {
    auto* trace = static_cast<Trace*>(data);
    if ((flags & TCL_TRACE_UNSETS) != 0) {
      // A script unset the variable, which also removed our trace: put it back, so that the writes
      // that make the variable again (an entry's, a checkbutton's) still reach C++.
      if ((flags & TCL_TRACE_DESTROYED) != 0 && (flags & TCL_INTERP_DESTROYED) == 0 && !trace->dying) {
        trace->install(interp);
      }
      return nullptr;
    }
    // Copies, so that a callback may untrace itself or others while the list is walked.
    std::vector<std::shared_ptr<Callback>> calls;
    calls.reserve(trace->callbacks.size());
    for (auto& [id, fn] : trace->callbacks)
      calls.push_back(fn);
    // A callback may destroy the `Var`, and `trace` with it, so from here on only the local
    // `calls` is used. A callback that an earlier one removes during this walk still runs this
    // once.
    for (auto& fn : calls)
      guarded("a variable trace", *fn);
    return nullptr;
  }

  void install(Tcl_Interp* in) {
    Tcl_TraceVar2(in, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, proc,
                  this);
  }
};

Var::Var(Interp& interp, std::string_view initial)
    : interp_(interp), name_(impl_of(interp).unique_name("qor_var")), trace_(std::make_unique<Trace>()) {
  trace_->interp = interp.raw();
  trace_->name = name_;
  set(initial);
  trace_->install(interp.raw());
}

// Untracing comes before unsetting, so the unset does not reach `proc`. Tcl finds the trace by
// name, flags, function and client data: all must match those in `install`, or Tcl would keep a
// pointer to a freed `Trace`.
Var::~Var() {
  trace_->dying = true;
  Tcl_UntraceVar2(interp_.raw(), name_.c_str(), nullptr,
                  TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, Trace::proc, trace_.get());
  Tcl_UnsetVar2(interp_.raw(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

namespace {

// Null when the variable is unset. The reference belongs to the variable, so a caller that keeps
// the object must take its own.
Tcl_Obj* value_of(Tcl_Interp* interp, const std::string& name) {
  return Tcl_GetVar2Ex(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void store(Tcl_Interp* interp, const std::string& name, Tcl_Obj* value) {
  // A fresh object has a count of zero. This reference keeps it alive through the write and its
  // traces, and frees it if the write fails.
  Obj hold(value);
  if (Tcl_SetVar2Ex(interp, name.c_str(), nullptr, value, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    throw error_from(interp);
  }
}

// Reads as Tcl does, with its error message; `fallback` (when given) takes the place of the error.
template <class T, class Read>
T read_value(Tcl_Interp* interp, const std::string& name, const std::optional<T>& fallback, Read read) {
  Tcl_Obj* value = value_of(interp, name);
  // An unset variable reads as empty text, which is neither a number nor a boolean, so it ends in
  // the error or the fallback.
  Obj hold(value != nullptr ? value : Tcl_NewObj());
  T out{};
  if (read(interp, hold.get(), &out)) return out;
  if (fallback) {
    // The failed read left its message as the interpreter's result, which must not linger once the
    // fallback has replaced the error.
    Tcl_ResetResult(interp);
    return *fallback;
  }
  throw error_from(interp);
}

bool read_bool(Tcl_Interp* interp, Tcl_Obj* obj, bool* out) {
  int b = 0;
  if (Tcl_GetBooleanFromObj(interp, obj, &b) != TCL_OK) return false;
  *out = b != 0;
  return true;
}

bool read_int(Tcl_Interp* interp, Tcl_Obj* obj, long long* out) {
  Tcl_WideInt w = 0;
  // No interpreter is passed, so a failure here leaves no message: the text may still read as a
  // real number.
  if (Tcl_GetWideIntFromObj(nullptr, obj, &w) == TCL_OK) {
    *out = w;
    return true;
  }
  double d = 0;
  // The bound lies just under 2^63 (about 9.223e18), which keeps the cast defined. "-3.9" becomes
  // -3, while "1e300" goes on to the error.
  if (Tcl_GetDoubleFromObj(nullptr, obj, &d) == TCL_OK && std::isfinite(d) && std::fabs(d) < 9.2e18) {
    *out = static_cast<long long>(std::trunc(d));
    return true;
  }
  Tcl_SetObjResult(interp, new_text_obj("expected integer but got \"" + text_of(obj) + "\""));
  return false;
}

bool read_double(Tcl_Interp* interp, Tcl_Obj* obj, double* out) {
  return Tcl_GetDoubleFromObj(interp, obj, out) == TCL_OK;
}

}  // namespace

std::string Var::get() const {
  return text_of(value_of(interp_.raw(), name_));
}

bool Var::get_bool() const {
  return read_value<bool>(interp_.raw(), name_, std::nullopt, read_bool);
}
long long Var::get_int() const {
  return read_value<long long>(interp_.raw(), name_, std::nullopt, read_int);
}
double Var::get_double() const {
  return read_value<double>(interp_.raw(), name_, std::nullopt, read_double);
}
bool Var::get_bool_or(bool fallback) const {
  return read_value<bool>(interp_.raw(), name_, fallback, read_bool);
}
long long Var::get_int_or(long long fallback) const {
  return read_value<long long>(interp_.raw(), name_, fallback, read_int);
}
double Var::get_double_or(double fallback) const {
  return read_value<double>(interp_.raw(), name_, fallback, read_double);
}

void Var::set(std::string_view value) {
  store(interp_.raw(), name_, new_text_obj(value));
}
void Var::set_bool(bool value) {
  store(interp_.raw(), name_, Tcl_NewStringObj(value ? "1" : "0", 1));
}
void Var::set_int(long long value) {
  store(interp_.raw(), name_, Tcl_NewWideIntObj(value));
}
void Var::set_double(double value) {
  store(interp_.raw(), name_, Tcl_NewDoubleObj(value));
}

// Touches only the map, as the constructor already installed the Tcl trace. A callback added while
// others run is first called at the next write, because `proc` walks a copy.
std::uint64_t Var::trace_write(Callback fn) {
  std::uint64_t id = trace_->next_id++;
  trace_->callbacks.emplace(id, std::make_shared<Callback>(std::move(fn)));
  return id;
}

// An unknown or already removed id does nothing.
void Var::untrace(std::uint64_t id) {
  trace_->callbacks.erase(id);
}

}  // namespace tk
