// The system's words for an errno value. Included only by the POSIX implementation files.
#pragma once

#include "platform/platform.h"

namespace tessivo::platform {

SystemRefusal RefusalOfError(int code);

}  // namespace tessivo::platform
