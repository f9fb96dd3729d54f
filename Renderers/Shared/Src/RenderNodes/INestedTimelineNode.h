// The interface a "NestedTimelineNode" render node may offer to receive the segments of the
// nested sequence it plays, as the timeline reads them.
#pragma once

#include <cstdint>

#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "Kelp/KelpUnknown.h"
#include "RenderNodes/RenderNodeInterfaces.h"

/// Reached by QueryInterface with kNestedTimelineNodeInterfaceID; operations follow
/// KelpUnknown's in this order.
class INestedTimelineNode : public KelpUnknown {
public:
    /// Hands over one segment of the nested sequence: its render tree (may be empty) and its
    /// start, offset and end in the nested sequence's own ticks.
    virtual void AddNestedSegment(const InterfaceRef<IRenderNode>& root, int64_t start,
                                  int64_t offset, int64_t end) = 0;
    /// The node to use for time of the nested sequence that no segment covers.
    virtual void SetGapNode(const InterfaceRef<IRenderNode>& node) = 0;
};

/// The nested-timeline interface of `node`, or null when it offers none. Adds no reference:
/// valid while `node` is held.
inline INestedTimelineNode* QueryNestedTimeline(const InterfaceRef<IRenderNode>& node) {
    if (!node)
        return nullptr;
    void* out = nullptr;
    if (node->QueryInterface(kNestedTimelineNodeInterfaceID, &out) != 0)
        return nullptr;
    return static_cast<INestedTimelineNode*>(out);
}
