/*
 * Builds a small sequence in memory, runs the plug-in's render system over it and writes the
 * answers down as text, so that two passes can be compared as strings. The model goes into a host
 * first; then a system is created from the plug-in, which is loaded once per process, and Observe
 * walks its timeline record by record, rendering one frame of each. Statuses outside the accepted
 * set go to a separate problem list instead of stopping the walk. Observe can leave a withdrawn
 * render running, so callers wait for the host's renders before they terminate the plug-in.
 */
#include "ReliabilityScenario.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "FrameStore.h"
#include "HostResults.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "VF/IVideoFrame.h"
#include "zubcore/Trace.h"
#include "zubmediatypes/TickTime.h"

namespace reliability {

using refhost::SequenceModel;

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 36;
// The one nonzero status Observe accepts from GetSegmentInfo; it is taken to mean that no record
// covers the time asked for.
constexpr int32_t kNotCovered = 11;
// The one nonzero status Observe accepts from GetSequenceFormat; the format fields are then left
// out of the text.
constexpr int32_t kNoFormat = 99;

// Property values are strings, so the numbers are converted. The stream's frame rate is given as
// kFrame, the same tick count that MakeTimeline uses as frame duration, so media and sequence run
// at one rate.
SequenceModel::NodeIndex AddMedia(SequenceModel::Builder& b, const std::string& name,
                                  const std::string& colour) {
    SequenceModel::Node media;
    media.name = name;
    media.typeName = "RenderableNodeMediaImpl";
    media.properties = {{"MediaNode::StreamFrameWidth", std::to_string(kWidth)},
                        {"MediaNode::StreamFrameHeight", std::to_string(kHeight)},
                        {"MediaNode::StreamPixelAspectRatioNum", "1"},
                        {"MediaNode::StreamPixelAspectRatioDen", "1"},
                        {"MediaNode::StreamFrameRate", std::to_string(kFrame)},
                        {refhost::kColourProperty, colour}};
    return b.AddNode(std::move(media));
}

// The media node must already be in the builder, because a clip refers to its input by index.
// Operators are node indices too, and stay empty for a plain clip.
SequenceModel::NodeIndex AddClip(SequenceModel::Builder& b, const std::string& name,
                                 SequenceModel::NodeIndex media,
                                 std::vector<SequenceModel::NodeIndex> operators = {}) {
    SequenceModel::Node clip;
    clip.name = name;
    clip.typeName = "RenderableNodeClipImpl";
    clip.inputs.push_back({media, 0});
    clip.operators = std::move(operators);
    return b.AddNode(std::move(clip));
}

SequenceModel::Timeline MakeTimeline(int id) {
    SequenceModel::Timeline t;
    t.id = static_cast<uint32_t>(id);
    t.frameRect[2] = kWidth;
    t.frameRect[3] = kHeight;
    t.frameDuration = kFrame;
    return t;
}

// A null list turns the check off, so Observe can also be used just for its text.
void Expect(bool ok, const std::string& what, std::vector<std::string>* problems) {
    if (!ok && problems)
        problems->push_back(what);
}

// Observe prints a negative status as "failed" without its value, so the text does not depend on
// which error code came back. Zero and positive statuses are printed as numbers.
bool IsFailure(int32_t status) {
    return status < 0;
}

}  // namespace

// Asks for the whole frame at full size, with sequence time and segment time equal. Callers change
// single fields afterwards, such as renderID, describe or renderSettings.
RenderRequest MakeRequest(int64_t time) {
    RenderRequest r;
    r.time = r.segmentTime = time;
    r.frameRect[2] = r.renderRect[2] = kWidth;
    r.frameRect[3] = r.renderRect[3] = kHeight;
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    // Four bytes per pixel, which Digest relies on when it computes the visible width of a row.
    r.pixelFormat = static_cast<int32_t>(MF::FourCC("bgra"));
    r.frameRate = zubmediatypes::FrameRate(kFrame);
    r.frameDuration = kFrame;
    r.renderID = 1;
    r.describe = 1;
    return r;
}

// FNV-1a over the visible bytes of every row.
uint64_t Digest(const InterfaceRef<VF::IVideoFrame>& frame) {
    uint64_t h = 1469598103934665603ull;
    const int32_t rowBytes = frame->GetRowBytes();
    // A 64 pixel row has 256 visible bytes. Bytes beyond them are padding with no defined content,
    // and hashing them could make equal pictures differ.
    const int64_t visible = static_cast<int64_t>(frame->GetWidth()) * 4;
    for (int32_t y = 0; y < frame->GetHeight(); ++y) {
        const uint8_t* row = frame->GetConstPixels() + static_cast<int64_t>(y) * rowBytes;
        // The second bound keeps the loop inside the row when the stride is shorter than the
        // visible width; a negative stride therefore adds nothing to the hash.
        for (int64_t x = 0; x < visible && x < rowBytes; ++x) {
            h ^= row[x];
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Nodes are added from the leaves up, because AddNode returns the index that a parent needs. The
// top timeline covers a plain clip, a clip with an effect, a transition, a nested sequence, a
// multicam and offline media, so one walk meets each kind.
std::shared_ptr<const SequenceModel> DemoLikeModel() {
    SequenceModel::Builder b("reliability demo");
    const auto clipA = AddClip(b, "clipA", AddMedia(b, "mediaA", "#204080"));
    SequenceModel::Node effect;
    effect.name = "motion";
    effect.typeName = "RenderableNodeEffectImpl";
    effect.properties["EffectNode::FilterMatchName"] = "QZ.ZOKR Motion";
    const auto effectIndex = b.AddNode(std::move(effect));
    const auto clipB = AddClip(b, "clipB", AddMedia(b, "mediaB", "#C02020"), {effectIndex});

    SequenceModel::Node transition;
    transition.name = "dissolve";
    transition.typeName = "RenderableNodeTransitionImpl";
    transition.properties["TransitionNode::TransitionMatchName"] = "Cross Dissolve";
    // The transition reuses the nodes of clipA and clipB, which are also roots of their own
    // segments, so the graph shares nodes and is not a tree.
    transition.inputs = {{clipA, 0}, {clipB, 0}};
    const auto transitionIndex = b.AddNode(std::move(transition));

    SequenceModel::Node nestedMedia;
    nestedMedia.name = "nestedMedia";
    nestedMedia.typeName = "RenderableNodeMediaImpl";
    // The nested sequence is named by timeline ID, not by node index, which is why its timeline
    // can be added later. This media has no colour of its own.
    nestedMedia.properties = {
        {"MediaNode::StreamFrameWidth", std::to_string(kWidth)},
        {"MediaNode::StreamFrameHeight", std::to_string(kHeight)},
        {"MediaNode::StreamFrameRate", std::to_string(kFrame)},
        {"MediaNode::NestedSequenceTimelineID", std::to_string(kNestedTimeline)}};
    const auto nestedClip = AddClip(b, "nestedClip", b.AddNode(std::move(nestedMedia)));

    SequenceModel::Node multicam;
    multicam.name = "multicam";
    multicam.typeName = "RenderableNodeMulticamImpl";
    // A braced list is evaluated left to right, so the nodes are added in the order program,
    // camera1, camera2, and the input order matches.
    multicam.inputs = {{AddClip(b, "program", AddMedia(b, "programMedia", "#C0C020")), 0},
                       {AddClip(b, "camera1", AddMedia(b, "camera1Media", "#20C020")), 0},
                       {AddClip(b, "camera2", AddMedia(b, "camera2Media", "#2020C0")), 0}};
    multicam.properties = {{"MulticamNode::SelectedTrack", "1"},
                           {"MulticamNode::CamerasPerPage", "4"}};
    const auto multicamIndex = b.AddNode(std::move(multicam));

    SequenceModel::Node offline;
    offline.name = "offlineMedia";
    offline.typeName = "RenderableNodeMediaImpl";
    offline.properties["MediaNode::MediaIsOffline"] = "1";
    const auto offlineClip = AddClip(b, "offlineClip", b.AddNode(std::move(offline)));

    SequenceModel::Timeline top = MakeTimeline(kTimeline);
    // Times are start and end in ticks, with the end excluded. No segment covers frames 8 and 9,
    // which leaves a hole between clipB and the transition.
    top.segments = {{0, 4 * kFrame, 0, {}, clipA},
                    {4 * kFrame, 8 * kFrame, 0, {}, clipB},
                    {10 * kFrame, 14 * kFrame, 0, {}, transitionIndex},
                    {14 * kFrame, 18 * kFrame, 0, {}, nestedClip},
                    {18 * kFrame, 22 * kFrame, 0, {}, multicamIndex},
                    {22 * kFrame, 24 * kFrame, 0, {}, offlineClip}};
    b.AddTimeline(std::move(top));

    SequenceModel::Timeline nested = MakeTimeline(kNestedTimeline);
    nested.segments = {
        {0, 2 * kFrame, 0, {}, AddClip(b, "clipC", AddMedia(b, "mediaC", "#808080"))},
        {2 * kFrame, 6 * kFrame, 0, {}, AddClip(b, "clipD", AddMedia(b, "mediaD", "#40A0A0"))}};
    b.AddTimeline(std::move(nested));
    return b.Build();
}

const refhost::PluginLibrary& Plugin() {
    // Loaded on the first call and kept until the process exits, so every system and each
    // Initialize and Terminate in a test use the same library instance.
    static const refhost::PluginLibrary plugin(KILN_PLUGIN_PATH);
    // Faulted passes make the plug-in report every frame it could not produce; those reports
    // are expected here and would bury the test's own output.
    static const bool quiet = [] {
        zubcore::SetTraceSink([](const char*) {});
        return true;
    }();
    (void)quiet;
    return plugin;
}

// The callers let the returned system go out of scope before they call Terminate on the plug-in.
boost::shared_ptr<RenderSystem> CreateSystem(bool alternateAcquire) {
    return Plugin().CreateRenderSystem(kTimeline, alternateAcquire, "reliability", 0, {});
}

std::string Observe(RenderSystem& system, refhost::Host& host, std::vector<std::string>* problems) {
    std::ostringstream out;
    const int32_t update = system.UpdateTimeline();
    // A plain failure is accepted here because a host fault may cause it; the status still goes
    // into the text, so a comparison with a fault-free pass shows it.
    Expect(update == 0 || update == static_cast<int32_t>(kResultFailure),
           "UpdateTimeline answered " + std::to_string(update), problems);
    out << "update " << update << '\n';

    int32_t rect[4] = {0, 0, 0, 0};
    zubmediatypes::PixelAspectRatio par;
    int64_t duration = 0;
    int32_t fieldType = 0;
    const int32_t format = system.GetSequenceFormat(rect, par, duration, fieldType);
    Expect(format == 0 || format == kNoFormat,
           "GetSequenceFormat answered " + std::to_string(format), problems);
    out << "format " << format;
    if (format == 0)
        out << ' ' << rect[0] << ',' << rect[1] << ',' << rect[2] << ',' << rect[3] << ' '
            << par.GetNumerator() << ':' << par.GetDenominator() << ' ' << duration << ' '
            << fieldType;
    out << "\nhash " << system.GetSegmentsHash() << '\n';

    // Every record from time 0 on, each followed by one rendered frame of it.
    int64_t time = 0;
    // Bounds the walk at 64 rounds, holes included. Without it, a system that covers nothing, or a
    // record whose end does not lie after its start, would keep the loop going forever.
    for (int guard = 0; guard < 64; ++guard) {
        SegmentInfo info;
        const int32_t found = system.GetSegmentInfo(time, info, false);
        Expect(found == 0 || found == kNotCovered,
               "GetSegmentInfo answered " + std::to_string(found), problems);
        if (found != 0) {
            // A hole: look for the next record a frame further on.
            out << "uncovered " << time / kFrame << "f\n";
            // With the hole at frames 8 and 9 reported as not covered, this writes "uncovered 8f"
            // and "uncovered 9f" and finds the next record at frame 10.
            time += kFrame;
            continue;
        }
        Expect(info.start <= time && time < info.end, "a record that does not cover its time",
               problems);
        // Times are printed in whole frames. The open end is written as "max", since dividing it
        // would give a meaningless large number.
        out << "segment [" << info.start / kFrame << "f, "
            << (info.end == zubmediatypes::kTime_Max ? std::string("max")
                                                     : std::to_string(info.end / kFrame) + "f")
            << ") offset " << info.offset << " id " << info.segmentID << " native "
            << int(info.nativeRender) << " codec " << int(info.matchesSequenceCodec) << " counts "
            << info.processingCount << ',' << info.geometryCount << ',' << info.transitionCount
            << ',' << info.layerCount << ',' << info.nestedProcessingCount << ','
            << info.nestedGeometryCount << ',' << info.nestedTransitionCount << ','
            << info.totalLayerCount << " flags " << int(info.hasNestedSequence) << int(info.skip)
            << int(info.hostFallback) << int(info.needsHostRender) << ',' << info.flags << " root "
            << (info.root ? 1 : 0) << '\n';

        // A new store for each record, so a frame kept for an earlier one cannot answer this
        // request.
        const boost::shared_ptr<FrameStore> store(new FrameStore());
        InterfaceRef<VF::IVideoFrame> frame;
        std::string description;
        // The status is not checked through Expect; a failed render only shows in the text. The
        // frame is tested separately below because it may be missing.
        const int32_t rendered =
            system.RenderFrame(info.root, MakeRequest(info.start), store, &frame, nullptr,
                               &description, 0, 0, kWidth, kHeight);
        out << "  render " << (IsFailure(rendered) ? "failed" : std::to_string(rendered));
        if (frame)
            out << ' ' << frame->GetWidth() << 'x' << frame->GetHeight() << ' '
                << frame->GetPixelFormat() << ' ' << std::hex << Digest(frame) << std::dec;
        // Only the first line of the description is kept; without a line break, find gives npos
        // and substr keeps the whole text.
        out << " name " << description.substr(0, description.find('\n')) << '\n';

        if (info.end == zubmediatypes::kTime_Max)
            break;
        // Continues at the excluded end, so a record covering frames 0 to 4 is followed by a query
        // at frame 4.
        time = info.end;
    }

    // A render started and withdrawn at once: the store is dropped while it may still run.
    SegmentInfo first;
    if (system.GetSegmentInfo(kFrame, first, false) == 0 && first.root) {
        const boost::shared_ptr<FrameStore> store(new FrameStore());
        RenderRequest request = MakeRequest(kFrame);
        request.renderSettings[0] = 3;  // render even when the host's cache holds the frame
        InterfaceRef<IRenderNode> requester;
        refhost::RenderService& renders = refhost::RenderServiceOf(host);
        // Holding starts before the request so that the host cannot finish the render before
        // CancelFrame is called; the held render is let go only after that. RequestFrame's status
        // is ignored, and CancelFrame may then answer with success or plain failure.
        renders.HoldRenders();
        first.root->RequestFrame(&requester, request, store);
        renders.StopHolding();
        // Takes the same requester, request and store as RequestFrame, which together tell which
        // request is withdrawn.
        const int32_t cancelled = first.root->CancelFrame(&requester, request, store);
        renders.ReleaseHeldRenders();
        Expect(cancelled == 0 || cancelled == static_cast<int32_t>(kResultFailure),
               "CancelFrame answered " + std::to_string(cancelled), problems);
    }
    return out.str();
}

// Returns false if renders are still outstanding after 20 seconds. Call it after Observe and
// before Terminate, since the withdrawn render may still be running.
bool WaitForHostRenders(refhost::Host& host) {
    return refhost::RenderServiceOf(host).WaitIdle(std::chrono::seconds(20));
}

}  // namespace reliability
