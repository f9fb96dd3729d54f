/*
 * Wraps one host node per object, reading its properties as text converted to typed values and
 * mapping segment times into the node's own time. Every property read goes through ReadProperty,
 * which fetches the host suites, asks for the text, converts it and gives it back. The typed
 * readers report a result code and leave the caller's variable alone on failure; the named getters
 * build on that to supply a default. Clip and media nodes read some properties once, at
 * construction, and MapSegmentTime later uses the clip's stored hold settings together with the
 * virtual GetKind. The host node ID sits in a shared owner, which releases it when the last
 * reference goes.
 */
#include "VideoModel/VideoNode.h"

#include <utility>

#include "HostResults.h"
#include "HostSuites/HostSuites.h"
#include "VideoModel/PropertyKeys.h"
#include "VideoModel/PropertyText.h"

namespace {

// Gives a host property text back through the memory manager, also when conversion throws.
class HostText {
public:
    // Takes over `text`: from here on the destructor is what frees it, so the caller must not free
    // it as well. `memory` must be non-null whenever `text` is, since the destructor calls through
    // it unchecked.
    HostText(const MemoryManagerSuite* memory, char* text) : memory_(memory), text_(text) {}
    ~HostText() {
        if (text_ != nullptr)
            memory_->FreeText(text_);
    }
    // A copy would free the same host text a second time.
    HostText(const HostText&) = delete;
    HostText& operator=(const HostText&) = delete;
    // The pointer is valid only while this object lives. A null text reads as an empty string, so
    // converters need no null check.
    const char* c_str() const { return text_ != nullptr ? text_ : ""; }

private:
    const MemoryManagerSuite* memory_;
    char* text_;
};

// One property read: asks the host for `key` of `nodeID` and, on success, hands the text to
// `convert`, then gives the text back. Nothing is asked when a suite is unavailable, so no
// host text can be left unreleased.
template <class Convert>
int32_t ReadProperty(uint32_t nodeID, const char* key, Convert&& convert) {
    // Both suites are needed before the host is asked: one to fetch the text, the other to free
    // it.
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    const MemoryManagerSuite* memory = GetMemoryManagerSuite();
    if (segments == nullptr || memory == nullptr)
        return kResultFailure;
    char* received = nullptr;
    // Failure returns before `convert` runs, so the caller's variable keeps what it held. ReadOr
    // and the constructors rely on this for their defaults.
    if (segments->GetNodeProperty(nodeID, key, &received) != 0)
        return kResultFailure;
    HostText text(memory, received);
    convert(text.c_str());
    return 0;
}

}  // namespace

// Runs when the last node sharing this owner lets go of it, so the host sees one release per owner
// rather than one per VideoNode. An ID of 0 stands for no node, and nothing is released for it.
VideoNodeIDOwner::~VideoNodeIDOwner() {
    if (nodeID_ == 0)
        return;
    if (const VideoSegmentSuite* segments = GetVideoSegmentSuite())
        segments->ReleaseNode(nodeID_);
}

// Only stores its arguments and asks the host for nothing. Derived constructors may read
// properties in their bodies because the ID owner is already in place by then.
VideoNode::VideoNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                     int64_t timeOffset, int32_t flags)
    : nodeIDOwner_(std::move(nodeIDOwner)),
      timeOffset_(timeOffset),
      timelineID_(timelineID),
      flags_(flags) {}

VideoNode::~VideoNode() = default;

// The default for node classes that do not override it. MapSegmentTime decides on frame holds by
// this value, so an Unknown node is never held.
VideoNodeKind VideoNode::GetKind() const {
    return VideoNodeKind::Unknown;
}

// Subtracts the node's offset, then optionally lets the host transform the result. With an offset
// of 400, segment time 1000 becomes local time 600. A frame hold on the parent clip overrides both
// steps, even when `useHostTransform` is false.
int64_t VideoNode::MapSegmentTime(int64_t segmentTime, bool useHostTransform) const {
    // Host times wrap rather than overflow, so that absurd offsets stay defined.
    const int64_t local = static_cast<int64_t>(static_cast<uint64_t>(segmentTime) -
                                               static_cast<uint64_t>(timeOffset_));
    // The host transform is applied with the parent's node ID when there is a parent, and with
    // this node's own ID otherwise. The offset is this node's in both cases.
    const VideoNode* transformed = this;
    if (parent_) {
        transformed = parent_.get();
        // Preview media and adjustment effects are never held.
        if (const auto* clip = dynamic_cast<const VideoClipNode*>(parent_.get())) {
            // GetKind is virtual, so a media node marked as preview answers Preview here and fails
            // the test below. An effect also needs the clip's filter hold flag; media does not.
            const VideoNodeKind kind = GetKind();
            const bool held = kind == VideoNodeKind::Media ||
                              (kind == VideoNodeKind::Effect && clip->GetFrameHoldFilters());
            if (held && clip->HasFrameHold())
                return clip->GetFrameHoldTime();
        }
    }
    if (!useHostTransform)
        return local;
    // Starts as the local time, which is what the caller gets when the suite is unavailable.
    int64_t result = local;
    if (const VideoSegmentSuite* segments = GetVideoSegmentSuite()) {
        segments->TransformNodeTime(transformed->GetNodeID(), local, &result);
    }
    return result;
}

// Like the other typed readers, returns 0 on success and kResultFailure otherwise, and writes
// `value` only on success. Callers preset `value` to get a default.
int32_t VideoNode::GetBoolProperty(const char* key, bool& value) const {
    return ReadProperty(GetNodeID(), key,
                        [&](const char* text) { value = PropertyTextToBool(text); });
}

// Out-of-range text saturates instead of wrapping: "3000000000" gives 2147483647. Parsing stops at
// the first character that is not a digit, so "12.5" gives 12.
int32_t VideoNode::GetInt32Property(const char* key, int32_t& value) const {
    return ReadProperty(GetNodeID(), key,
                        [&](const char* text) { value = PropertyTextToInt32(text); });
}

// A minus sign wraps instead of failing: "-1" has magnitude 1, and 0 - 1 modulo 2^32 gives
// 4294967295.
int32_t VideoNode::GetUInt32Property(const char* key, uint32_t& value) const {
    return ReadProperty(GetNodeID(), key,
                        [&](const char* text) { value = PropertyTextToUInt32(text); });
}

int32_t VideoNode::GetInt64Property(const char* key, int64_t& value) const {
    return ReadProperty(GetNodeID(), key,
                        [&](const char* text) { value = PropertyTextToInt64(text); });
}

int32_t VideoNode::GetDoubleProperty(const char* key, double& value) const {
    return ReadProperty(GetNodeID(), key,
                        [&](const char* text) { value = PropertyTextToDouble(text); });
}

// The text has to be copied inside the converter, because the host's buffer is freed as soon as
// ReadProperty returns.
int32_t VideoNode::GetStringProperty(const char* key, std::string& value) const {
    return ReadProperty(GetNodeID(), key, [&](const char* text) { value.assign(text); });
}

int32_t VideoNode::GetImmutableStringProperty(const char* key,
                                              zubcore::ImmutableString& value) const {
    return ReadProperty(GetNodeID(), key, [&](const char* text) {
        value = zubcore::ImmutableString::CreateDynamic(text);
    });
}

namespace {

// Presets `fallback`, reads, and returns whatever the reader left.
template <class T, class Reader>
T ReadOr(const VideoNode& node, Reader reader, const char* key, T fallback) {
    // T is deduced from `fallback` and must be exactly the type the reader takes by reference,
    // which is why callers write int64_t{0} or int32_t{0}. The result code is dropped, so a caller
    // cannot tell the fallback from an equal value sent by the host.
    T value = fallback;
    (node.*reader)(key, value);
    return value;
}

}  // namespace

bool VideoNode::GetAdjustmentMediaIsOpaque() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kAdjustmentNode_AdjustmentMediaIsOpaque,
                  false);
}

bool VideoNode::GetClipBackwards() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kClipNode_ClipBackwards, false);
}

double VideoNode::GetClipSpeed() const {
    return ReadOr(*this, &VideoNode::GetDoubleProperty, kClipNode_ClipSpeed, 1.0);
}

// The property counts as present when the host answers the read at all; its content plays no part.
bool VideoNode::HasTimeRemapping() const {
    std::string discarded;
    return GetStringProperty(kClipNode_TimeRemapping, discarded) == 0;
}

zubcore::ImmutableString VideoNode::GetFilterMatchName() const {
    return ReadOr(*this, &VideoNode::GetImmutableStringProperty, kEffectNode_FilterMatchName,
                  zubcore::ImmutableString());
}

zubcore::ImmutableString VideoNode::GetTransitionMatchName() const {
    return ReadOr(*this, &VideoNode::GetImmutableStringProperty,
                  kTransitionNode_TransitionMatchName, zubcore::ImmutableString());
}

// Reads the media node's own speed key, not the clip's as GetClipSpeed does. A node of the wrong
// family fails the read and so reports 1.0.
double VideoNode::GetMediaClipSpeed() const {
    return ReadOr(*this, &VideoNode::GetDoubleProperty, kMediaNode_ClipSpeed, 1.0);
}

int64_t VideoNode::GetStreamFrameRate() const {
    return ReadOr(*this, &VideoNode::GetInt64Property, kMediaNode_StreamFrameRate, int64_t{0});
}

int32_t VideoNode::GetStreamFieldType() const {
    return ReadOr(*this, &VideoNode::GetInt32Property, kMediaNode_StreamFieldType, int32_t{0});
}

bool VideoNode::IsStreamRollCrawl() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kMediaNode_StreamIsRollCrawl, false);
}

bool VideoNode::IsMediaOffline() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kMediaNode_MediaIsOffline, false);
}

bool VideoNode::IsMediaPending() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kMediaNode_MediaIsPending, false);
}

bool VideoNode::GetStreamIgnoreAlpha() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kMediaNode_StreamIgnoreAlpha, false);
}

bool VideoNode::GetStreamInvertAlpha() const {
    return ReadOr(*this, &VideoNode::GetBoolProperty, kMediaNode_StreamInvertAlpha, false);
}

// Asks the host for up to four flags in turn and stops at the first that is true. A failed read
// counts as false, so a node without these properties needs no processing.
bool VideoNode::NeedsFieldProcessing() const {
    static const char* const kKeys[] = {
        kMediaNode_StreamReverseFieldDominance,
        kMediaNode_DeinterlaceAlways,
        kMediaNode_RemoveFlicker,
        kMediaNode_InterlaceConsecutiveFrames,
    };
    for (const char* key : kKeys) {
        if (ReadOr(*this, &VideoNode::GetBoolProperty, key, false))
            return true;
    }
    return false;
}

// Sets `track` to 0 before reading, so it is defined even on failure; the result code tells that
// case from a real track 0.
int32_t VideoNode::GetSelectedMulticamTrack(int32_t& track) const {
    track = 0;
    return GetInt32Property(kMediaNode_SelectedMulticamTrack, track);
}

int32_t VideoNode::GetSelectedMulticamTrackTimelineID() const {
    return ReadOr(*this, &VideoNode::GetInt32Property, kMediaNode_SelectedMulticamTrackTimelineID,
                  int32_t{0});
}

// Gives 0 when the read fails, as for a node of another family.
int32_t VideoNode::GetNestedSequenceTimelineID() const {
    return ReadOr(*this, &VideoNode::GetInt32Property, kMediaNode_NestedSequenceTimelineID,
                  int32_t{0});
}

int32_t VideoNode::GetStreamFrameVidSubType() const {
    return ReadOr(*this, &VideoNode::GetInt32Property, kMediaNode_StreamFrameVidSubType,
                  int32_t{0});
}

// Asks the suite directly instead of reading a property. Without the suite, `count` is left
// untouched and kResultFailure is returned.
int32_t VideoNode::GetInputCount(int32_t& count) const {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return kResultFailure;
    segments->GetNodeInputCount(GetNodeID(), &count);
    return 0;
}

int32_t VideoNode::GetOperatorCount(int32_t& count) const {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return kResultFailure;
    segments->GetNodeOperatorCount(GetNodeID(), &count);
    return 0;
}

// Reads the hold settings once, so MapSegmentTime on the child nodes uses stored values instead of
// asking the host each time. A hold changed in the host later does not reach an existing object.
VideoClipNode::VideoClipNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                             int64_t timeOffset, int32_t flags)
    : VideoNode(timelineID, std::move(nodeIDOwner), timeOffset, flags) {
    GetInt64Property(kClipNode_FrameHoldAtTime, frameHoldTime_);
    GetBoolProperty(kClipNode_FrameHoldFilters, frameHoldFilters_);
}

VideoNodeKind VideoClipNode::GetKind() const {
    return VideoNodeKind::Clip;
}

VideoMediaNode::VideoMediaNode(uint32_t timelineID, boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                               int64_t timeOffset, int32_t flags)
    : VideoNode(timelineID, std::move(nodeIDOwner), timeOffset, flags) {
    // Only elements 2 and 3 are filled from the host; the first two keep their initial values.
    GetInt32Property(kMediaNode_StreamFrameWidth, frameRect_[2]);
    GetInt32Property(kMediaNode_StreamFrameHeight, frameRect_[3]);

    // Both start at 1 so that failed reads leave a 1:1 ratio and not a zero denominator.
    int32_t numerator = 1;
    int32_t denominator = 1;
    GetInt32Property(kMediaNode_StreamPixelAspectRatioNum, numerator);
    GetInt32Property(kMediaNode_StreamPixelAspectRatioDen, denominator);
    pixelAspectRatio_.SetValue(static_cast<uint32_t>(numerator),
                               static_cast<uint32_t>(denominator));

    // Older hosts only say whether the clip scales to the frame size.
    scaleToFramePolicy_ = 0;
    // The result code decides, not the value: a policy of 0 that was read successfully stands.
    // Only a failed read turns to the boolean key, where "1" gives policy 1 and another failure
    // gives 0.
    if (GetInt32Property(kMediaNode_ClipScaleToFramePolicy, scaleToFramePolicy_) != 0) {
        bool scaleToFrameSize = false;
        GetBoolProperty(kMediaNode_ClipScaleToFrameSize, scaleToFrameSize);
        scaleToFramePolicy_ = scaleToFrameSize ? 1 : 0;
    }
}

// Evaluated at each call, so the answer follows `isPreview_`. Answering Preview exempts the node
// from its parent clip's frame hold.
VideoNodeKind VideoMediaNode::GetKind() const {
    return isPreview_ ? VideoNodeKind::Preview : VideoNodeKind::Media;
}

VideoEffectNode::VideoEffectNode(uint32_t timelineID,
                                 boost::shared_ptr<VideoNodeIDOwner> nodeIDOwner,
                                 int64_t timeOffset, int32_t flags)
    : VideoNode(timelineID, std::move(nodeIDOwner), timeOffset, flags) {}

// This kind makes the node follow the parent clip's hold time when the clip also holds its
// filters.
VideoNodeKind VideoEffectNode::GetKind() const {
    return VideoNodeKind::Effect;
}
// Being a kind apart from Effect is what keeps these nodes out of the hold test in MapSegmentTime,
// whatever the clip's filter flag says.
VideoNodeKind VideoAdjustmentEffectNode::GetKind() const {
    return VideoNodeKind::AdjustmentEffect;
}
// Like the kinds below, this one matches neither hold test, so under a held clip the node's time
// still runs through the offset and the optional host transform.
VideoNodeKind VideoTransitionNode::GetKind() const {
    return VideoNodeKind::Transition;
}
VideoNodeKind VideoCompositorNode::GetKind() const {
    return VideoNodeKind::Compositor;
}
VideoNodeKind VideoMultiCamNode::GetKind() const {
    return VideoNodeKind::MultiCam;
}
VideoNodeKind VideoAdjustmentNode::GetKind() const {
    return VideoNodeKind::Adjustment;
}
// Disabling a node changes only what it reports here; its times are still mapped in
// MapSegmentTime, without a hold.
VideoNodeKind VideoDisabledNode::GetKind() const {
    return VideoNodeKind::Disabled;
}
