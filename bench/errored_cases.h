// The cases of a benchmark that could not be measured (each one that called SkipWithError: no
// display, no encoder, a step that failed). A benchmark whose cases fail has measured nothing for
// them, whatever its goals say: its run ends with a line for each such case and the exit status 1.
// A benchmark with a main of its own says so in the same words (not_measured).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace qor::bench {

// The console's report, noting each case that errored.
class ErrorNotingReporter : public benchmark::ConsoleReporter {
 public:
  std::vector<std::string> errored;  // "<case>: <why>"
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.error_occurred) errored.push_back(r.benchmark_name() + ": " + r.error_message);
    ConsoleReporter::ReportRuns(runs);
  }
};

// What `make` makes for a case (a Tk interpreter, a window), or none when making it throws: the case
// is then marked not measured with the exception's message (Tk cannot start without a display, say),
// where the exception would have aborted the whole run.
template <class T, class Make>
std::unique_ptr<T> made_for_case(benchmark::State& state, Make make) {
  try {
    return make();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

// Reads the command line and runs the benchmarks it selects through `reporter`; false (after
// Google Benchmark's message) for a command line it does not take.
inline bool run_benchmarks(int argc, char** argv, ErrorNotingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// The line of a case that could not be measured ("<case>: <why>"); the exit status 1 it gives. For
// a benchmark with a main of its own as well.
inline int not_measured(const std::string& what) {
  std::printf("FAILED, not measured: %s\n", what.c_str());
  std::fflush(stdout);
  return 1;
}

// A line for each case that errored; 1 when any did, else 0.
inline int errored_status(const ErrorNotingReporter& reporter) {
  for (const std::string& e : reporter.errored)
    not_measured(e);
  return reporter.errored.empty() ? 0 : 1;
}

// The main of a benchmark with no goal of its own beyond its cases: 1 when a case errored.
inline int main_with_errored_cases(int argc, char** argv) {
  ErrorNotingReporter reporter;
  if (!run_benchmarks(argc, argv, reporter)) return 1;
  return errored_status(reporter);
}

}  // namespace qor::bench
