// The context of one host render: what the completion needs to file the delivered frame.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "Kelp/Allocated.h"
#include "RenderRequest.h"
#include "zubcore/Guid.h"

class FrameStore;

/// Made for every render that may start. It belongs to the node until the host accepts the
/// render, then to the host, which hands it back to the completion function that frees it.
/// Holding the store keeps it alive until the render has completed, even when everybody
/// else has let go of it.
struct HostRenderCompletion : public Kelp::Allocated<HostRenderCompletion> {
    zubcore::Guid frameKey;               ///< the node's frame key for the request
    RenderRequest request;                ///< a copy of the request
    boost::shared_ptr<FrameStore> store;  ///< the store the frame is filed in
    uint64_t renderStart = 0;  ///< which start of the key this render is; 0 when none counted
};
