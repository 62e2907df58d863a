/*
 * Cuts a pixelmap's tile grid into runs and turns each run into a data route or power group,
 * replacing the cables of that kind. The runs come from cable_paths; the names, ports and colours
 * of data routes come from the pixelmap's own numbering methods, which read the list while it is
 * being filled. With backup on, a second pass over the finished batch writes the main and backup
 * ports.
 */
#include "qorpixelmap/model/auto_snake.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "qorpixelmap/model/cable_paths.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model_values.h"

namespace qorpixelmap {

namespace {

// Empties `list` and appends one cable per run, filled in list order: when `fill` runs, the previous
// runs are already in the list, so a data run's naming index is the list's length.
// Ids drawn at random meet one another in a batch of many thousand runs: a clash with a run of this
// batch, with an id of `used` (the project's) or with a cable of `others` draws again, so every cable
// keeps an id no other object of the project has.
template <class Cable, class Other>
std::vector<Cable*> replace_cables(std::vector<Cable>& list, const std::vector<Other>& others,
                                   const std::vector<TilePath>& runs, std::unordered_set<std::string> used,
                                   const std::function<void(Cable&)>& fill) {
  // `used` is a by-value copy, so the ids gathered here do not reach the caller's set.
  for (const Other& o : others)
    used.insert(o.id);
  list.clear();
  list.reserve(runs.size());
  for (const TilePath& run : runs) {
    Cable c{Args::object()};
    if (!used.insert(c.id).second) c.id = unused_id(used);
    // Must run before push_back: the list's length is then still this run's zero-based index.
    fill(c);
    c.path = run;
    list.push_back(std::move(c));
  }
  // Pointers are taken once the list is complete; they hold until the list is next changed.
  std::vector<Cable*> batch;
  for (Cable& c : list)
    batch.push_back(&c);
  return batch;
}

}  // namespace

std::string axis_key(const std::string& label) {
  for (const auto& [l, key] : AXIS_LABEL_TO_KEY)
    if (label == l) return key;
  return "rows";
}

std::optional<std::string> auto_snake_generate(Pixelmap& pm, const std::string& kind,
                                               const AutoSnakeSettings& s, const Route& seed,
                                               const std::unordered_set<std::string>& used_ids) {
  const bool data = kind == "data";
  // Copied before any list is emptied: `seed` may refer to a cable of this very pixelmap, which
  // clear() would destroy.
  const std::string seed_out = seed.processor_out, seed_color = seed.color;
  const std::int64_t seed_width = seed.line_width;
  const auto [cols, rows] = pm.grid_dims();
  const std::int64_t n = values::int_text(s.n_text, cols * rows, 1);
  const std::string axis = axis_key(s.axis_label);
  WeightFn weight_fn;
  // Outside grid mode the function stays empty, and chunk_path then counts tiles instead of
  // weighing them.
  if (pm.mode == "grid") weight_fn = [&pm](std::int64_t c, std::int64_t r) { return pm.tile_weight(c, r); };
  std::vector<TilePath> runs;
  if (s.mode == "raster_rows") {
    runs = chunk_path_per_row(cols, rows, n, s.corner, axis, weight_fn);
  } else {
    runs = chunk_path(generate_snake_path(cols, rows, s.corner, s.mode == "snake", axis), n, weight_fn);
  }
  const bool adjacent = s.backup_mode == "adjacent";
  const std::int64_t offset = values::int_text(s.backup_offset_text, 10, 1);
  std::optional<std::int64_t> eff_per_proc, cvt_box_lines;
  // How many main lines fit when backups share the same ports. Adjacent pairs halve the capacity:
  // 10 ports carry 5 lines. With an offset, 16 ports and offset 10 give min(10, 6) = 6 lines,
  // mains on 1 to 6 and backups on 11 to 16.
  auto main_lines = [&](std::int64_t capacity) {
    return std::max<std::int64_t>(1, adjacent ? capacity / 2 : std::min(offset, capacity - offset));
  };
  if (data && s.backup) {
    // With converter boxes the backup ports lie within each box, so the box capacity is reduced
    // first and then multiplied by the boxes per processor.
    if (pm.route_cvt_enabled) {
      cvt_box_lines = main_lines(std::max<std::int64_t>(1, pm.route_cvt_size));
      eff_per_proc = std::max<std::int64_t>(1, pm.route_cvt_boxes_per_processor) * *cvt_box_lines;
    } else {
      eff_per_proc = main_lines(pm.effective_data_per_proc());
    }
  }
  RouteNumbering num;
  // Without backup both overrides stay empty and the pixelmap's own capacities apply. The index
  // stays empty too, so naming goes by the list's length.
  num.per_proc = eff_per_proc;
  num.cvt_size = cvt_box_lines;
  std::vector<Route*> batch;
  if (data) {
    const auto routes = replace_cables<Route>(pm.routes, pm.power_groups, runs, used_ids, [&](Route& r) {
      r.name = pm.next_data_route_name(num);
      r.processor_out = pm.next_data_processor_label(num);
      r.color = pm.next_route_color();
      r.line_width = seed_width;
    });
    batch.assign(routes.begin(), routes.end());
  } else {
    const auto groups =
        replace_cables<PowerGroup>(pm.power_groups, pm.routes, runs, used_ids, [&](PowerGroup& g) {
          g.name = "Power " + std::to_string(pm.power_groups.size() + 1);
          g.processor_out = seed_out;
          g.color = seed_color;
          g.line_width = seed_width;
        });
    batch.assign(groups.begin(), groups.end());
  }
  if (s.backup) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto idx = static_cast<std::int64_t>(i);
      std::int64_t port_line = idx + 1;
      if (data) {
        // eff_per_proc has a value here, as data with backup set it above.
        const std::int64_t line_in_proc = idx % *eff_per_proc;
        port_line = cvt_box_lines ? line_in_proc % *cvt_box_lines + 1 : line_in_proc + 1;
      }
      const std::int64_t main_n = adjacent ? 2 * port_line - 1 : port_line;
      const std::int64_t backup_n = adjacent ? 2 * port_line : port_line + offset;
      if (data) {
        num.index = idx;
        batch[i]->processor_out = pm._data_processor_letter_label(num) + " - " + std::to_string(main_n);
      } else {
        batch[i]->processor_out = std::to_string(main_n);
      }
      batch[i]->backup_out = std::to_string(backup_n);
    }
  }
  if (batch.empty()) return std::nullopt;
  return batch.front()->id;
}

}  // namespace qorpixelmap
