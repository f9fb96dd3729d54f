// The six accessors of HostSuites.h. All callers go through these, so each suite has one
// cache and one name string, hence one registry entry.
#include "HostSuites.h"

#include "CachedSuite.h"

namespace {

// Type, name and version on each of these objects must describe the same suite, because callers
// use the returned pointer as that type. The objects have internal linkage, so other source files
// can reach a cache only through its accessor below.
Kiln::CachedSuite<VideoSegmentSuite> sVideoSegmentSuite(kVideoSegmentSuiteName,
                                                        kVideoSegmentSuiteVersion);
Kiln::CachedSuite<VideoSegmentRenderSuite> sVideoSegmentRenderSuite(
    kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuiteVersion);
Kiln::CachedSuite<AcceleratedRenderInvocationSuite> sAcceleratedRenderInvocationSuite(
    kAcceleratedRenderInvocationSuiteName, kAcceleratedRenderInvocationSuiteVersion);
Kiln::CachedSuite<QPixSuite> sQPixSuite(kQPixSuiteName, kQPixSuiteVersion);
Kiln::CachedSuite<QPixCacheSuite> sQPixCacheSuite(kQPixCacheSuiteName, kQPixCacheSuiteVersion);
Kiln::CachedSuite<MemoryManagerSuite> sMemoryManagerSuite(kMemoryManagerSuiteName,
                                                          kMemoryManagerSuiteVersion);

}  // namespace

// Asks the cache on each call instead of keeping a pointer of its own. Callers should do the same
// and not hold the result past the last Terminate, which releases the acquired suites.
const VideoSegmentSuite* GetVideoSegmentSuite() {
    return sVideoSegmentSuite.Get();
}

const VideoSegmentRenderSuite* GetVideoSegmentRenderSuite() {
    return sVideoSegmentRenderSuite.Get();
}

const AcceleratedRenderInvocationSuite* GetAcceleratedRenderInvocationSuite() {
    return sAcceleratedRenderInvocationSuite.Get();
}

const QPixSuite* GetQPixSuite() {
    return sQPixSuite.Get();
}

const QPixCacheSuite* GetQPixCacheSuite() {
    return sQPixCacheSuite.Get();
}

const MemoryManagerSuite* GetMemoryManagerSuite() {
    return sMemoryManagerSuite.Get();
}
