// The plug-in's three exported entry points. The host finds them by their decorated names.
#pragma once

#include <boost/shared_ptr.hpp>

#include "KilnExport.h"
#include "RenderSystem.h"
#include "SPBasicSuite.h"

namespace Kiln {

/// Records the host's basic suite; matched by one Terminate each.
KILN_EXPORT void Initialize(SPBasicSuite* basic);

/// Creates the software render system for a sequence; `previous` is the render system it
/// replaces (its unchanged trees are reused), or empty.
KILN_EXPORT boost::shared_ptr<RenderSystem> CreateRenderSystem(
    int timelineID, bool alternateAcquire, const char* acquireQualifier, unsigned int sequenceCodec,
    const boost::shared_ptr<RenderSystem>& previous);

/// The last Terminate releases every acquired suite and forgets the basic suite.
KILN_EXPORT void Terminate();

}  // namespace Kiln
