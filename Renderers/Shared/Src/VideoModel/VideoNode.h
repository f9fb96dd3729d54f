// The renderer's mirror of host segment nodes: one VideoNode per host node visited, holding
// the host node ID, the node's place in time, the host's flags and the few properties needed
// on every frame. Further properties are read from the host on demand.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Kelp/Allocated.h"
#include "zubcore/ImmutableString.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/TickTime.h"

/// What a host node is; the class of a VideoNode decides which kind it reports.
enum class VideoNodeKind : int32_t {
    Clip = 0,
    Compositor = 1,
    Transition = 2,
    Effect = 3,
    Media = 4,
    Preview = 5,
    SolidColor = 6,  // no class reports it: such nodes are base VideoNodes (Unknown)
    Disabled = 7,
    MultiCam = 8,
    Adjustment = 9,
    AdjustmentEffect = 10,
    Unknown = 11,
};

/// Frame rectangle: left, top, right, bottom.
using FrameRect = std::array<int32_t, 4>;

/// Sole owner of one host node ID: gives it back to the host (segment suite slot 8) when
/// destroyed, unless the ID is 0.
class VideoNodeIDOwner : public Kelp::Allocated<VideoNodeIDOwner> {
public:
    explicit VideoNodeIDOwner(uint32_t nodeID) noexcept : nodeID_(nodeID) {}
    ~VideoNodeIDOwner();
    VideoNodeIDOwner(const VideoNodeIDOwner&) = delete;
    VideoNodeIDOwner& operator=(const VideoNodeIDOwner&) = delete;

    /// The host node ID; 0 for none.
    uint32_t GetNodeID() const noexcept { return nodeID_; }

private:
    uint32_t nodeID_;
};

/// Base of the segment node classes; also stands for nodes of unknown or solid-colour type.
/// Written only while its tree is being built, read-only afterwards.
class VideoNode {
public:
    /// Stores the four values; no parent.
    VideoNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
              int64_t timeOffset, int32_t flags);
    virtual ~VideoNode();
    VideoNode(const VideoNode&) = delete;
    VideoNode& operator=(const VideoNode&) = delete;

    /// The kind this class represents; no host call.
    virtual VideoNodeKind GetKind() const;

    /// The node this one belongs to (owner of an operator, node above a first-input media,
    /// or what the tree builder assigns), or empty.
    boost::shared_ptr<VideoNode> GetParent() const { return parent_; }
    /// Replaces the parent; only while the tree is being built.
    void SetParent(const boost::shared_ptr<VideoNode>& newParent) { parent_ = newParent; }

    /// The host node ID (0 when none).
    uint32_t GetNodeID() const { return nodeIDOwner_ ? nodeIDOwner_->GetNodeID() : 0; }
    /// Segment time minus this is node time.
    int64_t GetTimeOffset() const { return timeOffset_; }
    /// The timeline whose segment list this node came from.
    uint32_t GetTimelineID() const { return timelineID_; }
    /// The host's flags for the node, 0 when the host gave none.
    int32_t GetFlags() const { return flags_; }

    /// The time at which to evaluate this node for a segment time: the parent clip's
    /// frame-hold time when it applies (no host call), otherwise the time minus the offset,
    /// passed through the host's time transform of this node (or of its parent) when
    /// `useHostTransform` is true.
    int64_t MapSegmentTime(int64_t segmentTime, bool useHostTransform) const;

    /// Typed readers: 0 and `value` set from the host's property text, or kResultFailure with
    /// `value` untouched when the host has no such property (or a suite is unavailable).
    int32_t GetBoolProperty(const char* key, bool& value) const;
    int32_t GetInt32Property(const char* key, int32_t& value) const;
    int32_t GetUInt32Property(const char* key, uint32_t& value) const;
    int32_t GetInt64Property(const char* key, int64_t& value) const;
    int32_t GetDoubleProperty(const char* key, double& value) const;
    int32_t GetStringProperty(const char* key, std::string& value) const;
    int32_t GetImmutableStringProperty(const char* key, zubcore::ImmutableString& value) const;

    /// Named getters: the property's value, or its default when the host does not have it.
    bool GetAdjustmentMediaIsOpaque() const;                  ///< default false
    bool GetClipBackwards() const;                            ///< default false
    double GetClipSpeed() const;                              ///< default 1.0
    bool HasTimeRemapping() const;                            ///< whether the property exists
    zubcore::ImmutableString GetFilterMatchName() const;      ///< default empty
    zubcore::ImmutableString GetTransitionMatchName() const;  ///< default empty
    double GetMediaClipSpeed() const;                         ///< default 1.0
    int64_t GetStreamFrameRate() const;  ///< the stream's frame duration in ticks, default 0
    int32_t GetStreamFieldType() const;  ///< host field-type code, default 0
    bool IsStreamRollCrawl() const;      ///< default false
    bool IsMediaOffline() const;         ///< default false
    bool IsMediaPending() const;         ///< default false
    bool GetStreamIgnoreAlpha() const;   ///< default false
    bool GetStreamInvertAlpha() const;   ///< default false
    /// True at the first of reverse field dominance, deinterlace always, remove flicker and
    /// interlace consecutive frames that is set; the later ones are not read.
    bool NeedsFieldProcessing() const;
    /// `track` = selected multicam track (0 preset); returns the reader's result code.
    int32_t GetSelectedMulticamTrack(int32_t& track) const;
    int32_t GetSelectedMulticamTrackTimelineID() const;  ///< default 0 (none)
    int32_t GetNestedSequenceTimelineID() const;         ///< default 0 (not nested)
    int32_t GetStreamFrameVidSubType() const;            ///< default 0

    /// Number of inputs / operators into `count` (which keeps its preset when the host fails).
    /// Returns 0, or kResultFailure when the segment suite is unavailable.
    int32_t GetInputCount(int32_t& count) const;
    int32_t GetOperatorCount(int32_t& count) const;

private:
    // Declared in this order so that destruction gives the ID back before the parent goes.
    boost::shared_ptr<VideoNode> parent_;
    boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner_;
    int64_t timeOffset_;
    uint32_t timelineID_;
    int32_t flags_;
};

/// A clip, with its frame hold read from the host at creation.
class VideoClipNode : public VideoNode, public Kelp::Allocated<VideoClipNode> {
public:
    /// Reads the frame-hold time and the frame-hold-filters flag.
    VideoClipNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                  int64_t timeOffset, int32_t flags);
    VideoNodeKind GetKind() const override;

    /// The held time, kUnsetTickTime when the clip holds no frame.
    int64_t GetFrameHoldTime() const { return frameHoldTime_; }
    bool HasFrameHold() const { return frameHoldTime_ != kUnsetTickTime; }
    /// Whether the hold also applies to the clip's effect operators.
    bool GetFrameHoldFilters() const { return frameHoldFilters_; }

private:
    int64_t frameHoldTime_ = kUnsetTickTime;
    bool frameHoldFilters_ = false;
};

/// Media (or preview media), with its frame format read from the host at creation.
class VideoMediaNode : public VideoNode, public Kelp::Allocated<VideoMediaNode> {
public:
    /// Reads frame size, pixel aspect ratio and scale-to-frame policy.
    VideoMediaNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                   int64_t timeOffset, int32_t flags);
    /// Preview when marked so, otherwise Media.
    VideoNodeKind GetKind() const override;

    bool IsPreview() const { return isPreview_; }
    /// Marks the node as preview media; only while it is being created.
    void SetPreview() { isPreview_ = true; }
    /// The host's scale-to-frame policy code, 0 when none.
    int32_t GetScaleToFramePolicy() const { return scaleToFramePolicy_; }
    zubmediatypes::PixelAspectRatio GetPixelAspectRatio() const { return pixelAspectRatio_; }
    /// 0, 0, stream width, stream height.
    FrameRect GetFrameRect() const { return frameRect_; }

private:
    bool isPreview_ = false;
    int32_t scaleToFramePolicy_ = 0;
    zubmediatypes::PixelAspectRatio pixelAspectRatio_{1, 1};
    FrameRect frameRect_{{0, 0, 0, 0}};
};

/// An effect operator (or an effect reached as an input).
class VideoEffectNode : public VideoNode, public Kelp::Allocated<VideoEffectNode> {
public:
    VideoEffectNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                    int64_t timeOffset, int32_t flags);
    VideoNodeKind GetKind() const override;

    /// Position of this operator within its owner (0 until set).
    int32_t GetOperatorIndex() const { return operatorIndex_; }
    void SetOperatorIndex(int32_t index) { operatorIndex_ = index; }

private:
    int32_t operatorIndex_ = 0;
};

/// The effect of an adjustment layer.
class VideoAdjustmentEffectNode : public VideoEffectNode {
public:
    using VideoEffectNode::VideoEffectNode;
    VideoNodeKind GetKind() const override;
};

/// A transition between two inputs.
class VideoTransitionNode : public VideoNode, public Kelp::Allocated<VideoTransitionNode> {
public:
    using VideoNode::VideoNode;
    VideoNodeKind GetKind() const override;
};

/// A compositor of layers.
class VideoCompositorNode : public VideoNode, public Kelp::Allocated<VideoCompositorNode> {
public:
    using VideoNode::VideoNode;
    VideoNodeKind GetKind() const override;
};

/// A multicam source.
class VideoMultiCamNode : public VideoNode, public Kelp::Allocated<VideoMultiCamNode> {
public:
    using VideoNode::VideoNode;
    VideoNodeKind GetKind() const override;
};

/// An adjustment layer.
class VideoAdjustmentNode : public VideoNode, public Kelp::Allocated<VideoAdjustmentNode> {
public:
    using VideoNode::VideoNode;
    VideoNodeKind GetKind() const override;
};

/// A disabled node.
class VideoDisabledNode : public VideoNode, public Kelp::Allocated<VideoDisabledNode> {
public:
    using VideoNode::VideoNode;
    VideoNodeKind GetKind() const override;
};
