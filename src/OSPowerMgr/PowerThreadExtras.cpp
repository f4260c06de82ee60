#include "PowerThreadExtras.h"

namespace {

// Value-initialised: zero, and constant-initialised, so loading runs no code.
SPowerThreadExtras s_Extras{};

}  // namespace

SPowerThreadExtras& PowerThread_Extras() noexcept { return s_Extras; }
