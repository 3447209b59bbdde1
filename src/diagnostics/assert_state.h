// The assertion path's process-wide state that tests of the compiled-in path reach directly.
#pragma once

#include "diagnostics/assert_rules.h"

namespace Tessmark::Meridox::PAL::Diagnostics {

// The line numbers silenced by Shift-Ignore so far.
Rules::SuppressedLines& suppressedAssertLines();

}  // namespace Tessmark::Meridox::PAL::Diagnostics
