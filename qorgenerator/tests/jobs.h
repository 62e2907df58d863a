// Render jobs that tests hand to the render worker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qorgenerator/engine/render_queue.h"

namespace qorgenerator::testing {

// A small pattern clip: SMPTE bars, 64x64 at 25 fps, no logo and no texts, written to `out`.
inline RenderJob pattern_job(const std::filesystem::path& out, double duration = 0.4) {
  RenderJob j;
  j.kind = "pattern";
  j.label = "Pattern " + out.filename().string();
  j.out_path = out;
  j.pattern = "smpte_bars";
  j.width = 64;
  j.height = 64;
  j.fps = FpsKey::Fps25;
  j.duration = duration;
  j.logo_mode = "none";
  j.logo_path = std::optional<std::string>();
  j.logo_scale_pct = 100;
  j.logo_opacity = 1.0;
  j.logo_padding = 24;
  j.logo_position = "bottom_right";
  j.text_overlays = std::vector<TextOverlay>{};
  return j;
}

}  // namespace qorgenerator::testing
