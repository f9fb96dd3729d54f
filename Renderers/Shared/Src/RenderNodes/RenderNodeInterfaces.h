// Interface identifiers of the render node classes. kRenderNodeInterfaceID (IRenderNode) is
// declared with the interface itself.
#pragma once

#include "IRenderNode.h"
#include "zubcore/Guid.h"

/// RenderNodeBase and every class that exposes it: {63265DAD-A344-4EB8-859F-19BC2174FF07}.
inline constexpr zubcore::Guid kRenderNodeBaseInterfaceID{
    0x63265DAD, 0xA344, 0x4EB8, 0x85, 0x9F, 0x19, 0xBC, 0x21, 0x74, 0xFF, 0x07};

/// Host-rendered subtrees, whose frame keys are hashed apart from plain nodes':
/// {54C17723-704E-4AFE-8469-1BEC478FEC3D}.
inline constexpr zubcore::Guid kHostRenderSubtreeInterfaceID{
    0x54C17723, 0x704E, 0x4AFE, 0x84, 0x69, 0x1B, 0xEC, 0x47, 0x8F, 0xEC, 0x3D};

/// The CPU host render node and matching clip node (one value for both):
/// {DE54C510-4466-429C-8CAF-0CA2788CC9AA}.
inline constexpr zubcore::Guid kHostRenderNodeInterfaceID{
    0xDE54C510, 0x4466, 0x429C, 0x8C, 0xAF, 0x0C, 0xA2, 0x78, 0x8C, 0xC9, 0xAA};

/// The black video source: {9E2033EA-C93E-4C25-A5A1-3DF12896AF3E}.
inline constexpr zubcore::Guid kBlackVideoSourceNodeInterfaceID{
    0x9E2033EA, 0xC93E, 0x4C25, 0xA5, 0xA1, 0x3D, 0xF1, 0x28, 0x96, 0xAF, 0x3E};

/// The multicam render node: {F84121AB-F0BD-4F84-A4C8-FB420D7F1951}.
inline constexpr zubcore::Guid kMultiCamRenderNodeInterfaceID{
    0xF84121AB, 0xF0BD, 0x4F84, 0xA4, 0xC8, 0xFB, 0x42, 0x0D, 0x7F, 0x19, 0x51};

/// The nested-timeline interface a "NestedTimelineNode" may offer:
/// {6A181079-6EDE-4D42-86AD-6DC24B148198}.
inline constexpr zubcore::Guid kNestedTimelineNodeInterfaceID{
    0x6A181079, 0x6EDE, 0x4D42, 0x86, 0xAD, 0x6D, 0xC2, 0x4B, 0x14, 0x81, 0x98};
