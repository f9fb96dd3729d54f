/*
 * Defines the name strings that the header declares, each built from a literal. The include is
 * needed for more than the type: without the extern declarations these const objects would be
 * local to this unit and other units would not link.
 */
#include "RenderNodes/NodeTypeNames.h"

namespace NodeTypeNames {

using zubcore::ImmutableString;

const ImmutableString kMulticamRenderNode = ImmutableString::CreateStatic("MulticamRenderNode");
const ImmutableString kBlackVideoSource = ImmutableString::CreateStatic("BlackVideoSource");
const ImmutableString kHostRenderClip = ImmutableString::CreateStatic("HostRenderClip");
const ImmutableString kHostRenderSubtree = ImmutableString::CreateStatic("HostRenderSubtree");
const ImmutableString kHostRenderSource = ImmutableString::CreateStatic("HostRenderSource");
const ImmutableString kAdjustmentNode = ImmutableString::CreateStatic("AdjustmentNode");
const ImmutableString kDisabledNode = ImmutableString::CreateStatic("DisabledNode");
const ImmutableString kClip = ImmutableString::CreateStatic("Clip");
const ImmutableString kLayerBlendNode = ImmutableString::CreateStatic("LayerBlendNode");
const ImmutableString kNestedTimelineNode = ImmutableString::CreateStatic("NestedTimelineNode");
// Effect match names are compared as text, so prefix, spaces and case all count; kMask, for one,
// stands for a name ending in "QZMask".
const ImmutableString kMotion = ImmutableString::CreateStatic("QZ.ZOKR Motion");
const ImmutableString kOpacity = ImmutableString::CreateStatic("QZ.ZOKR Opacity");
const ImmutableString kMask = ImmutableString::CreateStatic("QZ.ZOKR QZMask");
const ImmutableString kOpacityMaskNode = ImmutableString::CreateStatic("QZ.ZOKR OpacityMaskNode");

}  // namespace NodeTypeNames
