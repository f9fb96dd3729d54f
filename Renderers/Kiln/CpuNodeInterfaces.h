// Interface identifiers of the software renderer's own render nodes, under the names the
// renderer uses. The values live with the other render node identifiers.
#pragma once

#include "RenderNodeInterfaces.h"

namespace Kiln {

/// {DE54C510-4466-429C-8CAF-0CA2788CC9AA}: BaseHostRenderNode and MatchingClipNode alike.
using ::kHostRenderNodeInterfaceID;
/// {9E2033EA-C93E-4C25-A5A1-3DF12896AF3E}: BlackVideoSourceNode.
using ::kBlackVideoSourceNodeInterfaceID;
/// {F84121AB-F0BD-4F84-A4C8-FB420D7F1951}: MultiCamRenderNode.
using ::kMultiCamRenderNodeInterfaceID;

}  // namespace Kiln
