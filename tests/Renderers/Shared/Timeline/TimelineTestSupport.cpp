/*
 * Lets tests feed a Timeline from a short JSON text and compare what it stored as lines of text. A
 * test passes its document to Serve, creates a timeline with Make, then reads one record with At
 * or a whole map through Rows, which formats each record with Row. Ids stay short in both
 * directions: Serve expands "#N" through HashText, and Label shortens such an id again for output.
 * The fixture holds the timelines and factories until TearDown releases them in a fixed order.
 */
#include "TimelineTestSupport.h"

#include <regex>
#include <sstream>

#include "Kiln/SuiteRegistry.h"
#include "zubmediatypes/TickTime.h"

std::vector<std::string> TimelineTestAccess::Rows(Timeline& timeline, bool detailed) {
    std::vector<std::string> rows;
    for (const auto& entry :
         detailed ? timeline.store_.detailedSegments_ : timeline.store_.segments_)
        rows.push_back(timeline_test::Row(entry.second));
    return rows;
}

// Copying into an ordered set lets a test compare the contents without depending on the order in
// which the builder keeps them; the next two methods do the same.
std::set<int32_t> TimelineTestAccess::MatchingSubtypes(const Timeline& timeline) {
    return {timeline.builder_.matchingSubtypes_.begin(), timeline.builder_.matchingSubtypes_.end()};
}

std::set<int32_t> TimelineTestAccess::HostOnlySubtypes(const Timeline& timeline) {
    return {timeline.builder_.hostOnlySubtypes_.begin(), timeline.builder_.hostOnlySubtypes_.end()};
}

std::set<int32_t> TimelineTestAccess::RawSubtypes(const Timeline& timeline) {
    return {timeline.builder_.rawSubtypes_.begin(), timeline.builder_.rawSubtypes_.end()};
}

// Records are keyed by start, so one already stored at the same start is replaced. Neighbours that
// overlap the new range are not trimmed here.
void TimelineTestAccess::PutDetailed(Timeline& timeline, const SegmentInfo& record) {
    timeline.store_.detailedSegments_.insert_or_assign(record.start, record);
    timeline.Changed(record.start, record.end);
}

void TimelineTestAccess::StoreSegment(Timeline& timeline, SegmentInfo record,
                                      const InterfaceRef<IRenderNode>& root, bool needsHost,
                                      bool built, bool topLevel) {
    timeline.Changed(record.start, record.end);
    timeline.StoreSegment(record, root, needsHost, built, topLevel);
}

namespace timeline_test {

// "Clip" gives 0x436C6970. Each character goes through uint8_t first, since a negative char would
// otherwise sign-extend and overwrite the higher bytes.
int32_t FourCC(const char (&code)[5]) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[3])));
}

// Takes at most 12 digits, because the unsigned subtraction would wrap for more. "2A" is padded
// with ten zeros.
std::string HashText(const std::string& hexDigits) {
    return "00000000-0000-0000-0000-" + std::string(12 - hexDigits.size(), '0') + hexDigits;
}

namespace {

std::string Time(int64_t ticks) {
    return ticks == zubmediatypes::kTime_Max ? "max" : std::to_string(ticks);
}

std::string Label(const zubcore::Guid& id) {
    if (id.IsNull())
        return "-";
    std::ostringstream text;
    text << id;
    // The first 24 characters are the four leading groups with their dashes, which leaves the last
    // 12 digits. An id with anything but zeros in front is printed whole.
    std::string digits = text.str().substr(24);
    if (text.str().substr(0, 24) != "00000000-0000-0000-0000-")
        return text.str();
    // A nonzero digit must exist here, as the null id has already returned.
    digits.erase(0, digits.find_first_not_of('0'));
    return "#" + digits;
}

}  // namespace

std::string Row(const SegmentInfo& r) {
    std::ostringstream text;
    text << '[' << Time(r.start) << ',' << Time(r.end) << ") o" << r.offset << ' '
         << Label(r.segmentID) << ' ' << Describe(r.root);
    if (r.flags != 0)
        text << " f=" << r.flags;
    text << " | " << r.processingCount << ' ' << r.geometryCount << ' ' << r.transitionCount << ' '
         << r.layerCount << ' ' << r.totalLayerCount << " / " << r.nestedProcessingCount << ' '
         << r.nestedGeometryCount << ' ' << r.nestedTransitionCount << " | ";
    // Marks print in table order, so a native record that also needs the host ends in "NH". With
    // no marks set, the row still ends in the space after the bar.
    const std::pair<bool, char> marks[] = {
        {r.nativeRender != 0, 'N'},
        {r.matchesSequenceCodec != 0, 'M'},
        {r.needsHostRender != 0, 'H'},
        {r.hostFallback != 0, 'F'},
        {r.hasNestedSequence != 0, 'S'},
        {r.isPreview != 0, 'P'},
        {r.skip != 0, 'K'},
    };
    for (const auto& mark : marks)
        if (mark.first)
            text << mark.second;
    return text.str();
}

// A bare list of members without outer braces or a trailing comma, because Serve pastes it inside
// "nodes" and adds the comma only when more nodes follow.
const char* const kStandardNodes = R"(
    "media": {"type": "Media", "properties": {"MediaNode::StreamFrameWidth": 1920,
              "MediaNode::StreamFrameHeight": 1080, "MediaNode::StreamFrameRate": 10584000000}},
    "clip": {"type": "Clip", "inputs": [{"ref": "media"}]})";

// The base class goes first, since PluginBasicSuite reads the host by default.
void TimelineTest::SetUp() {
    HostTest::SetUp();
    Kiln::SuiteRegistry::Initialize(PluginBasicSuite());
}

SPBasicSuite* TimelineTest::PluginBasicSuite() {
    return host->BasicSuite();
}

// Timelines go before the factories whose functions they hold, and the node count is checked only
// after both are released. The host's own checks come last.
void TimelineTest::TearDown() {
    timelines.clear();
    factories.clear();
    Kiln::SuiteRegistry::Terminate();
    EXPECT_EQ(gLiveTestNodes.load(), 0) << "render nodes outlived their timelines";
    HostTest::TearDown();
}

void TimelineTest::Serve(const std::string& timelinesText, const std::string& nodes) {
    std::string document = std::string("{\"nodes\": {") + kStandardNodes +
                           (nodes.empty() ? "" : ",\n" + nodes) + "},\n\"timelines\": [" +
                           timelinesText + "]}";
    // Matches only a complete quoted text of 1 to 12 uppercase hex digits, which keeps HashText
    // within its limit; "#2a" stays as written.
    static const std::regex kHash("\"#([0-9A-F]{1,12})\"");
    std::string expanded;
    auto last = document.cbegin();
    for (std::sregex_iterator it(document.begin(), document.end(), kHash), end; it != end; ++it) {
        expanded.append(last, (*it)[0].first);
        expanded += '"' + HashText((*it)[1].str()) + '"';
        last = (*it)[0].second;
    }
    // Copies the text after the last match, or the whole document when nothing matched.
    expanded.append(last, document.cend());
    LoadModelText(expanded);
}

boost::shared_ptr<Timeline> TimelineTest::Make(int32_t id, TestFactory& factory,
                                               const boost::shared_ptr<Timeline>& predecessor,
                                               uint32_t sequenceCodec, bool alternateAcquire) {
    // The copy shares the same RenderNodeFactory through its shared pointer, so the functions
    // bound below stay usable after the caller's TestFactory is gone.
    factories.push_back(factory);
    auto timeline = boost::shared_ptr<Timeline>(new Timeline(
        id, alternateAcquire, "qualifier", sequenceCodec, boost::shared_ptr<void>(), predecessor,
        factory.Get().BindCreateRenderNode(), factory.Get().BindCanCreateRenderNode()));
    timelines.push_back(timeline);
    return timeline;
}

SegmentInfo TimelineTest::At(Timeline& timeline, int64_t time, bool detailed) {
    SegmentInfo record;
    // A failed lookup marks the test as failed but doesn't stop it, and the record is still
    // returned.
    EXPECT_EQ(timeline.GetSegmentInfo(time, record, detailed), 0) << "nothing covers " << time;
    return record;
}

}  // namespace timeline_test
