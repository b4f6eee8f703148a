// The system's words for a Windows error code. Included only by the Windows implementation files.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tessivo::platform {

SystemRefusal RefusalOfError(std::uint32_t code);

}  // namespace tessivo::platform
