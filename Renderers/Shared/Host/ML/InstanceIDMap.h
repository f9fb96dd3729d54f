// Plug-in support: the host's map of plug-in instance IDs.
#pragma once

#include <cstdint>

#include "HostLibrariesApi.h"
#include "Kelp/InterfaceRef.h"
#include "Kelp/KelpUnknown.h"

namespace ML {

/// Counts one registration of `id` (a render system and its successor register the same
/// timeline ID; each Add is matched by one Remove). The first registration creates the
/// ID's instance object. ID 0 means none and is ignored.
HOSTLIB_API void AddPluginInstanceIDRef(int32_t id);

/// A new reference to the instance object of a registered `id`: a small KelpUnknown of this
/// library, the same object for every call while the ID stays registered (compare with
/// GetIdentity). Holders may keep it after the ID is removed. Empty for an unregistered ID.
HOSTLIB_API InterfaceRef<KelpUnknown> GetRefFromCallbackInstanceID(int32_t id);

/// Takes back one registration of `id`; the last one forgets the ID (the map drops its
/// reference to the instance object). An unregistered ID is ignored.
HOSTLIB_API void RemoveIDFromInstanceIDMap(int32_t id);

/// The number of registrations `id` holds (0 when unregistered).
HOSTLIB_API int32_t InstanceIDRefCount(int32_t id);

}  // namespace ML
