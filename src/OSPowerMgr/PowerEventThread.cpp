// SPDX-License-Identifier: MIT
#include "PowerEventThread.h"

namespace {

// Constant-initialised: loading the module runs no code.
constinit SPowerEventThread s_Hooked{false};
constinit SPowerEventThread s_Library{true};

}  // namespace

SPowerEventThread& PowerThread_Hooked() noexcept { return s_Hooked; }

SPowerEventThread& PowerThread_Library() noexcept { return s_Library; }
