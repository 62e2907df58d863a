// What the benchmarks' reports share: the median of their samples, and the cores and load a run saw,
// printed beside each figure (on a shared machine a figure means little without them).
#pragma once

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace qor::bench {

// The median of `v` (the mean of the two middle values of an even count); 0 for no values.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// "cores 2,3,9, load average 0.52 / 1.10": the cores the run is pinned to and the machine's load.
inline std::string cores_and_load() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string cores;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cores += (cores.empty() ? "" : ",") + std::to_string(c);
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return "cores " + cores + ", load average " + one + " / " + five;
}

}  // namespace qor::bench
