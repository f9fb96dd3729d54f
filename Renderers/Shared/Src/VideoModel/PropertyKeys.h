// Keys of the host node properties the renderer reads (segment suite slot 15). A key names a
// node family and a property; asking a node of another family simply fails.
#pragma once

// Read once when a node is created.
inline constexpr char kClipNode_FrameHoldAtTime[] = "ClipNode::FrameHoldAtTime";
// Matters only to nodes of the Effect kind below a clip: VideoNode::MapSegmentTime gives them the
// clip's hold time when this reads as true, while Media nodes are held without asking it.
inline constexpr char kClipNode_FrameHoldFilters[] = "ClipNode::FrameHoldFilters";
// Width and height land in elements 2 and 3 of the media node's frame rectangle. When a read
// fails, its element keeps the value it was initialised with.
inline constexpr char kMediaNode_StreamFrameWidth[] = "MediaNode::StreamFrameWidth";
inline constexpr char kMediaNode_StreamFrameHeight[] = "MediaNode::StreamFrameHeight";
// Numerator and denominator are two separate reads, each starting from 1, so a host that answers
// neither gives a ratio of 1:1.
inline constexpr char kMediaNode_StreamPixelAspectRatioNum[] =
    "MediaNode::StreamPixelAspectRatioNum";
inline constexpr char kMediaNode_StreamPixelAspectRatioDen[] =
    "MediaNode::StreamPixelAspectRatioDen";
// Asked first. The ClipScaleToFrameSize key is read only when this one fails, and its boolean then
// becomes policy 1 or 0.
inline constexpr char kMediaNode_ClipScaleToFramePolicy[] = "MediaNode::ClipScaleToFramePolicy";
inline constexpr char kMediaNode_ClipScaleToFrameSize[] = "MediaNode::ClipScaleToFrameSize";

// Read on demand by the named getters of VideoNode.
inline constexpr char kAdjustmentNode_AdjustmentMediaIsOpaque[] =
    "AdjustmentNode::AdjustmentMediaIsOpaque";
inline constexpr char kClipNode_ClipBackwards[] = "ClipNode::ClipBackwards";
// Separate from the MediaNode::ClipSpeed key, which has its own getter. Both are read as floating
// point and give 1.0 when the read fails.
inline constexpr char kClipNode_ClipSpeed[] = "ClipNode::ClipSpeed";
// Only the success of this read counts; HasTimeRemapping throws the text away.
inline constexpr char kClipNode_TimeRemapping[] = "ClipNode::TimeRemapping";
inline constexpr char kEffectNode_FilterMatchName[] = "EffectNode::FilterMatchName";
inline constexpr char kTransitionNode_TransitionMatchName[] = "TransitionNode::TransitionMatchName";
inline constexpr char kMediaNode_ClipSpeed[] = "MediaNode::ClipSpeed";
// Read as a 64-bit integer, unlike the other numeric stream keys here, which go through the 32-bit
// reader.
inline constexpr char kMediaNode_StreamFrameRate[] = "MediaNode::StreamFrameRate";
inline constexpr char kMediaNode_StreamFieldType[] = "MediaNode::StreamFieldType";
inline constexpr char kMediaNode_StreamIsRollCrawl[] = "MediaNode::StreamIsRollCrawl";
inline constexpr char kMediaNode_MediaIsOffline[] = "MediaNode::MediaIsOffline";
inline constexpr char kMediaNode_MediaIsPending[] = "MediaNode::MediaIsPending";
inline constexpr char kMediaNode_StreamIgnoreAlpha[] = "MediaNode::StreamIgnoreAlpha";
inline constexpr char kMediaNode_StreamInvertAlpha[] = "MediaNode::StreamInvertAlpha";
// This key and the three after it are alternatives for NeedsFieldProcessing: one that reads as
// true is enough.
inline constexpr char kMediaNode_StreamReverseFieldDominance[] =
    "MediaNode::StreamReverseFieldDominance";
inline constexpr char kMediaNode_DeinterlaceAlways[] = "MediaNode::DeinterlaceAlways";
inline constexpr char kMediaNode_RemoveFlicker[] = "MediaNode::RemoveFlicker";
inline constexpr char kMediaNode_InterlaceConsecutiveFrames[] =
    "MediaNode::InterlaceConsecutiveFrames";
// Its getter hands back the result code as well, so a caller can tell track 0 from a failed read.
inline constexpr char kMediaNode_SelectedMulticamTrack[] = "MediaNode::SelectedMulticamTrack";
inline constexpr char kMediaNode_SelectedMulticamTrackTimelineID[] =
    "MediaNode::SelectedMulticamTrackTimelineID";
inline constexpr char kMediaNode_NestedSequenceTimelineID[] = "MediaNode::NestedSequenceTimelineID";
inline constexpr char kMediaNode_StreamFrameVidSubType[] = "MediaNode::StreamFrameVidSubType";

// Read by the multicam render node through the typed readers, into fields of its own.
inline constexpr char kMulticamNode_SelectedTrack[] = "MulticamNode::SelectedTrack";
inline constexpr char kMulticamNode_CamerasPerPage[] = "MulticamNode::CamerasPerPage";
inline constexpr char kMulticamNode_CurrentPage[] = "MulticamNode::CurrentPage";
inline constexpr char kMulticamNode_ShowProgram[] = "MulticamNode::ShowProgram";
inline constexpr char kMulticamNode_Recording[] = "MulticamNode::Recording";
inline constexpr char kMulticamNode_IsNonMultiCam[] = "MulticamNode::IsNonMultiCam";
inline constexpr char kMulticamNode_UseTimeRemapping[] = "MulticamNode::UseTimeRemapping";
