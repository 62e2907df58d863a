// The automatic snake: a whole pixelmap cabled in one step, with runs cut from its tile grid, data
// names and ports per processor or converter box with the backup schemes, and power outlets.
//
// Threads: pure functions over the document (any thread).
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "qorpixelmap/model/model.h"

namespace qorpixelmap {

// The Auto Snake settings of one cabling section, as its fields hold them.
struct AutoSnakeSettings {
  std::string n_text;               // tiles per run
  std::string corner = "top-left";  // one of _CORNERS
  std::string mode = "snake";       // "snake", "raster" or "raster_rows"
  std::string axis_label;           // an axis label of AXIS_LABEL_TO_KEY
  bool backup = false;              // "Auto-fill backup port"
  std::string backup_mode = "adjacent";
  std::string backup_offset_text;
};

// Replaces every cable of `kind` ("data"; anything else is power) on `pm` with runs cut from its tile
// grid by the settings; `seed` gives the line width (and, for power, the outlet and colour). Every run
// is computed before the list is emptied, and takes an id that is in neither `used_ids` (the ids of the
// project the pixelmap is in) nor the pixelmap's other cables. Returns the first run's id, or none when
// no run was made.
std::optional<std::string> auto_snake_generate(Pixelmap& pm, const std::string& kind,
                                               const AutoSnakeSettings& settings, const Route& seed,
                                               const std::unordered_set<std::string>& used_ids = {});

// The axis key ("rows" or "cols") of an axis label of AXIS_LABEL_TO_KEY; "rows" for any other text.
std::string axis_key(const std::string& label);

}  // namespace qorpixelmap
