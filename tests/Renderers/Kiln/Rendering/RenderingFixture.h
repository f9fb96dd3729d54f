// The in-process fixture of the rendering tests: a fresh stand-in host with scripted render
// backends, the plug-in's suite registry started on it, a small sequence model, and helpers to
// make video nodes, render nodes, requests and stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "FrameStore.h"
#include "IRenderNode.h"
#include "Kelp/InterfaceRef.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Testing/HostFixture.h"
#include "RenderNodes/RenderNodeFactory.h"
#include "RenderRequest.h"
#include "RenderRequirements.h"
#include "ScriptedBackends.h"
#include "VideoModel/VideoNode.h"

namespace rendering_test {

/// Frame size of the fixture's sequence and requests.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 36;
constexpr int64_t kFrame = zubmediatypes::kFrameDuration24;
/// The fixture's timeline.
constexpr uint32_t kTimelineID = 1;

/// Nodes of the default model: "media" and "media2" (64x36, square pixels, 24 fps), clips
/// "clip" (operators "fx", an effect, and "adjfx", an adjustment effect) and "clip2", and the
/// segments [0, 10) "clip" and [10, 20) "clip2" (in frames) of timeline 1.
std::shared_ptr<const refhost::SequenceModel> DefaultModel();

/// A request for frame `frame` of the fixture's format (BGRA, render ID 7).
RenderRequest MakeRequest(int64_t frame);
/// The requirements of the fixture's sequence.
RenderRequirements MakeRequirements();
/// A new, empty store.
boost::shared_ptr<FrameStore> NewStore();

class RenderingTest : public refhost::HostTest {
protected:
    /// Installs the scripted backends and starts the suite registry on the host.
    void SetUp() override;
    /// Completes what the test left running, stops the registry, and fails the test on any
    /// leaked block, frame, frame buffer or host handle.
    void TearDown() override;

    /// Completion mode of the render backend; override before SetUp runs.
    virtual CompletionMode Mode() const { return CompletionMode::Hold; }

    /// A video node for the model node `name`, as the tree builder would make it.
    boost::shared_ptr<VideoNode> Node(const std::string& name);
    /// Operator `index` of the node named `owner`, with its owner as parent.
    boost::shared_ptr<VideoNode> Operator(const std::string& owner, int32_t index);
    /// The media below the clip named `clip`, with the clip as parent.
    boost::shared_ptr<VideoNode> MediaOf(const std::string& clip);

    /// A new node of class T, initialised for `videoNode`; empty when Initialize refuses.
    template <class T>
    InterfaceRef<IRenderNode> Make(const boost::shared_ptr<VideoNode>& videoNode,
                                   const RenderRequirements& requirements = MakeRequirements()) {
        InterfaceRef<IRenderNode> node = CreateNodeOf<T>();
        bool needsHostRender = false;
        if (node->Initialize(videoNode, requirements, needsHostRender) < 0)
            return {};
        return node;
    }
    template <class T>
    static T* As(const InterfaceRef<IRenderNode>& node) {
        return static_cast<T*>(node.Get());
    }

    /// The host's frame-cache text of `key`.
    static std::string KeyText(const zubcore::Guid& key);

    ScriptedBackends backends;
    int64_t allocatorBlocksAtStart = 0;
    int64_t videoFramesAtStart = 0;
    int64_t qpixAtStart = 0;
};

}  // namespace rendering_test
