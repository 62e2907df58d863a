// The per-file settings dialog and preview-only viewer.
#pragma once

#include <set>
#include <string>

namespace qorconvert {

class FileSettingsDialog {
 public:
  // The last state of the "Enable preview video" check and of the viewer's lock check, shared by
  // every dialog of the run (never stored).
  static inline bool show_preview_default = true;
  static inline bool preview_locked_default = false;
  // Source codecs, as the probe names them, that the preview plays backwards by seeking.
  static inline const std::set<std::string> _SEEK_REVERSE_CODECS = {"hap", "hap_alpha", "hap_q",
                                                                    "hap_q_alpha", "prores_ks"};
  // How near, in pixels, a press must be to a trim handle or the playhead to take hold of it.
  static constexpr int _TL_GRAB = 10;
};

}  // namespace qorconvert
