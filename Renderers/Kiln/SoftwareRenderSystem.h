// Construction of the software render system behind Kiln::CreateRenderSystem.
#pragma once

#include <boost/shared_ptr.hpp>

#include "RenderSystem.h"

namespace Kiln {

/// A new software render system for the timeline, constructed with the five creation
/// arguments in this order and owned by a shared pointer that deletes it through its virtual
/// destructor. Allocation and construction failures propagate as exceptions (after the parts
/// built so far are freed); Kiln::CreateRenderSystem turns them into an empty result.
boost::shared_ptr<RenderSystem> MakeSoftwareRenderSystem(
    int timelineID, bool alternateAcquire, const char* acquireQualifier, unsigned int sequenceCodec,
    const boost::shared_ptr<RenderSystem>& previous);

}  // namespace Kiln
