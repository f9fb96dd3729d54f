// The six accessors of HostSuites.h. All callers go through these, so each suite has one
// cache and one name string, hence one registry entry.
#include "HostSuites/HostSuites.h"

#include "HostSuites/CachedSuite.h"

namespace {

// Get casts an untyped table pointer to the template argument without a check, so type, name and
// version must be changed together.
CachedSuite<VideoSegmentSuite> sVideoSegmentSuite(kVideoSegmentSuiteName,
                                                  kVideoSegmentSuiteVersion);
CachedSuite<VideoSegmentRenderSuite> sVideoSegmentRenderSuite(kVideoSegmentRenderSuiteName,
                                                              kVideoSegmentRenderSuiteVersion);
CachedSuite<AcceleratedRenderInvocationSuite> sAcceleratedRenderInvocationSuite(
    kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuiteVersion);
CachedSuite<QPixSuite> sQPixSuite(kQPixSuiteName, kQPixSuiteVersion);
CachedSuite<QPixCacheSuite> sQPixCacheSuite(kQPixCacheSuiteName, kQPixCacheSuiteVersion);
CachedSuite<MemoryManagerSuite> sMemoryManagerSuite(kMemoryManagerSuiteName,
                                                    kMemoryManagerSuiteVersion);

}  // namespace

// The accessors may be called from several threads: two that miss together may both ask the
// source, and either answer may end up cached.
const VideoSegmentSuite* GetVideoSegmentSuite() {
    return sVideoSegmentSuite.Get();
}

const VideoSegmentRenderSuite* GetVideoSegmentRenderSuite() {
    return sVideoSegmentRenderSuite.Get();
}

const AcceleratedRenderInvocationSuite* GetAcceleratedRenderInvocationSuite() {
    return sAcceleratedRenderInvocationSuite.Get();
}

// The render start wrappers call this before they start anything, so the pointer is already cached
// when a frame has to be given back after the registry has terminated.
const QPixSuite* GetQPixSuite() {
    return sQPixSuite.Get();
}

const QPixCacheSuite* GetQPixCacheSuite() {
    return sQPixCacheSuite.Get();
}

const MemoryManagerSuite* GetMemoryManagerSuite() {
    return sMemoryManagerSuite.Get();
}
