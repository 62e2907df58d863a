// From starting the stand-alone pixel-map tool to its window's final picture on the screen (mapped
// at its start-up size, 1500x900, with its preview drawn), set beside a bare `wish` window of the
// same size and background, the two started in turns (bench/startup_support.h says how a start is
// measured). Goals, guards against a start that grows: the CPU time to stand the window within 1.5
// times the bare window's, and the idle memory (the peak resident set 3 s after the window stands,
// 11 turns) within 2.0 times the bare window's. Each goal prints a line with its ratio, the goal
// and "ok" or "FAILED"; a missed goal, or a case that could not be measured, makes the program exit
// with status 1. Run pinned (QORPIXELMAP_BENCH_EXE=<path> starts another build instead;
// QOR_BENCH_BUILDS adds builds to the turns), e.g.
//   taskset -c 2,3,9 env QOR_BENCH_WATCHER_CPU=9 build/bench/bench_qorpixelmap_startup
#include <string>

#include "bench/startup_support.h"

int main(int argc, char** argv) {
  qor::bench::register_tool(
      {"pixel map", QORPIXELMAP_EXE, "QORPIXELMAP_BENCH_EXE", "qorpixelmap/qorpixelmap",
       "QOR Pixelmap \u2014 test patterns & LED cabling planner", {1500, 900}, "#141416",
       [](const std::filesystem::path& dir) -> std::vector<std::pair<std::string, std::string>> {
         return {{"APPDATA", dir.string()}, {"XDG_CONFIG_HOME", dir.string()}};
       }},
      1.5, 2.0, 15, 11);
  return qor::bench::startup_main(argc, argv);
}
