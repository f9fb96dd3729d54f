// The node-type names the factory registers creators under and the Timeline asks for, and
// the effect match names the Timeline compares with. Created when the library loads; copy
// them only after static initialisation.
#pragma once

#include "zubcore/ImmutableString.h"

namespace NodeTypeNames {

/// Registered by the software render system.
extern const zubcore::ImmutableString kMulticamRenderNode;  ///< "MulticamRenderNode"
extern const zubcore::ImmutableString kBlackVideoSource;    ///< "BlackVideoSource"
extern const zubcore::ImmutableString kHostRenderClip;      ///< "HostRenderClip"
extern const zubcore::ImmutableString kHostRenderSubtree;   ///< "HostRenderSubtree"
extern const zubcore::ImmutableString kHostRenderSource;    ///< "HostRenderSource"

/// Asked for by the Timeline, not registered by the software render system.
extern const zubcore::ImmutableString kAdjustmentNode;      ///< "AdjustmentNode"
extern const zubcore::ImmutableString kDisabledNode;        ///< "DisabledNode"
extern const zubcore::ImmutableString kClip;                ///< "Clip"
extern const zubcore::ImmutableString kLayerBlendNode;      ///< "LayerBlendNode"
extern const zubcore::ImmutableString kNestedTimelineNode;  ///< "NestedTimelineNode"

/// Effect match names.
extern const zubcore::ImmutableString kMotion;           ///< "QZ.ZOKR Motion"
extern const zubcore::ImmutableString kOpacity;          ///< "QZ.ZOKR Opacity"
extern const zubcore::ImmutableString kMask;             ///< "QZ.ZOKR QZMask"
extern const zubcore::ImmutableString kOpacityMaskNode;  ///< "QZ.ZOKR OpacityMaskNode"

}  // namespace NodeTypeNames
