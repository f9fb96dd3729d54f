/*
 * Supplies benchmarks with a reference host session, generated sequences and measuring helpers. A
 * Session installs the host and its model before starting the suite registry, and takes them down
 * in reverse. The sequence functions fill a builder with nodes, each added before anything refers
 * to it by index, and then with timelines of segments over them. WalkSegmentList reads such a list
 * straight through the suite, and the remaining helpers report memory, idle cores and percentiles
 * from glibc and the Linux /proc files. In smoke mode Sized and Repeats cut the work down.
 */
#include "BenchSupport.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "HostShare.h"
#include "MF/MediaFramework.h"
#include "VideoSegmentSuite.h"
#include "zubcore/Guid.h"
#include "Kiln/SoftwareRenderSystem.h"
#include "Kiln/SuiteRegistry.h"
#include "zubcore/Trace.h"

namespace kilnbench {

using refhost::SequenceModel;
using NodeIndex = SequenceModel::NodeIndex;

Session::Session(std::shared_ptr<const SequenceModel> model)
    : host_(std::make_unique<refhost::Host>()) {
    host_->SetCallLogLimit(0);
    // Assertion reports (one for every frame PrepareEffect has to wait for) and traces go
    // nowhere, as in a host's release build, instead of to standard error.
    zubcore::SetTraceSink([](const char*) {});
    host_->Install();
    host_->SetModel(std::move(model));
    pluginBasic_ = HostShare::Wrap(host_->BasicSuite());
    Kiln::SuiteRegistry::Initialize(pluginBasic_);
}

// The registry goes first, while the host whose suites it was given is still installed.
Session::~Session() {
    Kiln::SuiteRegistry::Terminate();
    host_->Uninstall();
}

boost::shared_ptr<RenderSystem> Session::NewRenderSystem(
    const boost::shared_ptr<RenderSystem>& previous) {
    return Kiln::MakeSoftwareRenderSystem(static_cast<int>(kTimelineID), false, nullptr, 0,
                                          previous);
}

// Adds up slots 0 to 31 of each suite; a suite with more slots would need a higher bound here.
uint64_t Session::HostCalls() const {
    uint64_t calls = 0;
    for (size_t s = 0; s < static_cast<size_t>(refhost::SuiteId::kCount); ++s)
        for (int slot = 0; slot < 32; ++slot)
            calls += host_->CountCalls(refhost::SuiteName(static_cast<refhost::SuiteId>(s)), slot);
    return calls;
}

// Folds what it reads into one number, so the result depends on the data and the reads cannot be
// optimised away. Returns 0 when the suite or the list cannot be had.
uint64_t WalkSegmentList(const Session& session) {
    const void* table = nullptr;
    SPBasicSuite* basic = session.PluginBasicSuite();
    if (basic->AcquireSuite(kVideoSegmentSuiteName, kVideoSegmentSuiteVersion, &table) != 0 ||
        table == nullptr)
        return 0;
    const auto* suite = static_cast<const VideoSegmentSuite*>(table);
    uint64_t fold = 0;
    uint32_t list = 0;
    if (suite->AcquireSegments(kTimelineID, nullptr, &list) == 0) {
        char listHash[kSegmentHashBufferSize] = {};
        suite->GetSegmentsHash(list, listHash);
        fold = static_cast<uint64_t>(zubcore::Guid::StringToGUID(listHash, 36).HighWord());
        int32_t count = 0;
        suite->GetSegmentCount(list, &count);
        for (int32_t i = 0; i < count; ++i) {
            int64_t start = 0, end = 0, offset = 0;
            char hash[kSegmentHashBufferSize] = {};
            // A segment with a negative status leaves the fold as it was.
            if (suite->GetSegmentInfo(list, i, &start, &end, &offset, hash) >= 0) {
                const zubcore::Guid id = zubcore::Guid::StringToGUID(hash, 36);
                // Multiplying before adding makes the order of segments count: a fold of 2 and a
                // segment value of 5 give 67. The arithmetic is unsigned, so it wraps on overflow.
                fold = fold * 31 + static_cast<uint64_t>(start ^ end ^ offset ^ id.HighWord());
            }
        }
        // The list has to go back before the suite does, because this call is made through the
        // suite's table.
        suite->ReleaseSegments(list);
    }
    basic->ReleaseSuite(kVideoSegmentSuiteName, kVideoSegmentSuiteVersion);
    return fold;
}

namespace {

void SetMediaFormat(SequenceModel::Node& media, int32_t width, int32_t height) {
    media.properties["MediaNode::StreamFrameWidth"] = std::to_string(width);
    media.properties["MediaNode::StreamFrameHeight"] = std::to_string(height);
    media.properties["MediaNode::StreamPixelAspectRatioNum"] = "1";
    media.properties["MediaNode::StreamPixelAspectRatioDen"] = "1";
    // Despite the property's name the value is the length of a frame in ticks, not frames per
    // second.
    media.properties["MediaNode::StreamFrameRate"] = std::to_string(kFrame);
}

NodeIndex AddMedia(SequenceModel::Builder& b, const std::string& colour) {
    SequenceModel::Node media;
    media.typeName = "RenderableNodeMediaImpl";
    media.properties["Host::Colour"] = colour;
    SetMediaFormat(media, 1920, 1080);
    return b.AddNode(std::move(media));
}

// The take number is stored as a property, so clips that play the same media still differ from
// each other.
NodeIndex AddClip(SequenceModel::Builder& b, NodeIndex media, size_t take,
                  std::vector<NodeIndex> operators = {}) {
    SequenceModel::Node clip;
    clip.typeName = "RenderableNodeClipImpl";
    clip.properties["Host::Take"] = std::to_string(take);
    clip.inputs.push_back({media, 0});
    clip.operators = std::move(operators);
    return b.AddNode(std::move(clip));
}

NodeIndex AddEffect(SequenceModel::Builder& b, size_t parameter) {
    SequenceModel::Node effect;
    effect.typeName = "RenderableNodeEffectImpl";
    effect.properties["EffectNode::FilterMatchName"] = "Colour Balance";
    effect.properties["Host::Amount"] = std::to_string(parameter);
    return b.AddNode(std::move(effect));
}

// Needs at least one clip, because the first also serves as input 0. Four cameras make five
// inputs, with the first clip in there twice.
NodeIndex AddMulticam(SequenceModel::Builder& b, const std::vector<NodeIndex>& cameraClips) {
    SequenceModel::Node multicam;
    multicam.typeName = "RenderableNodeMulticamImpl";
    multicam.properties["MulticamNode::SelectedTrack"] = "1";
    multicam.properties["MulticamNode::CamerasPerPage"] = "4";
    multicam.properties["MulticamNode::CurrentPage"] = "0";
    multicam.properties["MulticamNode::ShowProgram"] = "1";
    multicam.properties["MulticamNode::Recording"] = "0";
    // Input 0 is the program picture, the others the cameras.
    multicam.inputs.push_back({cameraClips.front(), 0});
    for (NodeIndex clip : cameraClips)
        multicam.inputs.push_back({clip, 0});
    return b.AddNode(std::move(multicam));
}

SequenceModel::Timeline HdTimeline(uint32_t id) {
    SequenceModel::Timeline t;
    t.id = id;
    t.frameDuration = kFrame;
    return t;
}

// Writes value + 1 as twelve hex digits behind a fixed 24-character prefix, 36 characters in all:
// 0 ends in 000000000001 and 9 in 00000000000A. Values up to ten digits long or so stay distinct;
// the text is cut at 36 characters.
refhost::HashText HashOf(size_t value) {
    char text[48];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012zX", value + 1);
    refhost::HashText hash{};
    std::copy(text, text + 36, hash.begin());
    return hash;
}

enum class Kind { Plain, Effect, Transition, Gap, Nested, Multicam };

// The kinds repeat every 50 indices: 24 plain, 10 transitions, 9 effects, 5 gaps, 1 nested and 1
// multicam. Positions 0 and 25 must be tested first, since by their last digit they would be plain
// and effect. Index 77 has k = 27, last digit 7, and is a transition.
Kind KindOf(size_t index) {
    const size_t k = index % 50;
    if (k == 0)
        return Kind::Nested;
    if (k == 25)
        return Kind::Multicam;
    switch (k % 10) {
        case 9:
            return Kind::Gap;
        case 3:
        case 7:
            return Kind::Transition;
        case 1:
        case 5:
            return Kind::Effect;
        default:
            return Kind::Plain;
    }
}

}  // namespace

// Goes to the start of the 50-block around the middle and takes its position 2, which is plain: a
// count of 1000 gives 502. The count must be at least 3, so that index 2 exists. The index counts
// gaps too, as `changed` in TypicalSequence does.
size_t MiddlePlainSegment(size_t count) {
    size_t index = count / 2 / 50 * 50 + 2;
    while (index >= count || KindOf(index) != Kind::Plain)
        index = index == 0 ? 0 : index - 1;
    return index;
}

// Two models built with the same count and different `changed` values differ only in the segments
// those values name. A `changed` that falls on a gap or a multicam segment has no effect, because
// neither uses the take number; one of `count` or more names no segment.
std::shared_ptr<const SequenceModel> TypicalSequence(size_t count, size_t changed,
                                                     SequenceMix* mix) {
    SequenceModel::Builder b("typical");
    std::vector<NodeIndex> media;
    static const char* const kColours[] = {"#3060C0", "#30A050", "#A08040", "#C0C030",
                                           "#30C0C0", "#C030C0", "#808080", "#C07030"};
    for (const char* colour : kColours)
        media.push_back(AddMedia(b, colour));
    std::vector<NodeIndex> cameras;
    for (size_t c = 0; c < 4; ++c)
        cameras.push_back(AddClip(b, media[c], c));

    // Timeline 2, played by the nested segments: three clips of one second.
    SequenceModel::Timeline nested = HdTimeline(2);
    // The segments cover frames 0 to 24, 24 to 48 and 48 to 72. Takes from 1000 up set these clips
    // apart from the camera clips, which use 0 to 3.
    for (size_t i = 0; i < 3; ++i)
        nested.segments.push_back({static_cast<int64_t>(i) * 24 * kFrame,
                                   static_cast<int64_t>(i + 1) * 24 * kFrame,
                                   0,
                                   {},
                                   AddClip(b, media[i], 1000 + i)});
    SequenceModel::Node nestedMedia;
    nestedMedia.typeName = "RenderableNodeMediaImpl";
    SetMediaFormat(nestedMedia, 1920, 1080);
    // Has to equal the ID given to the nested timeline above.
    nestedMedia.properties["MediaNode::NestedSequenceTimelineID"] = "2";
    const NodeIndex nestedMediaIndex = b.AddNode(std::move(nestedMedia));

    SequenceModel::Timeline top = HdTimeline(kTimelineID);
    top.segments.reserve(count);
    SequenceMix counted;
    int64_t time = 0;
    const int64_t second = 24 * kFrame;
    for (size_t i = 0; i < count; ++i) {
        // The large shift moves the changed segment's take away from the ordinary ones: index 502
        // becomes 1000000502.
        const size_t take = i == changed ? i + 1000000000 : i;
        NodeIndex root = SequenceModel::kNoNode;
        switch (KindOf(i)) {
            // A gap adds no segment and only moves time on by half a second, so the list ends up
            // shorter than `count`: 45 segments for every 50 indices.
            case Kind::Gap:
                ++counted.gap;
                time += 12 * kFrame;
                continue;
            case Kind::Plain:
                ++counted.plain;
                root = AddClip(b, media[i % media.size()], take);
                break;
            case Kind::Effect:
                ++counted.effect;
                root = AddClip(b, media[i % media.size()], take, {AddEffect(b, i)});
                break;
            case Kind::Transition: {
                ++counted.transition;
                SequenceModel::Node transition;
                transition.typeName = "RenderableNodeTransitionImpl";
                transition.properties["TransitionNode::TransitionMatchName"] = "Cross Dissolve";
                transition.inputs.push_back({AddClip(b, media[i % media.size()], take), 0});
                // The incoming clip uses the next media and the next take. For index 3 that is
                // media 4 with take 4, the same as the plain clip of index 4.
                transition.inputs.push_back(
                    {AddClip(b, media[(i + 1) % media.size()], take + 1), 0});
                root = b.AddNode(std::move(transition));
                break;
            }
            case Kind::Nested:
                ++counted.nested;
                root = AddClip(b, nestedMediaIndex, take);
                break;
            case Kind::Multicam:
                ++counted.multicam;
                // Each multicam segment gets its own node, but they all share the same four camera
                // clips.
                root = AddMulticam(b, cameras);
                break;
        }
        top.segments.push_back({time, time + second, 0, {}, root});
        time += second;
    }
    b.AddTimeline(std::move(top));
    b.AddTimeline(std::move(nested));
    // Gaps are counted as well, so the six numbers add up to `count`.
    if (mix)
        *mix = counted;
    return b.Build();
}

// Lays out one-frame segments that cycle through `distinct` roots, with equal hashes for equal
// roots. With 10 of them, segment 23 uses root 3 and the hash ending in 4. `distinct` must not be
// 0 when `count` is above 0, as it is the divisor.
std::shared_ptr<const SequenceModel> RepeatedSequence(size_t count, size_t distinct) {
    SequenceModel::Builder b("repeated");
    std::vector<NodeIndex> roots;
    for (size_t i = 0; i < distinct; ++i)
        roots.push_back(AddClip(b, AddMedia(b, "#808080"), i));
    SequenceModel::Timeline top = HdTimeline(kTimelineID);
    top.segments.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int64_t start = static_cast<int64_t>(i) * kFrame;
        top.segments.push_back(
            {start, start + kFrame, 0, HashOf(i % distinct), roots[i % distinct]});
    }
    b.AddTimeline(std::move(top));
    return b.Build();
}

std::shared_ptr<const SequenceModel> RenderSequence() {
    SequenceModel::Builder b("render");
    std::vector<NodeIndex> cameras;
    static const char* const kColours[] = {"#C0C030", "#30C0C0", "#C030C0", "#808080"};
    for (size_t c = 0; c < 4; ++c)
        cameras.push_back(AddClip(b, AddMedia(b, kColours[c]), c));
    const NodeIndex plain = AddClip(b, AddMedia(b, "#3060C0"), 10);
    const NodeIndex multicam = AddMulticam(b, cameras);
    const NodeIndex graded = AddClip(b, AddMedia(b, "#30A050"), 11, {AddEffect(b, 1)});

    SequenceModel::Timeline top = HdTimeline(kTimelineID);
    // Each segment ends where the next begins, so the frame constants must rise in this order and
    // stay below 3000. A request for one of them falls on the first frame of its segment.
    top.segments.push_back({kMatchingClipFrame * kFrame, kMulticamFrame * kFrame, 0, {}, plain});
    top.segments.push_back({kMulticamFrame * kFrame, kHostRenderedFrame * kFrame, 0, {}, multicam});
    top.segments.push_back({kHostRenderedFrame * kFrame, 3000 * kFrame, 0, {}, graded});
    b.AddTimeline(std::move(top));
    return b.Build();
}

// Asks for the whole picture: the render rectangle gets the same right and bottom as the frame,
// while left and top keep their defaults. Every request carries render ID 1.
RenderRequest MakeRequest(int64_t frame, int32_t width, int32_t height) {
    RenderRequest r;
    r.time = frame * kFrame;
    r.segmentTime = frame * kFrame;
    r.frameRect[2] = width;
    r.frameRect[3] = height;
    r.pixelAspectRatio = zubmediatypes::PixelAspectRatio(1, 1);
    r.pixelFormat = static_cast<int32_t>(MF::FourCC("bgra"));
    r.frameRate = zubmediatypes::FrameRate(kFrame);
    r.renderID = 1;
    r.frameDuration = kFrame;
    r.renderRect[2] = width;
    r.renderRect[3] = height;
    return r;
}

size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    // glibc serves large blocks by mmap and counts them apart from the arenas, so both figures are
    // needed.
    return info.uordblks + info.hblkhd;
}

namespace {

// The kernel gives these fields in kB: "VmRSS:  2048 kB" becomes 2097152 bytes. The number parser
// skips the leading blanks and stops at the unit. Returns 0 when the field is not found.
size_t StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // With the colon included, a field whose name merely starts with `name` does not match.
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return static_cast<size_t>(std::stoull(line.substr(prefix.size()))) * 1024;
    }
    return 0;
}

}  // namespace

size_t ResidentBytes() {
    return StatusField("VmRSS");
}

size_t PeakResidentBytes() {
    return StatusField("VmHWM");
}

// Writing 5 sets the kernel's peak resident mark back to the current size, so PeakResidentBytes
// then covers only what follows.
bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // Without the flush a refused write would not yet show in the stream state returned below.
    clear.flush();
    return static_cast<bool>(clear);
}

bool Smoke() {
    // The environment is read at the first call only; changing the variable later has no effect.
    static const bool smoke = [] {
        const char* value = std::getenv("KILN_BENCH_SMOKE");
        return value != nullptr && std::string(value) == "1";
    }();
    return smoke;
}

int64_t Sized(int64_t size) {
    // A size already below the smoke size is kept.
    return Smoke() ? std::min(size, kSmokeSize) : size;
}

int64_t Repeats(int64_t count) {
    return Smoke() ? 1 : count;
}

// Estimates how many cores are idle by reading the system-wide CPU counters twice, blocking for
// `seconds` in between. With 16 cores and an idle share of 0.6 the product 9.6 is cut to 9. The
// result is at least 1, even on a fully busy machine.
int FreeCores(double seconds) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const auto sample = [](uint64_t& idle, uint64_t& total) {
        std::ifstream stat("/proc/stat");
        std::string cpu;
        stat >> cpu;
        if (cpu != "cpu")
            return false;
        idle = total = 0;
        // Only the first eight counters are added: the guest times after them are already
        // contained in user and nice time.
        for (int field = 0; field < 8; ++field) {
            uint64_t value = 0;
            if (!(stat >> value))
                return false;
            total += value;
            if (field == 3 || field == 4)  // idle, iowait
                idle += value;
        }
        return true;
    };
    uint64_t idle0 = 0, total0 = 0, idle1 = 0, total1 = 0;
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
    if (cores < 1 || !sample(idle0, total0))
        return std::max(cores, 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Total time that has not advanced would make the division below meaningless, so all cores are
    // reported instead.
    if (!sample(idle1, total1) || total1 <= total0)
        return cores;
    const double idleShare =
        static_cast<double>(idle1 - idle0) / static_cast<double>(total1 - total0);
    return std::clamp(static_cast<int>(idleShare * cores), 1, cores);
}

// Nearest-rank percentile, so the result is a measured value and not an interpolation: for 5
// values and p = 50 the rank is 2.5 rounded up to 3, the third smallest. Sorts the caller's vector
// in place, and returns 0 for an empty one.
double Percentile(std::vector<double>& values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    // For p = 0 the rank would be 0 and the index below would run under the start; the clamp makes
    // it the smallest value.
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

}  // namespace kilnbench
