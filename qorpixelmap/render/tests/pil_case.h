// A pixelmap as the Pillow reference script (render/tests/pil_render.py) reads it: its record and the
// geometry the document model derives from it.
#pragma once

#include <string>

#include "qorpixelmap/render/renderer.h"

namespace qorpixelmap::testing {

inline Json pil_case(const std::string& name, const Pixelmap& pm) {
  // An empty pixelmap still gets a 1 by 1 canvas; the clamp runs on 64-bit values, before the
  // narrowing to int.
  const int w = static_cast<int>(std::max<std::int64_t>(1, pm.width()));
  const int h = static_cast<int>(std::max<std::int64_t>(1, pm.height()));
  Json cells = Json::array();
  for (const auto& c : _pattern_cells(pm, w, h))
    cells.push_back({c.col, c.row, c.x, c.y, c.cw, c.ch});
  Json borders = Json::array(), texts = Json::array();
  if (pm.mode == "grid") {
    for (const auto& t : pm.all_tiles()) {
      const auto r = pm.tile_rect(t.col, t.row);
      // A missing colour is written as "", so an entry keeps the shape [[x, y, w, h], colour].
      borders.push_back({{r.x, r.y, r.w, r.h}, pm.tile_border_color(t.col, t.row).value_or("")});
      std::string text = pm.show_numbers ? pm.tile_label_rc(t.col, t.row) : "";
      // The label goes on a new line below the number; without a number it stands alone, with no
      // leading line break.
      if (const auto* l = pm.labels.find(t); l && !l->empty()) text += (text.empty() ? "" : "\n") + *l;
      // Textless tiles are skipped, so texts can be shorter than borders and can't be matched to
      // it by index.
      if (!text.empty()) texts.push_back({r.x, r.y, r.w, r.h, text});
    }
  } else {
    // Outside grid mode one border frames the whole canvas, coloured as tile (0, 0).
    borders.push_back({{0, 0, w, h}, pm.tile_border_color(0, 0).value_or("")});
  }
  const auto [gc, gr] = pm.effective_grid_div();
  return {{"name", name},
          {"pm", pm.to_dict()},
          {"w", w},
          {"h", h},
          {"cells", cells},
          {"grid_div", {gc, gr}},
          {"borders", borders},
          {"tile_texts", texts},
          {"labels_present", !pm.labels.empty()},
          {"font", _font(20)->file().string()}};
}

}  // namespace qorpixelmap::testing
