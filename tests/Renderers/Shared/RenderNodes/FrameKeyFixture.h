// A stand-in host serving two clips, each with a media input and effect operators, and the
// plug-in started against it. Video nodes are made from host node IDs the way the segment
// reader makes them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "FrameStore.h"
#include "HostSuites/HostSuites.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "RenderRequest.h"
#include "Kiln/SuiteRegistry.h"
#include "TestNodes.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"
#include "zubcore/Guid.h"

namespace framework_test {

constexpr uint32_t kTimelineID = 1;
constexpr int64_t kClipOffset = 1000;         // time offset given to the clip's video node
constexpr int64_t kMediaInputOffset = 200;    // offset of the media input within the clip
constexpr int64_t kHostTransformShift = 500;  // the clip's time transform in the host
constexpr int64_t kHoldTime = 777000;

class FrameKeyTest : public refhost::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        refhost::SequenceModel::Builder b;
        for (const char* prefix : {"", "held"}) {
            const std::string p = prefix;
            refhost::SequenceModel::Node media;
            media.name = p + "media";
            media.typeName = "RenderableNodeMediaImpl";
            const auto mediaIndex = b.AddNode(std::move(media));
            std::vector<refhost::SequenceModel::NodeIndex> effects;
            for (int i = 0; i < 3; ++i) {
                refhost::SequenceModel::Node fx;
                fx.name = p + "fx" + std::to_string(i);
                fx.typeName = "RenderableNodeEffectImpl";
                effects.push_back(b.AddNode(std::move(fx)));
            }
            refhost::SequenceModel::Node clip;
            clip.name = p + "clip";
            clip.typeName = "RenderableNodeClipImpl";
            clip.inputs.push_back({mediaIndex, kMediaInputOffset});
            clip.operators = effects;
            clip.timeTransform = refhost::TimeTransform::Offset(kHostTransformShift);
            if (!p.empty())
                clip.properties["ClipNode::FrameHoldAtTime"] = std::to_string(kHoldTime);
            const auto clipIndex = b.AddNode(std::move(clip));
            if (p.empty()) {
                refhost::SequenceModel::Timeline t;
                t.id = kTimelineID;
                t.segments.push_back({0, 100 * zubmediatypes::kFrameDuration24, 0, {}, clipIndex});
                b.AddTimeline(std::move(t));
            }
        }
        host->SetModel(b.Build());
        Kiln::SuiteRegistry::Initialize(host->BasicSuite());
    }

    void TearDown() override {
        // Everything holding host node IDs goes before the plug-in stops.
        nodes.clear();
        videoNodes.clear();
        Kiln::SuiteRegistry::Terminate();
        HostTest::TearDown();
    }

    /// The video node of the model node `name`, as the segment reader would make it.
    boost::shared_ptr<VideoNode> Video(const std::string& name, int64_t timeOffset) {
        auto node = CreateVideoNode(kTimelineID, host->IssueNodeID(name), timeOffset);
        videoNodes.push_back(node);
        return node;
    }
    /// Operator `index` of `clip`, with its owner and index set.
    boost::shared_ptr<VideoNode> Operator(const boost::shared_ptr<VideoNode>& clip,
                                          const std::string& name, int32_t index) {
        auto node = Video(name, clip->GetTimeOffset());
        auto effect = boost::dynamic_pointer_cast<VideoEffectNode>(node);
        if (effect) {
            effect->SetParent(clip);
            effect->SetOperatorIndex(index);
        }
        return node;
    }
    /// A node of class T initialised for `video` and kept until the end of the test.
    template <class T>
    T* Node(const boost::shared_ptr<VideoNode>& video) {
        InterfaceRef<IRenderNode> node = CreateNodeOf<T>();
        bool needsHostRender = false;
        node->Initialize(video, RenderRequirements(), needsHostRender);
        nodes.push_back(node);
        return static_cast<T*>(node.Get());
    }

    static RenderRequest Request(int64_t frame) {
        RenderRequest r;
        r.time = frame * zubmediatypes::kFrameDuration24;
        r.segmentTime = r.time + 10;
        r.frameRect[2] = 1920;
        r.frameRect[3] = 1080;
        r.renderRect[2] = 960;
        r.renderRect[3] = 540;
        r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(10, 11);
        r.pixelFormat = static_cast<int32_t>(MF::FourCC("bgra"));
        r.formatValueA = 3;
        r.formatValueB = 4;
        r.frameDuration = zubmediatypes::kFrameDuration24;
        r.renderID = 9;
        r.hostFlag = 1;
        return r;
    }

    /// The host's text for node `nodeID`, asked directly with the arguments given.
    std::string HostText(uint32_t nodeID, const RenderRequest& r, int64_t mappedSegmentTime,
                         const FrameFormatDescriptor& format) {
        char text[kRenderHashBufferSize] = {};
        const int32_t status = GetVideoSegmentRenderSuite()->HashNode(
            r.renderID, nodeID, r.time, mappedSegmentTime, r.frameDuration,
            r.renderRect[2] - r.renderRect[0], r.renderRect[3] - r.renderRect[1],
            r.pixelAspectRatio.GetNumerator(), r.pixelAspectRatio.GetDenominator(), &format,
            r.hostFlag, text);
        EXPECT_EQ(status, 0);
        return std::string(text, kRenderHashBufferSize);  // all 37 bytes
    }

    /// The descriptor a request must produce, spelled out with `codes`.
    static FrameFormatDescriptor Descriptor(const RenderRequest& r, const uint32_t* codes,
                                            int32_t count) {
        return FrameFormatDescriptor{codes,
                                     count,
                                     r.frameRect[2] - r.frameRect[0],
                                     r.frameRect[3] - r.frameRect[1],
                                     static_cast<int32_t>(r.pixelAspectRatio.GetNumerator()),
                                     static_cast<int32_t>(r.pixelAspectRatio.GetDenominator()),
                                     r.formatValueB,
                                     r.formatValueA,
                                     0,
                                     r.formatValueB,
                                     0};
    }

    size_t HashCalls(int slot) const {
        return host->CountCalls(kVideoSegmentRenderSuiteName, slot);
    }

    std::vector<InterfaceRef<IRenderNode>> nodes;
    std::vector<boost::shared_ptr<VideoNode>> videoNodes;
    boost::shared_ptr<FrameStore> store{new FrameStore};
};

}  // namespace framework_test
