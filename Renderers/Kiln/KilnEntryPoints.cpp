// The exported entry points; built only into libKiln.so.
#include "Kiln/KilnEntryPoints.h"

#include "Kiln/SoftwareRenderSystem.h"
#include "Kiln/SuiteRegistry.h"
#include "RenderNodes/BoundaryGuard.h"

namespace Kiln {

void Initialize(SPBasicSuite* basic) {
    GuardedVoid([&] { SuiteRegistry::Initialize(basic); });
}

boost::shared_ptr<RenderSystem> CreateRenderSystem(
    int timelineID, bool alternateAcquire, const char* acquireQualifier, unsigned int sequenceCodec,
    const boost::shared_ptr<RenderSystem>& previous) {
    // A render system that could not be made in full answers as none: the host's call must
    // not unwind, and what the construction took is freed by then.
    return GuardedCall(boost::shared_ptr<RenderSystem>(), [&] {
        return MakeSoftwareRenderSystem(timelineID, alternateAcquire, acquireQualifier,
                                        sequenceCodec, previous);
    });
}

void Terminate() {
    GuardedVoid([] { SuiteRegistry::Terminate(); });
}

}  // namespace Kiln
