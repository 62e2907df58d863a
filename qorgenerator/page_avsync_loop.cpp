// The A/V Sync page's preview loop, its page switching and logo drag, and the preview beep.
#include "qorgenerator/generator_tab.h"

namespace qorgenerator {}  // namespace qorgenerator
