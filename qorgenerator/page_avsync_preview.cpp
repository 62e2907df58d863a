// The A/V Sync page's preview picture: one frame of the clip at the current wall-clock time,
// drawn on the page's canvas.
#include "qorgenerator/generator_tab.h"

namespace qorgenerator {

void QORGeneratorTab::_draw_av_preview() {}

}  // namespace qorgenerator
