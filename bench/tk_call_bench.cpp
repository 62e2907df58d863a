// A Tk call through the binding against the same call made directly with Tcl_EvalObjv. The binding
// should cost at most a quarter more. Run under a display (xvfb-run -a).
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <string>

#include "bench/errored_cases.h"
#include "tk/tk.h"

namespace {

// The interpreter the cases share, or none (each case then not measured, with Tk's reason: no
// display, say) when Tk cannot start.
struct Shared {
  tk::Interp* interp = nullptr;
  std::string why;
};

const Shared& shared() {
  static const Shared s = [] {
    Shared out;
    try {
      auto* i = new tk::Interp;
      i->call({"label", ".l", "-text", "start"});
      i->call({"pack", ".l"});
      i->update();
      out.interp = i;
    } catch (const tk::Error& e) {
      out.why = e.what();
    }
    return out;
  }();
  return s;
}

// The shared interpreter for `state`'s case, or none after marking the case not measured.
tk::Interp* interp_for(benchmark::State& state) {
  const Shared& s = shared();
  if (!s.interp) state.SkipWithError(s.why.c_str());
  return s.interp;
}

// What the binding does for one call, written against the C API by hand: fresh words, one
// evaluation, the result copied out.
std::string raw_call(Tcl_Interp* interp, std::initializer_list<const char*> words) {
  Tcl_Obj* objv[8];
  int objc = 0;
  for (const char* w : words) {
    objv[objc] = Tcl_NewStringObj(w, -1);
    Tcl_IncrRefCount(objv[objc]);
    ++objc;
  }
  if (Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL) != TCL_OK) std::abort();
  int size = 0;
  const char* bytes = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &size);
  std::string result(bytes, static_cast<std::size_t>(size));
  for (int i = 0; i < objc; ++i)
    Tcl_DecrRefCount(objv[i]);
  return result;
}

void BM_ConfigureBinding(benchmark::State& state) {
  tk::Interp* interp = interp_for(state);
  if (!interp) return;
  const std::string text = "a label text";
  for (auto _ : state)
    benchmark::DoNotOptimize(interp->call({".l", "configure", "-text", text}));
}

void BM_ConfigureRaw(benchmark::State& state) {
  tk::Interp* interp = interp_for(state);
  if (!interp) return;
  const std::string text = "a label text";
  for (auto _ : state)
    benchmark::DoNotOptimize(raw_call(interp->raw(), {".l", "configure", "-text", text.c_str()}));
}

void BM_CgetBinding(benchmark::State& state) {
  tk::Interp* interp = interp_for(state);
  if (!interp) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(interp->call({".l", "cget", "-text"}));
}

void BM_CgetRaw(benchmark::State& state) {
  tk::Interp* interp = interp_for(state);
  if (!interp) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(raw_call(interp->raw(), {".l", "cget", "-text"}));
}

BENCHMARK(BM_ConfigureBinding);
BENCHMARK(BM_ConfigureRaw);
BENCHMARK(BM_CgetBinding);
BENCHMARK(BM_CgetRaw);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::main_with_errored_cases(argc, argv);
}
