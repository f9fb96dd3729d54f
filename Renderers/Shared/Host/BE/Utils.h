// Back-end utilities: process-wide settings.
#pragma once

#include "HostLibrariesApi.h"

namespace BE {
namespace Utils {

/// Whether the multicam grid view (rather than the program picture) is transmitted.
/// False until set.
HOSTLIB_API bool GetMulticamTransmitGridView();
/// Changes the setting for the whole process.
HOSTLIB_API void SetMulticamTransmitGridView(bool transmit);

}  // namespace Utils
}  // namespace BE
