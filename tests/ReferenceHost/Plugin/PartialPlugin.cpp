// A plug-in file that lacks CreateRenderSystem.
#include "SPBasicSuite.h"

namespace Kiln {
__attribute__((visibility("default"))) void Initialize(SPBasicSuite*) {}
__attribute__((visibility("default"))) void Terminate() {}
}  // namespace Kiln
