// Fixture and helpers of the timeline tests: a stand-in host with the plug-in's suite registry
// started on it, sequence documents with a shared set of nodes, and the timeline's store read
// back as rows of text.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ReferenceHost/Testing/HostFixture.h"
#include "SegmentInfo.h"
#include "Timeline/Timeline.h"
#include "TimelineTestNodes.h"

/// Reaches the timeline's store and internal steps (declared a friend by Timeline and the
/// classes it is made of).
class TimelineTestAccess {
public:
    /// Every record of the plain (or detailed) map, as Row gives it.
    static std::vector<std::string> Rows(Timeline& timeline, bool detailed);
    static std::set<int32_t> MatchingSubtypes(const Timeline& timeline);
    static std::set<int32_t> HostOnlySubtypes(const Timeline& timeline);
    static std::set<int32_t> RawSubtypes(const Timeline& timeline);
    /// Puts `record` into the detailed map as it stands.
    static void PutDetailed(Timeline& timeline, const SegmentInfo& record);
    static void StoreSegment(Timeline& timeline, SegmentInfo record,
                             const InterfaceRef<IRenderNode>& root, bool needsHost, bool built,
                             bool topLevel);
};

namespace timeline_test {

/// A four-character code as the host spells subtypes: first character most significant.
int32_t FourCC(const char (&code)[5]);

/// "00000000-0000-0000-0000-00000000000N" for the hex digits N.
std::string HashText(const std::string& hexDigits);

/// One record as text:
///   "[start,end) o<offset> <id> <tree>[ f=<flags>] | p g t l tl / np ng nt | <marks>"
/// with <id> "#N" for HashText(N) ("-" when all zero), the counts processing, geometry,
/// transition, layer, total layer, then the three nested counts, and the marks N native,
/// M matches the sequence codec, H needs host render, F host fallback, S has nested sequence,
/// P preview, K skip. kTime_Max is written "max".
std::string Row(const SegmentInfo& record);

/// The standard nodes every document may refer to with {"ref": name}:
///   "media"  1920x1080 media at 24 fps (the default sequence's format),
///   "clip"   a clip playing "media".
extern const char* const kStandardNodes;

class TimelineTest : public refhost::HostTest {
protected:
    void SetUp() override;
    /// Destroys the timelines, stops the registry, checks that no test node is left, then
    /// checks the host's accounting.
    void TearDown() override;
    /// The basic suite the plug-in's registry is started with; the host's own by default.
    virtual SPBasicSuite* PluginBasicSuite();

    /// Serves the document made of `timelines` (the members of its "timelines" array) and
    /// `nodes` (further members of "nodes", after the standard ones). Every "#N" text in
    /// either becomes HashText(N).
    void Serve(const std::string& timelines, const std::string& nodes = "");

    /// A timeline for sequence `id` built with `factory`; kept until the test ends.
    boost::shared_ptr<Timeline> Make(int32_t id, TestFactory& factory,
                                     const boost::shared_ptr<Timeline>& predecessor = {},
                                     uint32_t sequenceCodec = 0, bool alternateAcquire = false);

    /// The record covering `time`; fails the test when there is none.
    SegmentInfo At(Timeline& timeline, int64_t time, bool detailed = false);

    std::vector<boost::shared_ptr<Timeline>> timelines;
    std::vector<TestFactory> factories;  // the timelines hold functions bound to them
};

}  // namespace timeline_test
