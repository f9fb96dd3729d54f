// Timeline object, the records it stores and the queries answered from the store.
#include "Timeline/Timeline.h"

#include <algorithm>
#include <mutex>

#include "HostResults.h"
#include "ML/InstanceIDMap.h"
#include "RenderNodes/NodeTypeNames.h"
#include "Timeline/ReadEpochs.h"

Timeline::Timeline(int32_t timelineID, bool alternateAcquire, const char* acquireQualifier,
                   uint32_t sequenceCodec, const boost::shared_ptr<void>& renderContext,
                   const boost::shared_ptr<Timeline>& predecessor,
                   const CreateNodeFunction& createNode, const CanCreateNodeFunction& canCreateNode)
    : timelineID_(timelineID),
      alternateAcquire_(alternateAcquire),
      acquireQualifier_(acquireQualifier),
      renderContext_(renderContext),
      builder_(*this, sequenceCodec, createNode, canCreateNode) {
    if (predecessor && predecessor.get() != this) {
        // The predecessor may still be serving its own render system.
        zubcore::RecursiveMutexLock lock(predecessor->mutex_, "Timeline::Timeline");
        trees_.CopyCurrentFrom(predecessor->trees_);
        builder_.SetGapNode(predecessor->builder_.GapNode());
    }

    if (timelineID_ != 0) {
        ML::AddPluginInstanceIDRef(timelineID_);
        try {
            instanceRef_ = ML::GetRefFromCallbackInstanceID(timelineID_);
            UpdateTimeline();
        } catch (...) {
            // The destructor will not run: give back the registration taken above.
            ML::RemoveIDFromInstanceIDMap(timelineID_);
            throw;
        }
    }
}

Timeline::~Timeline() {
    if (timelineID_ != 0)
        ML::RemoveIDFromInstanceIDMap(timelineID_);
    builder_.ClearFactory();
    renderContext_.reset();
    instanceRef_.Reset();
    builder_.ReleaseGapNode();
    // The queues, the cache and the store (and every root and cached tree with them) go with
    // the members, in reverse order of declaration; the mutex last.
}

// ---- store

void Timeline::StoreSegment(SegmentInfo& record, const InterfaceRef<IRenderNode>& root,
                            bool needsHost, bool built, bool topLevel) {
    if (record.skip)
        return;

    if (record.isPreview && !topLevel && built)
        record.matchesSequenceCodec = 0;
    else
        record.nativeRender = record.nativeRender && !needsHost && built;

    record.root = root;
    // Nested segments stay out of the plain map when they are rendered through a nested
    // timeline node.
    store_.Put(record, topLevel || !builder_.CanCreateNode(NodeTypeNames::kNestedTimelineNode));
}

RenderRequirements Timeline::MakeRequirements() const {
    RenderRequirements requirements;
    if (!frameRects_.empty()) {
        std::copy(frameRects_.back().begin(), frameRects_.back().end(), requirements.frameRect);
        requirements.frameDuration = frameDurations_.back();
        requirements.pixelAspectRatio = pixelAspectRatios_.back();
        requirements.fieldType = fieldTypes_.back();
    }
    requirements.renderContext = renderContext_;
    return requirements;
}

// ---- queries

int32_t Timeline::GetSegmentInfo(zubmediatypes::TickTime time, SegmentInfo& out, bool detailed) {
    const int64_t ticks = time.GetTicks();
    if (storeWriter_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // Called back from inside this thread's own update: the maps are the truth.
        zubcore::RecursiveMutexLock lock(mutex_, "Timeline::GetSegmentInfo");
        const SegmentInfo* found = store_.FindInMaps(ticks, detailed);
        if (!found)
            return kResultNoSegment;
        out = *found;
        return 0;
    }
    // The copy is made while this thread is a reader of the published arrays (they and the
    // roots in them stay while it is), and the caller's previous root released after it.
    SegmentInfo copy;
    bool copied = false;
    // The previous root's count is written last; fetch its line while the search waits.
    if (const IRenderNode* previous = out.root.Get())
        __builtin_prefetch(previous, 1);
    {
        read_epochs::ReadGuard reading;
        if (const SegmentStore::Snapshot* snapshot = store_.Published()) {
            const SegmentInfo* found = SegmentStore::Find(*snapshot, ticks, detailed);
            if (!found)
                return kResultNoSegment;
            copy = *found;
            copied = true;
        }
    }
    if (!copied) {
        // An update is changing the maps (wait for it), or they changed outside one: bring
        // the arrays up to date first.
        zubcore::RecursiveMutexLock lock(mutex_, "Timeline::GetSegmentInfo");
        if (store_.IndexStale())
            store_.RebuildIndexes();
        const SegmentInfo* found = store_.FindIndexed(ticks, detailed);
        if (!found)
            return kResultNoSegment;
        copy = *found;
    }
    out = std::move(copy);
    return 0;
}

zubcore::Guid Timeline::GetSegmentsHash() {
    zubcore::RecursiveMutexLock lock(mutex_, "Timeline::UpdateTimeline");
    return segmentsHash_;
}

int32_t Timeline::GetSequenceFormat(int32_t* frameRect,
                                    zubmediatypes::PixelAspectRatio& pixelAspectRatio,
                                    int64_t& frameDuration, int32_t& fieldType) {
    // An update pushes and pops the format stack under the mutex; wait for it.
    zubcore::RecursiveMutexLock lock(mutex_, "Timeline::GetSequenceFormat");
    if (frameRects_.empty())
        return kResultNoSequenceFormat;
    std::copy(frameRects_.back().begin(), frameRects_.back().end(), frameRect);
    pixelAspectRatio = pixelAspectRatios_.back();
    frameDuration = frameDurations_.back();
    fieldType = fieldTypes_.back();
    return 0;
}
