// The widgets of a window as the generator's window tests walk them.
#pragma once

#include "testing/window_look.h"

namespace qorgenerator::testing {

using qor::test::descendants;

}  // namespace qorgenerator::testing
