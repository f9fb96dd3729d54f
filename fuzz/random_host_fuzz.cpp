// A random host for the plug-in: the input becomes a host sequence (timelines, segment lists,
// node trees of every type name and unknown ones, properties with odd texts, missing nodes,
// unsorted, overlapping and empty segments, nested sequences that may play each other), a set
// of host faults (failing slots, unterminated texts, missing properties, wrong counts, failing
// renders) and a list of operations that create render systems, update them, query them and
// render a few frames through libKiln.so's exported entry points. Whatever happens, every
// status must be one the operation defines, a frame the host rendered must reach the caller as
// the host drew it, every host handle must come back, every render must complete, and nothing
// may leak; a violation aborts, so libFuzzer reports it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILN_FUZZ_COUNT_MALLOCS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include <boost/shared_ptr.hpp>

#include "MemoryManagerSuite.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "AcceleratedRenderInvocationSuite.h"
#include "VideoSegmentRenderSuite.h"
#include "FrameStore.h"
#include "FuzzInput.h"
#include "HostResults.h"
#include "Kelp/Allocator.h"
#include "Kelp/Exception.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Plugin/PluginLibrary.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "ReferenceHost/Common/TickArithmetic.h"
#include "RenderSystem.h"
#include "VF/IVideoFrame.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"
#include "VideoSegmentSuite.h"
#include "zubcore/Trace.h"
#include "zubmediatypes/TickTime.h"

#ifndef KILN_PLUGIN_PATH
#error "KILN_PLUGIN_PATH names the libKiln.so to load"
#endif

namespace {

using kilnfuzz::FuzzInput;
using refhost::SequenceModel;

constexpr int64_t kFrame = zubmediatypes::kFrameDuration24;
constexpr int32_t kTimelineNotCovered = 11;
constexpr int32_t kNoSequenceFormat = 99;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "random host: %s\n", what.c_str());
    std::abort();
}

const refhost::PluginLibrary& Plugin() {
    static const refhost::PluginLibrary plugin(KILN_PLUGIN_PATH);
    return plugin;
}

// ---- Vocabulary --------------------------------------------------------------------------

const char* const kTypeNames[] = {
    "RenderableNodeClipImpl",
    "RenderableNodeCompositorImpl",
    "RenderableNodeTransitionImpl",
    "RenderableNodeEffectImpl",
    "RenderableNodeMediaImpl",
    "RenderableNodePreviewImpl",
    "RenderableNodeSolidColorImpl",
    "RenderableNodeDisabledImpl",
    "RenderableNodeMulticamImpl",
    "RenderableNode_AdjustmentImpl",
    "RenderableNode_AdjustmentEffectImpl",
    // Not the plug-in's: near misses and nonsense.
    "RenderableNodeAdjustmentImpl",
    "renderablenodeclipimpl",
    "RenderableNodeHologramImpl",
    "",
};

const char* const kKeys[] = {
    "ClipNode::FrameHoldAtTime",
    "ClipNode::FrameHoldFilters",
    "MediaNode::StreamFrameWidth",
    "MediaNode::StreamFrameHeight",
    "MediaNode::StreamPixelAspectRatioNum",
    "MediaNode::StreamPixelAspectRatioDen",
    "MediaNode::ClipScaleToFramePolicy",
    "MediaNode::ClipScaleToFrameSize",
    "AdjustmentNode::AdjustmentMediaIsOpaque",
    "ClipNode::ClipBackwards",
    "ClipNode::ClipSpeed",
    "ClipNode::TimeRemapping",
    "EffectNode::FilterMatchName",
    "TransitionNode::TransitionMatchName",
    "MediaNode::ClipSpeed",
    "MediaNode::StreamFrameRate",
    "MediaNode::StreamFieldType",
    "MediaNode::StreamIsRollCrawl",
    "MediaNode::MediaIsOffline",
    "MediaNode::MediaIsPending",
    "MediaNode::StreamIgnoreAlpha",
    "MediaNode::StreamInvertAlpha",
    "MediaNode::StreamReverseFieldDominance",
    "MediaNode::DeinterlaceAlways",
    "MediaNode::RemoveFlicker",
    "MediaNode::InterlaceConsecutiveFrames",
    "MediaNode::SelectedMulticamTrack",
    "MediaNode::SelectedMulticamTrackTimelineID",
    "MediaNode::NestedSequenceTimelineID",
    "MediaNode::StreamFrameVidSubType",
    "MulticamNode::SelectedTrack",
    "MulticamNode::CamerasPerPage",
    "MulticamNode::CurrentPage",
    "MulticamNode::ShowProgram",
    "MulticamNode::Recording",
    "MulticamNode::IsNonMultiCam",
    "MulticamNode::UseTimeRemapping",
    refhost::kColourProperty,
    "Unknown::Key",
};

// Texts the C library reads in surprising ways, and the plug-in's own vocabulary.
const char* const kOddTexts[] = {
    "",
    "0",
    "1",
    "2",
    "-1",
    " 12",
    "+7x",
    "\t-3",
    "4294967295",
    "4294967296",
    "-2147483648",
    "2147483647",
    "2147483648",
    "-4294967295",
    "9223372036854775807",
    "-9223372036854775809",
    "99999999999999999999999",
    "1e308",
    "-1e-320",
    "nan",
    "inf",
    "0x10",
    "1.5",
    "0.5",
    "10584000000",
    "10594584000",
    "1685480224",
    "1145851213",
    "1380270915",
    "#20C020",
    "QZ.ZOKR Motion",
    "QZ.ZOKR Opacity",
    "QZ.ZOKR QZMask",
    "Clip",
    "MulticamRenderNode",
    "HostRenderSource",
    "Cross Dissolve",
    "1920",
    "1080",
    "64",
    "36",
};

// Timeline IDs, including ones the plug-in reaches only through saturating or wrapping texts
// ("-2147483648" names 2147483648), which the host's nesting check does not see.
const uint32_t kTimelineIDs[] = {1, 2, 3, 7, 2147483647u, 2147483648u, 4294967295u};
const char* const kTimelineTexts[] = {"1",          "2",  "3",  "7", "2147483647", "-2147483648",
                                      "4294967295", "-1", " 2", "0", "99"};

const int64_t kSpecialTimes[] = {0,
                                 1,
                                 -1,
                                 kFrame / 2,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min(),
                                 91445760000000000LL,
                                 int64_t(1) << 62};

const char* const kHashTexts[] = {
    "0C7E7E0A-53D1-4BD6-9C1B-1A2B3C4D5E6F", "0C7E7E0A-53D1-4BD6-9C1B-1A2B3C4D5E70",
    "00000000-0000-0000-0000-000000000000", "not a guid at all but 36 characters!",
    "{C7E7E0A-53D1-4BD6-9C1B-1A2B3C4D5E6F", "0c7e7e0a-53d1-4bd6-9c1b-1a2b3c4d5e6f",
};

const uint32_t kCodecs[] = {0,          0x64766370, 0x64767035, 0x6473766E, 0x64766E35, 0x64766E31,
                            0x32767579, 0x55595659, 0x4D50494E, 0x76323130, 0xFFFFFFFFu};

// Any int64 time: segment bounds, input offsets, transforms and render times reach both ends
// of the range, on the plug-in's side and on the host's. Half of them are whole frames near
// the start, so that segments meet and renders show something.
int64_t Time(FuzzInput& in) {
    switch (in.Range(0, 3)) {
        case 0:
            return in.Pick(kSpecialTimes);
        case 1:
            return in.Read<int64_t>();
        default:
            return in.Range(-3, 40) * kFrame;
    }
}

const int32_t kSpecialEdges[] = {std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::min() + 1,
                                 -(int32_t(1) << 30),
                                 -65536,
                                 -1,
                                 0,
                                 1,
                                 65536,
                                 int32_t(1) << 30,
                                 std::numeric_limits<int32_t>::max() - 1,
                                 std::numeric_limits<int32_t>::max()};

// A rectangle edge anywhere in the int32 range; half of them small, so that some wide
// rectangles still have an ordinary side.
int32_t WideEdge(FuzzInput& in) {
    const uint64_t raw = in.Read<uint64_t>();
    const uint64_t value = raw >> 2;
    switch (raw & 3) {
        case 0:
            return static_cast<int32_t>(static_cast<uint32_t>(value));
        case 1:
            return kSpecialEdges[value % (sizeof kSpecialEdges / sizeof kSpecialEdges[0])];
        default:
            return static_cast<int32_t>(value % 81) - 8;
    }
}

std::string PropertyText(FuzzInput& in) {
    switch (in.Range(0, 3)) {
        case 0:
            return in.Text(40);
        case 1:
            return std::to_string(in.Read<int64_t>());
        default:
            return in.Pick(kOddTexts);
    }
}

// ---- The sequence -----------------------------------------------------------------------

struct Draft {
    std::vector<SequenceModel::Node> nodes;
    std::vector<SequenceModel::Timeline> timelines;
};

SequenceModel::NodeIndex EarlierNode(FuzzInput& in, size_t before) {
    // One in eight is missing: the host answers a failure for it.
    if (before == 0 || in.Range(0, 7) == 0)
        return SequenceModel::kNoNode;
    return static_cast<SequenceModel::NodeIndex>(in.Range(0, static_cast<int64_t>(before) - 1));
}

Draft MakeDraft(FuzzInput& in) {
    Draft d;
    const size_t nodeCount = static_cast<size_t>(in.Range(0, 40));
    d.nodes.reserve(nodeCount);
    d.timelines.reserve(4);
    for (size_t i = 0; i < nodeCount; ++i) {
        SequenceModel::Node node;
        node.name = "n" + std::to_string(i);
        node.typeName = in.Range(0, 15) == 0 ? in.Text(300) : in.Pick(kTypeNames);
        node.flags = in.Range(0, 3) == 0 ? in.Read<int32_t>() : 0;
        if (in.Range(0, 7) == 0)
            node.hash = in.Pick(kHashTexts);
        // Media gets a picture of a sensible size, so that renders do some work.
        if (node.typeName == "RenderableNodeMediaImpl" && in.Bool()) {
            node.properties["MediaNode::StreamFrameWidth"] = "32";
            node.properties["MediaNode::StreamFrameHeight"] = "18";
            node.properties["MediaNode::StreamFrameRate"] = std::to_string(kFrame);
        }
        for (int64_t p = in.Range(0, 6); p > 0; --p) {
            std::string key = in.Pick(kKeys);
            const bool timeline = key == "MediaNode::NestedSequenceTimelineID" ||
                                  key == "MediaNode::SelectedMulticamTrackTimelineID";
            node.properties[std::move(key)] =
                timeline && in.Bool() ? in.Pick(kTimelineTexts) : PropertyText(in);
        }
        const int64_t inputs = in.Range(0, 4);
        node.inputs.reserve(static_cast<size_t>(inputs));
        for (int64_t k = inputs; k > 0; --k)
            node.inputs.push_back({EarlierNode(in, i), in.Bool() ? 0 : Time(in)});
        const int64_t operators = in.Range(0, 3);
        node.operators.reserve(static_cast<size_t>(operators));
        for (int64_t k = operators; k > 0; --k)
            node.operators.push_back(EarlierNode(in, i));
        switch (in.Range(0, 5)) {
            case 0:
                node.timeTransform = refhost::TimeTransform::Offset(Time(in));
                break;
            case 1:
                node.timeTransform = refhost::TimeTransform::Speed(
                    static_cast<double>(in.Range(-4, 4)) / 2, Time(in));
                break;
            case 2:
                node.timeTransform = refhost::TimeTransform::Hold(Time(in));
                break;
            default:
                break;
        }
        d.nodes.push_back(std::move(node));
    }

    std::vector<uint32_t> used;
    for (int64_t t = in.Range(1, 4); t > 0; --t) {
        SequenceModel::Timeline timeline;
        timeline.id = in.Pick(kTimelineIDs);
        bool duplicate = false;
        for (uint32_t id : used)
            duplicate = duplicate || id == timeline.id;
        if (duplicate)
            continue;
        used.push_back(timeline.id);
        if (in.Range(0, 3) == 0) {
            for (int32_t& v : timeline.frameRect)
                v = in.Range(0, 1) ? in.Read<int32_t>() : static_cast<int32_t>(in.Range(-8, 64));
        } else {
            timeline.frameRect[2] = 64;
            timeline.frameRect[3] = 36;
        }
        if (in.Range(0, 3) == 0) {
            timeline.parNumerator = in.Read<int32_t>();
            timeline.parDenominator = in.Read<int32_t>();
        }
        if (in.Range(0, 3) == 0)
            timeline.frameDuration = Time(in);
        timeline.fieldType = static_cast<int32_t>(in.Range(-1, 4));
        if (in.Range(0, 7) == 0)
            timeline.hash = in.Pick(kHashTexts);
        const int64_t segments = in.Range(0, 16);
        timeline.segments.reserve(static_cast<size_t>(segments));
        for (int64_t s = segments; s > 0; --s) {
            SequenceModel::Segment segment;
            if (in.Range(0, 3) == 0) {
                segment.start = Time(in);
                segment.end = Time(in);
            } else {
                segment.start = in.Range(0, 30) * kFrame;
                segment.end = segment.start + in.Range(-1, 8) * kFrame;
            }
            segment.offset = in.Bool() ? 0 : Time(in);
            segment.root = EarlierNode(in, d.nodes.size());
            if (in.Range(0, 5) == 0) {
                const char* hash = in.Pick(kHashTexts);
                std::memcpy(segment.hash.data(), hash, segment.hash.size());
            }
            timeline.segments.push_back(segment);
        }
        d.timelines.push_back(std::move(timeline));
    }
    return d;
}

// The model of the draft; when the host refuses it (timelines that play each other in a way
// it can see), the same draft without the references it would follow. The draft moves into
// the builder, which a refusal leaves as it was.
std::shared_ptr<const SequenceModel> MakeModel(Draft&& d) {
    SequenceModel::Builder b("<random host>");
    for (SequenceModel::Node& node : d.nodes)
        b.AddNode(std::move(node));
    for (SequenceModel::Timeline& timeline : d.timelines)
        b.AddTimeline(std::move(timeline));
    try {
        return b.Build();
    } catch (const refhost::DocumentError&) {
    }
    for (SequenceModel::NodeIndex n = 0; n < b.NodeCount(); ++n) {
        SequenceModel::Node& node = b.NodeAt(n);
        node.properties.erase("MediaNode::NestedSequenceTimelineID");
        node.properties.erase("MediaNode::SelectedMulticamTrackTimelineID");
    }
    return b.Build();
}

// ---- Wrong counts ----------------------------------------------------------------------

// The plug-in gets a segment suite whose count slots (5, 10, 12) can be made to lie, through
// a basic suite that forwards everything else to the installed host.
struct CountLie {
    int mode = 0;  // 0 truth, 1 truth plus delta, 2 zero, 3 negative, 4 large
    int32_t delta = 0;
    int period = 1;  // lie on every period-th call
    int calls = 0;
};
CountLie gSegmentCountLie, gInputCountLie, gOperatorCountLie;
refhost::Host* gHost = nullptr;
const VideoSegmentSuite* gTrueSegments = nullptr;
VideoSegmentSuite gLyingSegments;

void ApplyLie(CountLie& lie, int32_t* count) {
    if (lie.mode == 0 || (++lie.calls % lie.period) != 0)
        return;
    switch (lie.mode) {
        case 1:
            *count = static_cast<int32_t>(static_cast<int64_t>(*count) + lie.delta);
            break;
        case 2:
            *count = 0;
            break;
        case 3:
            *count = lie.delta % 2 ? -1 : std::numeric_limits<int32_t>::min();
            break;
        default:
            *count = 200;  // far more than any host list here, yet bounded
            break;
    }
}

int32_t LyingSegmentCount(uint32_t list, int32_t* count) {
    const int32_t status = gTrueSegments->GetSegmentCount(list, count);
    ApplyLie(gSegmentCountLie, count);
    return status;
}
int32_t LyingInputCount(uint32_t node, int32_t* count) {
    const int32_t status = gTrueSegments->GetNodeInputCount(node, count);
    ApplyLie(gInputCountLie, count);
    return status;
}
int32_t LyingOperatorCount(uint32_t node, int32_t* count) {
    const int32_t status = gTrueSegments->GetNodeOperatorCount(node, count);
    ApplyLie(gOperatorCountLie, count);
    return status;
}

// Suite acquisitions that reached the host, in this input and over the process: the plug-in's
// cached suites outlive Terminate, so only a suite whose cache is still empty is asked for
// again; a refusal leaves it empty.
struct AcquireCounts {
    uint64_t inputs = 0;
    uint64_t inputsWithAcquire = 0;  // inputs after the first in which the host was asked
    uint64_t inputsWithRefusal = 0;  // and in which it refused
    uint64_t acquires = 0;
    uint64_t refusals = 0;
};
AcquireCounts gAcquireTotals;
uint64_t gInputAcquires = 0;
uint64_t gInputRefusals = 0;

int32_t ForwardAcquire(const char* name, int32_t version, const void** suite) {
    const int32_t status = gHost->BasicSuite()->AcquireSuite(name, version, suite);
    ++gInputAcquires;
    gInputRefusals += status != 0;
    if (status == 0 && suite && *suite && name && std::strcmp(name, kVideoSegmentSuiteName) == 0 &&
        version == kVideoSegmentSuiteVersion) {
        // The host's tables are the same for the whole process, and so is this copy.
        if (!gTrueSegments) {
            gTrueSegments = static_cast<const VideoSegmentSuite*>(*suite);
            gLyingSegments = *gTrueSegments;
            gLyingSegments.GetSegmentCount = &LyingSegmentCount;
            gLyingSegments.GetNodeInputCount = &LyingInputCount;
            gLyingSegments.GetNodeOperatorCount = &LyingOperatorCount;
        }
        *suite = &gLyingSegments;
    }
    return status;
}
int32_t ForwardRelease(const char* name, int32_t version) {
    return gHost->BasicSuite()->ReleaseSuite(name, version);
}
SPBasicSuite gForwardingBasic = {&ForwardAcquire, &ForwardRelease};

CountLie MakeLie(FuzzInput& in) {
    CountLie lie;
    lie.mode = static_cast<int>(in.Range(0, 4));
    lie.delta = static_cast<int32_t>(in.Range(-3, 5));
    lie.period = static_cast<int>(in.Range(1, 4));
    return lie;
}

// ---- Faults -----------------------------------------------------------------------------

struct SlotRef {
    const char* suite;
    int slot;
};
// Every slot the plug-in calls except the releases, whose failure would leave the host
// holding what the plug-in did give back.
const SlotRef kFailable[] = {
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetSegmentsHash},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetSegmentCount},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetSegmentInfo},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_AcquireSegmentNode},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetNodeInfo},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetNodeInputCount},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_AcquireInputNode},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetNodeOperatorCount},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_AcquireOperatorNode},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetNodeProperty},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_TransformNodeTime},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetVideoSequenceProperties},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_AcquireSegments},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_AcquireSegmentsForTopLevel},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_AcquireSegmentsForNested},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_CancelRender},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_StartNodeRender},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_HashNode},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_StartOperatorRender},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_HashOperator},
    {"Vellum Accelerated Render Invocation Suite",
     kAcceleratedRenderInvocationSuite_GetActiveRendererID},
    {"Vellum Accelerated Render Invocation Suite", kAcceleratedRenderInvocationSuite_OpenRenderer},
    {"Vellum Accelerated Render Invocation Suite", kAcceleratedRenderInvocationSuite_StartRender},
    {"Vellum Accelerated Render Invocation Suite", kAcceleratedRenderInvocationSuite_CancelRender},
    {"Vellum Accelerated Render Invocation Suite",
     kAcceleratedRenderInvocationSuite_GetRendererName},
    {"Quarry QPix Cache Suite", kQPixCacheSuite_FindFrame},
};
const SlotRef kTextSlots[] = {
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetSegmentsHash},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetSegmentInfo},
    {"Vellum Video Segment Suite", kVideoSegmentSuite_GetNodeInfo},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_HashNode},
    {"Vellum Video Segment Render Suite", kVideoSegmentRenderSuite_HashOperator}};
// Failures are negative: a positive status is a success without results, outside what a
// host may answer.
const int32_t kStatuses[] = {-1, -2, static_cast<int32_t>(0xA00F0001),
                             std::numeric_limits<int32_t>::min()};

struct SuiteRef {
    const char* name;
    int32_t version;
};
const SuiteRef kSuites[] = {{kVideoSegmentSuiteName, kVideoSegmentSuiteVersion},
                            {kVideoSegmentRenderSuiteName, 5},
                            {kAcceleratedRenderInvocationSuiteName, 3},
                            {kQPixSuiteName, 1},
                            {kQPixCacheSuiteName, 6},
                            {kMemoryManagerSuiteName, 4}};

// What the input's faults allow the render operations to answer.
struct Allowed {
    bool faults = false;         // any host fault, lie or render control at all
    bool cancelRefused = false;  // the host may refuse a cancel (render suite slot 9)
};
Allowed gAllowed;

// Hosts kept for the whole process, one for each number of render threads an input asks for,
// so that neither a host nor its render threads are made per input; each forgets what an
// input gave it at the input's end (Host::Forget, RenderService::Reset), so that an input's
// mallocs and frees balance and libFuzzer does not scan for leaks after it.
refhost::Host& KeptHost(size_t renderThreads) {
    static refhost::Host* hosts[3] = {};  // never deleted: they live to the exit
    refhost::Host*& host = hosts[renderThreads - 1];
    if (!host) {
        host = new refhost::Host();
        host->SetCallLogLimit(0);
        refhost::RenderServiceOf(*host).SetRenderThreads(renderThreads);
    }
    return *host;
}

// Reads the input's faults and returns the host that serves it, with them set. The host's own
// faults come before the number of render threads in the input, which picks the host, so
// they are kept until it is known.
refhost::Host& InjectFaults(FuzzInput& in, size_t nodeCount) {
    gAllowed = Allowed();
    if (gSegmentCountLie.mode || gInputCountLie.mode || gOperatorCountLie.mode)
        gAllowed.faults = true;
    std::vector<std::function<void(refhost::Host&)>> hostFaults;
    if (in.Range(0, 7) == 0) {
        const SuiteRef& suite = in.Pick(kSuites);
        hostFaults.push_back(
            [suite](refhost::Host& h) { h.RefuseSuite(suite.name, suite.version); });
        gAllowed.faults = true;
        gAllowed.cancelRefused = true;  // no render suite: no cancel either
    }
    for (int64_t n = in.Range(0, 4); n > 0; --n) {
        const SlotRef& s = in.Pick(kFailable);
        const int k = static_cast<int>(in.Range(0, 24));
        const int32_t status = in.Pick(kStatuses);
        hostFaults.push_back(
            [s, k, status](refhost::Host& h) { h.FailSlot(s.suite, s.slot, k, status); });
        gAllowed.faults = true;
        gAllowed.cancelRefused =
            gAllowed.cancelRefused ||
            (std::strcmp(s.suite, kVideoSegmentRenderSuiteName) == 0 &&
             s.slot == kVideoSegmentRenderSuite_CancelRender) ||
            (std::strcmp(s.suite, kAcceleratedRenderInvocationSuiteName) == 0 &&
             s.slot == kAcceleratedRenderInvocationSuite_CancelRender);
    }
    for (int64_t n = in.Range(0, 2); n > 0; --n) {
        const SlotRef& s = in.Pick(kTextSlots);
        const int k = static_cast<int>(in.Range(0, 8));
        hostFaults.push_back(
            [s, k](refhost::Host& h) { h.LeaveTextUnterminated(s.suite, s.slot, k); });
        gAllowed.faults = true;
    }
    for (int64_t n = in.Range(0, 2); n > 0; --n) {
        const std::string key = in.Pick(kKeys);
        if (nodeCount > 0 && in.Bool()) {
            const std::string node =
                "n" + std::to_string(in.Range(0, static_cast<int64_t>(nodeCount) - 1));
            hostFaults.push_back([node, key](refhost::Host& h) { h.OmitProperty(node, key); });
        } else {
            hostFaults.push_back([key](refhost::Host& h) { h.OmitProperty(key); });
        }
        gAllowed.faults = true;
    }

    refhost::Host& host = KeptHost(static_cast<size_t>(in.Range(1, 3)));
    for (const std::function<void(refhost::Host&)>& fault : hostFaults)
        fault(host);
    refhost::RenderService& renderer = refhost::RenderServiceOf(host);
    for (int64_t n = in.Range(0, 3); n > 0; --n) {
        gAllowed.faults = true;
        const int k = static_cast<int>(in.Range(0, 6));
        switch (in.Range(0, 7)) {
            case 0:
                renderer.FailRenders(in.Pick(kStatuses), in.Bool(), k);
                break;
            case 1:
                renderer.DeliverNoFrame(k);
                break;
            case 2:
                renderer.DelayRenders(std::chrono::milliseconds(in.Range(1, 3)), k);
                break;
            case 3:
                renderer.SetCancelOutcome(static_cast<refhost::CancelOutcome>(in.Range(0, 2)));
                break;
            case 4:
                renderer.SetCacheMissStatus(in.Bool() ? 0 : kResultFailure);
                renderer.SetFrameCacheFill(in.Bool());
                break;
            case 5:
                renderer.SetAcceleratedRenderer("6F1D2C3B-4A59-4867-8F9E-A0B1C2D3E4F5",
                                                u"Accelerated");
                break;
            case 6:
                gAllowed.cancelRefused = true;
                renderer.RefuseAccelerated(static_cast<refhost::AcceleratedCall>(in.Range(0, 3)),
                                           in.Pick(kStatuses));
                break;
            default: {
                std::vector<uint32_t> formats;
                for (uint32_t code : refhost::DrawablePixelFormats()) {
                    if (in.Bool())
                        formats.push_back(code);
                }
                renderer.SetSupportedPixelFormats(formats);
                break;
            }
        }
    }
    return host;
}

// ---- Operations -------------------------------------------------------------------------

RenderRequest MakeRequest(FuzzInput& in, const SegmentInfo& segment) {
    RenderRequest r;
    r.time = in.Range(0, 3) == 0 ? Time(in)
                                 : refhost::SaturatingAdd(segment.start, in.Range(-1, 4) * kFrame);
    r.segmentTime = in.Bool() ? r.time : Time(in);
    if (in.Range(0, 5) == 0) {
        for (int32_t& v : r.frameRect)
            v = WideEdge(in);
    } else {
        r.frameRect[2] = static_cast<int32_t>(in.Range(-2, 64));
        r.frameRect[3] = static_cast<int32_t>(in.Range(-2, 36));
    }
    std::memcpy(r.renderRect, r.frameRect, sizeof r.renderRect);
    if (in.Range(0, 5) == 0) {
        for (int32_t& v : r.renderRect)
            v = static_cast<int32_t>(in.Range(-2, 64));
    }
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(static_cast<uint32_t>(in.Range(0, 3)),
                                                         static_cast<uint32_t>(in.Range(0, 3)));
    static const uint32_t kFormats[] = {MF::FourCC("bgra"), MF::FourCC("VUYA"), 0, 0x12345678};
    r.pixelFormat = static_cast<int32_t>(in.Pick(kFormats));
    r.frameDuration = in.Range(0, 3) == 0 ? Time(in) : kFrame;
    r.frameRate = zubmediatypes::FrameRate(in.Bool() ? r.frameDuration : kFrame);
    r.describe = in.Bool();
    r.renderID = static_cast<int32_t>(in.Range(0, 3));
    r.acceptFormatList = in.Bool();
    // Ordinary scales first and most often; then ones a size divided by them cannot hold.
    static const float kScales[] = {1.0f,
                                    1.0f,
                                    0.5f,
                                    2.0f,
                                    -1.0f,
                                    3.0f,
                                    0.0f,
                                    -0.0f,
                                    1e-30f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -1e-20f,
                                    1e30f,
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN()};
    r.scaleX = in.Pick(kScales);
    r.scaleY = in.Pick(kScales);
    r.renderSettings[0] = static_cast<int32_t>(in.Range(0, 6));
    r.hostFlag = in.Bool();
    return r;
}

// Reads every byte of a delivered frame, so that a frame over freed or short memory shows.
void TouchFrame(const InterfaceRef<VF::IVideoFrame>& frame) {
    const int32_t width = frame->GetWidth();
    const int32_t height = frame->GetHeight();
    const int32_t rowBytes = frame->GetRowBytes();
    if (width < 0 || height < 0 || (height > 0 && rowBytes <= 0))
        Fail("a delivered frame has a negative size");
    const uint8_t* pixels = frame->GetConstPixels();
    if (height > 0 && width > 0 && !pixels)
        Fail("a delivered frame has no pixels");
    unsigned sum = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < rowBytes; ++x)
            sum += pixels[static_cast<size_t>(y) * rowBytes + x];
    }
    volatile unsigned sink = sum;
    (void)sink;
}

bool IsMulticam(const InterfaceRef<IRenderNode>& node) {
    // {F84121AB-F0BD-4F84-A4C8-FB420D7F1951}
    static constexpr zubcore::Guid kMultiCam{0xF84121AB, 0xF0BD, 0x4F84, 0xA4, 0xC8, 0xFB,
                                             0x42,       0x0D,   0x7F,   0x19, 0x51};
    void* multicam = nullptr;
    return node && node->QueryInterface(kMultiCam, &multicam) == 0 && multicam;
}

// The size of the frame a multicam root composes once the render system has fitted the
// request into the fit rectangle: scale min(1, fit / request) per side (0 for a negative
// ratio), truncated; a scaled extent that no int32 holds keeps the request's own (wrapped)
// extent.
struct Size {
    int64_t width;
    int64_t height;
};
Size FittedSize(const int32_t (&rect)[4], const int32_t (&fit)[4]) {
    const double width = static_cast<double>(rect[2]) - rect[0];
    const double height = static_cast<double>(rect[3]) - rect[1];
    double scale = 1.0;
    for (const double ratio : {(static_cast<double>(fit[2]) - fit[0]) / width,
                               (static_cast<double>(fit[3]) - fit[1]) / height}) {
        if (ratio < 0)
            scale = 0;
        else if (ratio < scale)
            scale = ratio;
    }
    const auto scaled = [scale](double extent, int32_t low, int32_t high) -> int64_t {
        const double s = std::trunc(extent * scale);
        if (std::isfinite(s) && s >= std::numeric_limits<int32_t>::min() &&
            s <= std::numeric_limits<int32_t>::max())
            return static_cast<int64_t>(s);
        return static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    };
    return {scaled(width, rect[0], rect[2]), scaled(height, rect[1], rect[3])};
}

// ---- Pixels ------------------------------------------------------------------------------

bool IsHostRendered(const InterfaceRef<IRenderNode>& node) {
    // {54C17723-704E-4AFE-8469-1BEC478FEC3D}: a subtree the host renders.
    static constexpr zubcore::Guid kSubtree{0x54C17723, 0x704E, 0x4AFE, 0x84, 0x69, 0x1B,
                                            0xEC,       0x47,   0x8F,   0xEC, 0x3D};
    // {DE54C510-4466-429C-8CAF-0CA2788CC9AA}: the host render node and the matching clip.
    static constexpr zubcore::Guid kHostNode{0xDE54C510, 0x4466, 0x429C, 0x8C, 0xAF, 0x0C,
                                             0xA2,       0x78,   0x8C,   0xC9, 0xAA};
    void* found = nullptr;
    if (!node)
        return false;
    if (node->QueryInterface(kSubtree, &found) == 0 && found)
        return true;
    found = nullptr;
    return node->QueryInterface(kHostNode, &found) == 0 && found;
}

// Which deliveries were compared with the host's picture, and why the others were not.
struct PixelCounts {
    uint64_t compared = 0;
    uint64_t notHostRoot = 0;     // the root composes, converts or draws by itself
    uint64_t notOneRender = 0;    // no host render (a cache hit) or several (a composition)
    uint64_t notPlainRender = 0;  // accelerated, failed, cancelled, or without a frame
    uint64_t otherFormat = 0;     // converted by the plug-in, or fitted to another size
};
PixelCounts gPixelCounts;

// A frame RenderFrame delivered for a host-rendered root is the host's picture of the one
// render the call started: the node, times, size and format the host recorded for it, and the
// request's frame duration (which the plug-in passes on as it is). The host draws its pictures
// deterministically, so any difference in the packed bytes is the plug-in's.
void CheckPixels(const SequenceModel& model, const InterfaceRef<IRenderNode>& root,
                 const RenderRequest& request, uint64_t startedBefore,
                 const InterfaceRef<VF::IVideoFrame>& frame) {
    PixelCounts& counts = gPixelCounts;
    if (!IsHostRendered(root)) {
        ++counts.notHostRoot;
        return;
    }
    // The host's count of starts tells whether the call started one render; only then are its
    // records copied, to read that one.
    const refhost::RenderService& renderer = refhost::RenderServiceOf(*gHost);
    if (renderer.Counters().started != startedBefore + 1) {
        ++counts.notOneRender;
        return;
    }
    const std::vector<refhost::RenderRecord> records = renderer.Renders();
    if (records.empty())
        Fail("the host started a render it did not record");
    const refhost::RenderRecord& r = records.back();
    const std::optional<SequenceModel::NodeIndex> node = model.FindNode(r.nodeName);
    if (r.kind == refhost::RenderRecord::Kind::Accelerated || !r.completed || r.cancelled ||
        r.status != 0 || !r.delivered || !r.error.empty() || !node) {
        ++counts.notPlainRender;
        return;
    }
    if (frame->GetRowBytes() < r.width * 4)
        Fail("a delivered frame's rows are shorter than its width");
    if (frame->GetWidth() != r.width || frame->GetHeight() != r.height ||
        frame->GetPixelFormat().HostCode() != r.pixelFormat) {
        ++counts.otherFormat;
        return;
    }
    const refhost::Picture expected =
        refhost::RenderNodePicture(model, *node, r.time, r.segmentTime, request.frameDuration,
                                   r.width, r.height, r.pixelFormat, r.operatorPosition);
    const size_t rowBytes = static_cast<size_t>(r.width) * 4;
    if (expected.bytes.size() != rowBytes * static_cast<size_t>(r.height))
        Fail("the host cannot draw its own render " + std::to_string(r.renderID));
    const uint8_t* pixels = frame->GetConstPixels();
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* got = pixels + static_cast<size_t>(y) * frame->GetRowBytes();
        const uint8_t* want = expected.bytes.data() + static_cast<size_t>(y) * rowBytes;
        if (std::memcmp(got, want, rowBytes) != 0) {
            size_t x = 0;
            while (got[x] == want[x])
                ++x;
            Fail("RenderFrame delivered other pixels than the host drew for render " +
                 std::to_string(r.renderID) + " of " + r.nodeName + " (time " +
                 std::to_string(r.time) + ", segment time " + std::to_string(r.segmentTime) + ", " +
                 std::to_string(r.width) + "x" + std::to_string(r.height) + "): row " +
                 std::to_string(y) + " byte " + std::to_string(x) + " is " +
                 std::to_string(got[x]) + ", the host drew " + std::to_string(want[x]));
        }
    }
    ++counts.compared;
}

void CheckInfo(int32_t result, int64_t time, const SegmentInfo& info) {
    if (result == kTimelineNotCovered)
        return;
    if (result != 0)
        Fail("GetSegmentInfo answered " + std::to_string(result));
    if (!(info.start <= time && time < info.end))
        Fail("GetSegmentInfo(" + std::to_string(time) + ") gave [" + std::to_string(info.start) +
             ", " + std::to_string(info.end) + ")");
}

// Host threads of the random host, kept for the whole process: a batch of calls runs on
// them at once, each call on a thread of its own.
class HostThreads {
public:
    static constexpr size_t kCount = 3;
    static HostThreads& Get() {
        static HostThreads* threads = new HostThreads();  // never joined: lives to the exit
        return *threads;
    }
    void Run(const std::vector<std::function<void()>>& tasks) {
        std::unique_lock<std::mutex> lock(mutex_);
        tasks_ = &tasks;
        next_ = 0;
        done_ = 0;
        work_.notify_all();
        finished_.wait(lock, [&] { return done_ == tasks.size(); });
        tasks_ = nullptr;
    }

private:
    HostThreads() {
        for (size_t i = 0; i < kCount; ++i)
            std::thread([this] { Loop(); }).detach();
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return tasks_ && next_ < tasks_->size(); });
            const std::function<void()>& task = (*tasks_)[next_++];
            lock.unlock();
            task();
            lock.lock();
            if (++done_ == tasks_->size())
                finished_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    const std::vector<std::function<void()>>* tasks_ = nullptr;
    size_t next_ = 0;
    size_t done_ = 0;
};

// Every IRenderNode operation a host calls on a root it holds (SetInput excepted: the tree is
// built and shared by then), from several host threads at once on one node and one store.
// Only the multicam node's PrepareEffect may throw, the NullInterfaceException of an empty
// composition; every other exception crossing the boundary is a finding. QueryFrame, Notify
// and HintFrame answer 0 in every tree the plug-in builds; CancelFrame answers 0 unless the
// host refused a cancel; no operation answers a positive status.
void ConcurrentNodeCalls(FuzzInput& in, const InterfaceRef<IRenderNode>& root,
                         const SegmentInfo& segment) {
    struct Call {
        int op;
        RenderRequest request;
        bool otherSource;
    };
    // One frame, as a host works on it: one request and one store for every call (the store
    // remembers a node's frame key by request time, so another request of the same time
    // would wait for the first one's frame).
    const RenderRequest request = MakeRequest(in, segment);
    std::vector<std::vector<Call>> plans(static_cast<size_t>(in.Range(2, HostThreads::kCount)));
    for (std::vector<Call>& plan : plans) {
        for (int64_t n = in.Range(1, 4); n > 0; --n)
            plan.push_back({static_cast<int>(in.Range(0, 7)), request, in.Bool()});
    }
    // A prepare whose frame never comes polls for 15 s: a cancel that wins against it, or a
    // host fault, leaves it so. A batch that prepares does not cancel, and an input with
    // faults prepares through RenderFrame only.
    bool prepares = false;
    for (std::vector<Call>& plan : plans) {
        for (Call& call : plan) {
            call.op = gAllowed.faults && call.op == 7 ? 5 : call.op;
            prepares = prepares || call.op == 7;
        }
    }
    const bool multicam = IsMulticam(root);
    for (std::vector<Call>& plan : plans) {
        for (Call& call : plan) {
            call.op = prepares && call.op == 1 ? 2 : call.op;
            if (multicam && call.op == 7) {
                // The host composes a multicam frame of the size it shows, as RenderFrame
                // fits it: a request of any int32 size would ask for that much memory.
                RenderRequest& r = call.request;
                const int32_t frame[4] = {0, 0, 64, 36};
                std::memcpy(r.frameRect, frame, sizeof frame);
                std::memcpy(r.renderRect, frame, sizeof frame);
                r.scaleX = r.scaleY = 1.0f;
            }
        }
    }
    const boost::shared_ptr<FrameStore> store(new FrameStore());
    const boost::shared_ptr<FrameStore> source(new FrameStore());
    const Allowed allowed = gAllowed;
    std::mutex problemMutex;
    std::string problem;
    const auto report = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(problemMutex);
        if (problem.empty())
            problem = what;
    };
    std::vector<std::function<void()>> tasks;
    for (const std::vector<Call>& plan : plans) {
        tasks.push_back([&, plan] {
            for (const Call& call : plan) {
                static const char* const kNames[] = {
                    "RequestFrame", "CancelFrame", "QueryFrame",       "HintFrame",
                    "Notify",       "GetFrameKey", "FetchCachedFrame", "PrepareEffect"};
                const std::string name = kNames[call.op];
                InterfaceRef<IRenderNode> requester;
                int32_t status = 0;
                try {
                    switch (call.op) {
                        case 0:
                            status = root->RequestFrame(&requester, call.request, store);
                            break;
                        case 1:
                            status = root->CancelFrame(&requester, call.request, store);
                            if (status != 0 && !allowed.cancelRefused)
                                report("CancelFrame answered " + std::to_string(status) +
                                       " with no cancel refused");
                            break;
                        case 2:
                            status = root->QueryFrame(&requester, call.request, nullptr,
                                                      call.otherSource, nullptr);
                            break;
                        case 3:
                            status = root->HintFrame(&requester, call.request, nullptr, 1);
                            break;
                        case 4:
                            status = root->Notify(nullptr, nullptr, nullptr, nullptr);
                            break;
                        case 5:
                            (void)root->GetFrameKey(call.request, store);
                            break;
                        case 6:
                            status = root->FetchCachedFrame(
                                &requester, call.request, store,
                                call.otherSource ? source : boost::shared_ptr<FrameStore>());
                            break;
                        default: {
                            InterfaceRef<VF::IVideoFrame> frame;
                            status =
                                root->PrepareEffect(&requester, call.request, store, true, &frame);
                            if (frame)
                                TouchFrame(frame);
                            break;
                        }
                    }
                } catch (const Kelp::NullInterfaceException&) {
                    if (!(multicam && call.op == 7))
                        report(name + " threw the null-interface exception");
                } catch (const std::exception& e) {
                    report(name + " threw: " + e.what());
                } catch (...) {
                    report(name + " threw something else");
                }
                if (status > 0)
                    report(name + " answered " + std::to_string(status));
                if ((call.op == 2 || call.op == 3 || call.op == 4) && status != 0)
                    report(name + " answered " + std::to_string(status));
            }
        });
    }
    HostThreads::Get().Run(tasks);
    if (!problem.empty())
        Fail(problem);
}

void RunOperations(FuzzInput& in, const SequenceModel& model) {
    std::vector<boost::shared_ptr<RenderSystem>> systems;
    std::vector<InterfaceRef<IRenderNode>> pendingRoots;
    std::vector<boost::shared_ptr<FrameStore>> pendingStores;
    const auto current = [&]() -> boost::shared_ptr<RenderSystem> {
        return systems.empty() ? boost::shared_ptr<RenderSystem>() : systems.back();
    };

    for (int64_t n = in.Range(1, 10); n > 0; --n) {
        const int64_t op = in.Range(0, 8);
        if (op == 0 || systems.empty()) {
            int timelineID = 0;
            if (!model.Timelines().empty() && in.Range(0, 5) != 0)
                timelineID = static_cast<int>(
                    model
                        .Timelines()[static_cast<size_t>(
                            in.Range(0, static_cast<int64_t>(model.Timelines().size()) - 1))]
                        .id);
            else
                timelineID = in.Read<int32_t>();
            static const char* const kQualifiers[] = {nullptr, "", "qualifier"};
            const boost::shared_ptr<RenderSystem> previous =
                in.Bool() ? current() : boost::shared_ptr<RenderSystem>();
            systems.push_back(Plugin().CreateRenderSystem(
                timelineID, in.Bool(), in.Pick(kQualifiers), in.Pick(kCodecs), previous));
            if (!systems.back())
                Fail("CreateRenderSystem returned nothing");
            if (systems.size() > 3)
                systems.erase(systems.begin());
            continue;
        }
        RenderSystem& system = *current();
        switch (op) {
            case 1: {
                const int32_t result = system.UpdateTimeline();
                if (result != 0 && result != static_cast<int32_t>(kResultFailure))
                    Fail("UpdateTimeline answered " + std::to_string(result));
                break;
            }
            case 2: {
                const int64_t time = Time(in);
                SegmentInfo info;
                CheckInfo(system.GetSegmentInfo(time, info, in.Bool()), time, info);
                break;
            }
            case 3: {
                int32_t rect[4];
                zubmediatypes::PixelAspectRatio par;
                int64_t duration = 0;
                int32_t fieldType = 0;
                const int32_t result = system.GetSequenceFormat(rect, par, duration, fieldType);
                if (result != 0 && result != kNoSequenceFormat)
                    Fail("GetSequenceFormat answered " + std::to_string(result));
                (void)system.GetSegmentsHash();
                break;
            }
            case 4:
            case 5: {
                // Render the segment at a time, through the render system.
                const int64_t time = in.Range(0, 1) ? in.Range(-1, 32) * kFrame : Time(in);
                SegmentInfo info;
                const int32_t found = system.GetSegmentInfo(time, info, in.Bool());
                CheckInfo(found, time, info);
                const boost::shared_ptr<FrameStore> store(new FrameStore());
                InterfaceRef<VF::IVideoFrame> frame;
                std::string description;
                const RenderRequest request = MakeRequest(in, info);
                const int32_t fit[4] = {0, 0, static_cast<int32_t>(in.Range(-1, 64)),
                                        static_cast<int32_t>(in.Range(-1, 36))};
                const bool describe = in.Bool();
                const Size fitted = FittedSize(request.frameRect, fit);
                const bool composes =
                    IsMulticam(info.root) && fitted.width > 0 && fitted.height > 0;
                const uint64_t startedBefore = refhost::RenderServiceOf(*gHost).Counters().started;
                int32_t status = 0;
                try {
                    status = system.RenderFrame(info.root, request, store, &frame, nullptr,
                                                describe ? &description : nullptr, fit[0], fit[1],
                                                fit[2], fit[3]);
                } catch (const Kelp::NullInterfaceException&) {
                    // The multicam node's documented answer to a frame it cannot compose.
                    if (!IsMulticam(info.root) || composes)
                        Fail("RenderFrame threw the null-interface exception");
                } catch (const std::exception& e) {
                    Fail(std::string("RenderFrame threw: ") + e.what());
                }
                if (status > 0)
                    Fail("RenderFrame answered " + std::to_string(status));
                if (frame) {
                    TouchFrame(frame);
                    if (status == 0)
                        CheckPixels(model, info.root, request, startedBefore, frame);
                }
                break;
            }
            case 6: {
                // Start a render and leave it to complete after everything is dropped.
                const int64_t time = in.Range(-1, 32) * kFrame;
                SegmentInfo info;
                CheckInfo(system.GetSegmentInfo(time, info, false), time, info);
                if (!info.root)
                    break;
                const boost::shared_ptr<FrameStore> store(new FrameStore());
                const RenderRequest request = MakeRequest(in, info);
                InterfaceRef<IRenderNode> requester;
                const int32_t requested = info.root->RequestFrame(&requester, request, store);
                if (requested > 0)
                    Fail("RequestFrame answered " + std::to_string(requested));
                if (in.Bool()) {
                    const int32_t cancelled = info.root->CancelFrame(&requester, request, store);
                    if (cancelled != 0 && !gAllowed.cancelRefused)
                        Fail("CancelFrame answered " + std::to_string(cancelled) +
                             " with no cancel refused");
                }
                pendingRoots.push_back(info.root);
                pendingStores.push_back(store);
                break;
            }
            case 7: {
                const int64_t time = in.Range(-1, 32) * kFrame;
                SegmentInfo info;
                CheckInfo(system.GetSegmentInfo(time, info, in.Bool()), time, info);
                if (info.root)
                    ConcurrentNodeCalls(in, info.root, info);
                break;
            }
            default:
                systems.pop_back();
                break;
        }
    }
    // The host lets go of everything while renders may still be running.
}

// Opt-in phase times (KILN_RANDOM_HOST_PHASES=1): wall and main-thread CPU time of each part
// of an input, and of libFuzzer's own work between inputs, printed with the counts above; in
// the AddressSanitizer build also the main thread's allocations in each.
thread_local uint64_t tMallocs = 0;
class PhaseTimer {
public:
    enum Phase { kDraft, kModel, kSetUp, kOperations, kIdle, kWrapUp, kBetween, kCount };
    static PhaseTimer& Get() {
        static PhaseTimer timer;
        return timer;
    }
    bool On() const { return on_; }
    // Starts an input: the time since the last one ended is libFuzzer's.
    void Begin() {
        if (!on_)
            return;
        const Stamp now = Now();
        if (last_.wall != 0)
            Add(kBetween, now);
        last_ = now;
    }
    // Ends `phase`: the time since the last mark is its.
    void Mark(Phase phase) {
        if (on_)
            Add(phase, Now());
    }
    void Print(uint64_t inputs) const {
        if (!on_ || inputs == 0)
            return;
        static const char* const kNames[] = {"draft",     "model",   "set-up",   "operations",
                                             "idle wait", "wrap-up", "libFuzzer"};
        std::string line = "random host: per input, phase wall/cpu us mallocs:";
        for (int p = 0; p < kCount; ++p)
            line += std::string(" ") + kNames[p] + " " + std::to_string(wall_[p] / 1000 / inputs) +
                    "/" + std::to_string(cpu_[p] / 1000 / inputs) + " " +
                    std::to_string(mallocs_[p] / inputs);
        std::fprintf(stderr, "%s\n", line.c_str());
    }

private:
    struct Stamp {
        int64_t wall = 0;
        int64_t cpu = 0;
        uint64_t mallocs = 0;
    };
    PhaseTimer() : on_(std::getenv("KILN_RANDOM_HOST_PHASES") != nullptr) {
#ifdef KILN_FUZZ_COUNT_MALLOCS
        if (on_)
            __sanitizer_install_malloc_and_free_hooks(
                [](const volatile void*, size_t) { ++tMallocs; }, [](const volatile void*) {});
#endif
    }
    static Stamp Now() {
        Stamp stamp;
        stamp.wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
#if defined(__linux__) && defined(CLOCK_THREAD_CPUTIME_ID)
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        stamp.cpu = cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
#endif
        stamp.mallocs = tMallocs;
        return stamp;
    }
    void Add(Phase phase, const Stamp& now) {
        wall_[phase] += now.wall - last_.wall;
        cpu_[phase] += now.cpu - last_.cpu;
        mallocs_[phase] += now.mallocs - last_.mallocs;
        last_ = now;
    }
    bool on_;
    Stamp last_;
    int64_t wall_[kCount] = {};
    int64_t cpu_[kCount] = {};
    uint64_t mallocs_[kCount] = {};
};

void CountAcquisitions() {
    AcquireCounts& t = gAcquireTotals;
    if (t.inputs > 0) {
        t.inputsWithAcquire += gInputAcquires > 0;
        t.inputsWithRefusal += gInputRefusals > 0;
    }
    ++t.inputs;
    t.acquires += gInputAcquires;
    t.refusals += gInputRefusals;
    // Figures at every power of two from 1024 inputs on.
    if ((t.inputs & (t.inputs - 1)) != 0 || t.inputs < 1024)
        return;
    std::fprintf(stderr,
                 "random host: %llu inputs; %llu later ones asked the host for a suite, %llu "
                 "were refused one (%llu acquisitions, %llu refusals)\n",
                 static_cast<unsigned long long>(t.inputs),
                 static_cast<unsigned long long>(t.inputsWithAcquire),
                 static_cast<unsigned long long>(t.inputsWithRefusal),
                 static_cast<unsigned long long>(t.acquires),
                 static_cast<unsigned long long>(t.refusals));
    const PixelCounts& p = gPixelCounts;
    std::fprintf(stderr,
                 "random host: frames compared with the host's picture %llu; not compared: "
                 "root not host-rendered %llu, not one host render %llu, render not plain "
                 "%llu, other format or size %llu\n",
                 static_cast<unsigned long long>(p.compared),
                 static_cast<unsigned long long>(p.notHostRoot),
                 static_cast<unsigned long long>(p.notOneRender),
                 static_cast<unsigned long long>(p.notPlainRender),
                 static_cast<unsigned long long>(p.otherFormat));
    PhaseTimer::Get().Print(t.inputs);
}

struct Baseline {
    int64_t blocks = Kelp::Allocator::OutstandingBlocks();
    int64_t frames = VF::LiveVideoFrameCount();
    int64_t buffers = VF::LiveQPixCount();
};

}  // namespace

// Allocation and free stacks of 8 frames instead of 30: unwinding and storing them was a
// tenth of the random host's time, and 8 frames still reach the plug-in's own allocation;
// ASAN_OPTIONS=malloc_context_size=30 gives the whole stack when a finding is replayed.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=8";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Trace lines and missing-frame reports are read, not printed.
    static const bool sinkSet = [] {
        zubcore::SetTraceSink([](const char* text) {
            volatile size_t length = std::strlen(text);
            (void)length;
        });
        return true;
    }();
    (void)sinkSet;
    PhaseTimer& phases = PhaseTimer::Get();
    phases.Begin();
    FuzzInput in(data, size);
    // Level 0 turns the category off (the plug-in traces it at 10) and keeps its entry, which
    // DisableTrace would free in one input after EnableTrace made it in another.
    zubcore::EnableTrace("Timeline.AddSegments", in.Bool() ? 10 : 0);
    const Baseline before;
    {
        Draft draft = MakeDraft(in);
        phases.Mark(PhaseTimer::kDraft);
        const std::shared_ptr<const SequenceModel> model = MakeModel(std::move(draft));
        phases.Mark(PhaseTimer::kModel);
        gInputAcquires = gInputRefusals = 0;
        gSegmentCountLie = MakeLie(in);
        gInputCountLie = MakeLie(in);
        gOperatorCountLie = MakeLie(in);
        refhost::Host& host = InjectFaults(in, model->Nodes().size());
        host.SetModel(model);
        host.Install();
        gHost = &host;

        Plugin().Initialize(&gForwardingBasic);
        phases.Mark(PhaseTimer::kSetUp);
        RunOperations(in, *model);
        phases.Mark(PhaseTimer::kOperations);
        refhost::RenderService& renderer = refhost::RenderServiceOf(host);
        if (!renderer.WaitIdle(std::chrono::seconds(20)))
            Fail("renders still outstanding 20 s after the host let go");
        phases.Mark(PhaseTimer::kIdle);
        Plugin().Terminate();

        std::string problems;
        for (const std::string& problem : host.HandleProblems())
            problems += "\n  " + problem;
        if (!problems.empty())
            Fail("host handle problems:" + problems);
        host.Uninstall();
        gHost = nullptr;
        renderer.Reset();
        host.Forget();
        CountAcquisitions();
    }
    const Baseline after;
    if (after.blocks != before.blocks || after.frames != before.frames ||
        after.buffers != before.buffers)
        Fail("leak: allocator blocks " + std::to_string(after.blocks - before.blocks) +
             ", video frames " + std::to_string(after.frames - before.frames) + ", frame buffers " +
             std::to_string(after.buffers - before.buffers));
    phases.Mark(PhaseTimer::kWrapUp);
    return 0;
}
