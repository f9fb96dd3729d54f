// The exported entry points; built only into libKiln.so.
#include "Kiln/KilnEntryPoints.h"

#include "Kiln/SoftwareRenderSystem.h"
#include "Kiln/SuiteRegistry.h"

namespace Kiln {

void Initialize(SPBasicSuite* basic) {
    SuiteRegistry::Initialize(basic);
}

boost::shared_ptr<RenderSystem> CreateRenderSystem(
    int timelineID, bool alternateAcquire, const char* acquireQualifier, unsigned int sequenceCodec,
    const boost::shared_ptr<RenderSystem>& previous) {
    return MakeSoftwareRenderSystem(timelineID, alternateAcquire, acquireQualifier, sequenceCodec,
                                    previous);
}

void Terminate() {
    SuiteRegistry::Terminate();
}

}  // namespace Kiln
