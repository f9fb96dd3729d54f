// Reading a sequence document (docs/sequence-format.md) into a SequenceModel. Every element is
// checked where it stands, so that an error names the JSON pointer of what is wrong; nothing
// is handed out before the whole document has been read.
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "ReferenceHost/Common/TickArithmetic.h"
#include "ReferenceHost/Sequence/FrameLimits.h"
#include "ReferenceHost/Sequence/JsonErrors.h"
#include "ReferenceHost/Sequence/JsonPointer.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

namespace {

using json = nlohmann::json;
using NodeIndex = SequenceModel::NodeIndex;

using zubmediatypes::kTicksPerSecond;
// Bounds the recursion of ReadNode and ResolveRef, so a deeply nested document fails with an error
// instead of exhausting the stack.
constexpr int kMaxNodeDepth = 256;
// Segments a document may hold in all: a few bytes of "repeat" must not ask for gigabytes.
constexpr int64_t kMaxSegments = 10000000;

// The property that the "nested" shorthand is turned into, holding a timeline ID as decimal text.
const char kNestedKey[] = "MediaNode::NestedSequenceTimelineID";

// Short names accepted under the "type" key. A name not listed is kept as written, so full type
// names work there too.
struct TypeAlias {
    const char* alias;
    const char* typeName;
};
const TypeAlias kTypeAliases[] = {
    {"Clip", "RenderableNodeClipImpl"},
    {"Compositor", "RenderableNodeCompositorImpl"},
    {"Transition", "RenderableNodeTransitionImpl"},
    {"Effect", "RenderableNodeEffectImpl"},
    {"Media", "RenderableNodeMediaImpl"},
    {"Preview", "RenderableNodePreviewImpl"},
    {"SolidColor", "RenderableNodeSolidColorImpl"},
    {"Disabled", "RenderableNodeDisabledImpl"},
    {"Multicam", "RenderableNodeMulticamImpl"},
    {"Adjustment", "RenderableNode_AdjustmentImpl"},
    {"AdjustmentEffect", "RenderableNode_AdjustmentEffectImpl"},
};

// Text rates are matched by `name`, numeric ones by closeness to `value`; either way the result is
// the exact `duration`, which avoids deriving ticks from a rounded rate.
struct NamedRate {
    const char* name;
    double value;
    int64_t duration;
};
const NamedRate kRates[] = {
    {"23.976", 24000.0 / 1001.0, zubmediatypes::kFrameDuration23976},
    {"24", 24.0, zubmediatypes::kFrameDuration24},
    {"25", 25.0, zubmediatypes::kFrameDuration25},
    {"29.97", 30000.0 / 1001.0, zubmediatypes::kFrameDuration2997},
    {"30", 30.0, zubmediatypes::kFrameDuration30},
    {"50", 50.0, zubmediatypes::kFrameDuration50},
    {"59.94", 60000.0 / 1001.0, zubmediatypes::kFrameDuration5994},
    {"60", 60.0, zubmediatypes::kFrameDuration60},
};

// Worded to follow "not " in an error message.
const char* TypeOf(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_float:
            return "a fractional number";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "an integer";
        default:
            return "something else";
    }
}

// Reads one document in a fixed order: the keys of "nodes", then the timelines with the nodes they
// use, then the remaining named nodes, and last the "nested" shorthands. It keeps pointers into
// the JSON document, which must therefore outlive it and stay unchanged. An object serves a single
// load, since its name sets and counters are not reset.
class Loader {
public:
    // `builder_` is initialised from the member, not from the moved-from parameter. That works
    // because `source_` is declared before it.
    Loader(std::string source, std::string folder) : source_(std::move(source)), builder_(source_) {
        builder_.SetSourceFolder(std::move(folder));
    }

    std::shared_ptr<const SequenceModel> Load(const json& document) {
        if (!document.is_object())
            Fail("", "expected an object with a \"timelines\" array");
        CheckKeys(document, "",
                  {"format", "version", "frameRate", "frameDuration", "nodes", "timelines"});
        if (const json* format = Find(document, "format")) {
            if (!format->is_string() || format->get<std::string>() != "kiln-sequence") {
                Fail("/format", "expected \"kiln-sequence\"");
            }
        }
        if (const json* version = Find(document, "version")) {
            // A fractional 1.0 is refused as well, because it is not stored as an integer.
            if (!version->is_number_integer() || version->get<int64_t>() != 1) {
                Fail("/version", "expected 1");
            }
        }
        // Must be known before any timeline or node is read: it is the fallback rate of timelines
        // and the frame length for "<n>f" times in named nodes.
        documentFrameDuration_ = FrameDuration(document, "", zubmediatypes::kFrameDuration24);

        if (const json* nodes = Find(document, "nodes")) {
            if (!nodes->is_object())
                Fail("/nodes", "expected an object of named nodes");
            // Notes where each entry stands without reading it. References may thus point
            // forwards, and ReadNode can tell that a name is reserved before its entry has been
            // read.
            for (const auto& entry : nodes->items())
                dictionary_.emplace(entry.key(), &entry.value());
        }
        const json* timelines = Find(document, "timelines");
        if (timelines == nullptr)
            Fail("", "expected an object with a \"timelines\" array");
        if (!timelines->is_array())
            Fail("/timelines", "expected an array of timelines");
        for (size_t t = 0; t < timelines->size(); ++t) {
            ReadTimeline((*timelines)[t], ChildPointer("/timelines", t), t);
        }
        // Named nodes no segment refers to are still part of the model.
        for (const auto& entry : dictionary_) {
            // These are added in key order, after the nodes reached from timelines, which affects
            // the order of node indices.
            if (resolved_.count(entry.first) == 0) {
                ResolveRef(entry.first, ChildPointer("/nodes", entry.first), 0);
            }
        }
        // Has to wait until every timeline is read, because a nested name may refer to a later
        // timeline or to the one containing it.
        ResolveNestedShorthands();
        return builder_.Build();
    }

private:
    // A "nested" value put aside until all timelines are known. `value` points into the JSON
    // document; `pointer` is kept for the error message.
    struct NestedShorthand {
        NodeIndex node;
        const json* value;
        std::string pointer;
    };

    // Throwing ends the whole load, so no caller needs to undo partly filled members.
    [[noreturn]] void Fail(const std::string& pointer, const std::string& expected) const {
        throw DocumentError(source_, pointer, expected);
    }

    // A missing key gives nullptr, while a key whose value is JSON null gives a pointer to that
    // null. A "name" of null is therefore refused as no text rather than treated as absent.
    static const json* Find(const json& object, const char* key) {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // Unknown keys are refused so that a misspelt key is not silently ignored. "comment" is
    // allowed everywhere, for notes in hand-written documents.
    void CheckKeys(const json& object, const std::string& pointer,
                   std::initializer_list<const char*> allowed) const {
        for (const auto& entry : object.items()) {
            if (entry.key() == "comment")
                continue;
            bool known = false;
            for (const char* key : allowed)
                known = known || entry.key() == key;
            if (known)
                continue;
            std::string list;
            for (const char* key : allowed)
                list += std::string(list.empty() ? "" : ", ") + key;
            Fail(ChildPointer(pointer, entry.key()), "unknown key (expected one of " + list + ")");
        }
    }

    // Returns an integer within lo..hi or throws. `what` completes the sentence "expected ...",
    // followed by either "(out of range)" or the type that was found.
    int64_t Integer(const json& v, const std::string& pointer, int64_t lo, int64_t hi,
                    const std::string& what) const {
        bool ok = v.is_number_integer();
        int64_t value = 0;
        // The JSON library holds non-negative integers as unsigned. A value above kMaxTicks would
        // turn negative in the cast and could then pass the range test, so it is ruled out first.
        if (ok && v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            ok = u <= static_cast<uint64_t>(kMaxTicks);
            value = static_cast<int64_t>(u);
        } else if (ok) {
            value = v.get<int64_t>();
        }
        if (!ok || value < lo || value > hi) {
            Fail(pointer,
                 "expected " + what + (ok ? " (out of range)" : std::string(", not ") + TypeOf(v)));
        }
        return value;
    }

    int32_t Int32(const json& v, const std::string& pointer, const std::string& what) const {
        return static_cast<int32_t>(Integer(v, pointer, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max(), what));
    }

    // Ticks as an integer, or frames as text "<n>f" of the given frame duration.
    int64_t Ticks(const json& v, const std::string& pointer, int64_t frameDuration) const {
        static const char kExpected[] =
            "expected an integer number of ticks or a frame count like \"48f\"";
        if (v.is_number_integer()) {
            return Integer(v, pointer, kMinTicks, kMaxTicks, "an integer number of ticks");
        }
        if (!v.is_string())
            Fail(pointer, std::string(kExpected) + ", not " + TypeOf(v));
        const std::string text = v.get<std::string>();
        size_t i = 0;
        const bool negative = !text.empty() && text[0] == '-';
        if (negative)
            i = 1;
        // Asks for at least one character between the optional sign and the final 'f', so "f" and
        // "-f" are refused.
        if (text.size() < i + 2 || text.back() != 'f')
            Fail(pointer, kExpected);
        // Summed in floating point so that an overlong run of digits grows large instead of
        // overflowing an integer; the range test below then catches it.
        long double frames = 0;
        for (; i + 1 < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                Fail(pointer, kExpected);
            frames = frames * 10 + (text[i] - '0');
        }
        const long double ticks = (negative ? -frames : frames) * frameDuration;
        // The limit lies just under 2^63, about 9.223e18, so the cast back to int64_t stays
        // defined.
        if (std::fabs(ticks) > 9.2e18L)
            Fail(pointer, "expected a frame count within range");
        return static_cast<int64_t>(ticks);
    }

    // "frameRate" (a rate name) or "frameDuration" (ticks) of an object; `fallback` when
    // neither is given.
    int64_t FrameDuration(const json& object, const std::string& pointer, int64_t fallback) const {
        const json* rate = Find(object, "frameRate");
        const json* duration = Find(object, "frameDuration");
        // Two sources could contradict each other, so giving both is an error even when they
        // agree.
        if (rate && duration) {
            Fail(ChildPointer(pointer, "frameDuration"),
                 "expected either \"frameRate\" or \"frameDuration\", not both");
        }
        if (duration) {
            return Integer(*duration, ChildPointer(pointer, "frameDuration"), 1, kMaxTicks,
                           "a positive number of ticks");
        }
        if (!rate)
            return fallback;
        const std::string where = ChildPointer(pointer, "frameRate");
        static const char kExpected[] =
            "expected a frame rate: \"23.976\", \"24\", \"25\", \"29.97\", \"30\", \"50\", "
            "\"59.94\", \"60\" or a whole number of frames per second dividing 254016000000";
        if (rate->is_string()) {
            const std::string text = rate->get<std::string>();
            // Names go first because fractional rates such as "23.976" would fail the whole-number
            // parse below.
            for (const NamedRate& r : kRates) {
                if (text == r.name)
                    return r.duration;
            }
            char* end = nullptr;
            const long long whole = std::strtoll(text.c_str(), &end, 10);
            // The text must be consumed to its end and divide a second without remainder: "48"
            // gives 254016000000 / 48 = 5292000000 ticks, "11" leaves a remainder and is refused.
            if (!text.empty() && *end == 0 && whole > 0 && kTicksPerSecond % whole == 0) {
                return kTicksPerSecond / whole;
            }
            Fail(where, kExpected);
        }
        if (rate->is_number()) {
            const double value = rate->get<double>();
            for (const NamedRate& r : kRates) {
                // The tolerance accepts 23.976 for 24000 / 1001, about 23.976024, yet is far
                // smaller than the gap of 0.024 to 24. A rougher 23.98 misses it and is refused.
                if (std::fabs(value - r.value) < 1e-3)
                    return r.duration;
            }
            // Comparing with kTicksPerSecond before the cast keeps huge values out of the
            // conversion to int64_t, and also keeps the resulting duration at one tick or more.
            if (value > 0 && value == std::floor(value) && value <= kTicksPerSecond &&
                kTicksPerSecond % static_cast<int64_t>(value) == 0) {
                return kTicksPerSecond / static_cast<int64_t>(value);
            }
        }
        Fail(where, kExpected);
    }

    void ReadTimeline(const json& v, const std::string& pointer, size_t index) {
        if (!v.is_object())
            Fail(pointer, std::string("expected a timeline object, not ") + TypeOf(v));
        CheckKeys(v, pointer,
                  {"id", "name", "frame", "pixelAspectRatio", "frameRate", "frameDuration",
                   "fieldType", "startTime", "dropFrame", "hash", "segments"});
        SequenceModel::Timeline timeline;
        // Without an "id" the timeline gets its place in the array counted from 1, so 0 is not
        // used as an ID.
        timeline.id = static_cast<uint32_t>(index + 1);
        // Read before the name, because the name is registered together with the final ID.
        if (const json* id = Find(v, "id")) {
            timeline.id =
                static_cast<uint32_t>(Integer(*id, ChildPointer(pointer, "id"), 1, 0xFFFFFFFFll,
                                              "a timeline ID from 1 to 4294967295"));
        }
        if (const json* name = Find(v, "name")) {
            if (!name->is_string())
                Fail(ChildPointer(pointer, "name"), "expected a text");
            timeline.name = name->get<std::string>();
            // emplace leaves an existing entry alone and reports it, which is how a duplicate is
            // noticed. Unique names are what lets "nested" refer to a timeline by name.
            if (!timelineByName_.emplace(timeline.name, timeline.id).second) {
                Fail(ChildPointer(pointer, "name"),
                     "expected a timeline name not used by another timeline");
            }
        }
        if (const json* frame = Find(v, "frame"))
            ReadFrame(*frame, ChildPointer(pointer, "frame"), timeline);
        if (const json* par = Find(v, "pixelAspectRatio")) {
            const std::string where = ChildPointer(pointer, "pixelAspectRatio");
            if (!par->is_array() || par->size() != 2) {
                Fail(where, "expected [numerator, denominator]");
            }
            timeline.parNumerator =
                Int32((*par)[0], ChildPointer(where, 0), "an integer numerator");
            timeline.parDenominator =
                Int32((*par)[1], ChildPointer(where, 1), "an integer denominator");
        }
        // Must precede the start time and the segments, whose "<n>f" times are counted in this
        // duration: "48f" at 25 frames a second is 487710720000 ticks.
        timeline.frameDuration = FrameDuration(v, pointer, documentFrameDuration_);
        if (const json* field = Find(v, "fieldType")) {
            timeline.fieldType =
                Int32(*field, ChildPointer(pointer, "fieldType"), "an integer host field type");
        }
        if (const json* start = Find(v, "startTime")) {
            timeline.startTime =
                Ticks(*start, ChildPointer(pointer, "startTime"), timeline.frameDuration);
        }
        if (const json* dropFrame = Find(v, "dropFrame")) {
            if (!dropFrame->is_boolean())
                Fail(ChildPointer(pointer, "dropFrame"), "expected true or false");
            timeline.dropFrame = dropFrame->get<bool>();
        }
        if (const json* hash = Find(v, "hash"))
            timeline.hash = HashString(*hash, ChildPointer(pointer, "hash"));
        // Recorded for the check of numeric "nested" values at the end of the load.
        timelineIDs_.insert(timeline.id);

        const json* segments = Find(v, "segments");
        if (segments == nullptr)
            Fail(pointer, "expected a \"segments\" array");
        if (!segments->is_array())
            Fail(ChildPointer(pointer, "segments"), "expected an array of segments");
        for (size_t s = 0; s < segments->size(); ++s) {
            ReadSegment((*segments)[s], ChildPointer(ChildPointer(pointer, "segments"), s),
                        timeline);
        }
        // The timeline is moved into the builder, so nothing may use it afterwards. The pointer is
        // stored with it for errors found after reading.
        builder_.SetTimelineOrigin(builder_.AddTimeline(std::move(timeline)), pointer);
    }

    // Takes the edges left, top, right, bottom, or a width and height placed at the origin. The
    // edges may be negative; what is limited is the distance between them.
    void ReadFrame(const json& v, const std::string& pointer,
                   SequenceModel::Timeline& timeline) const {
        if (v.is_array() && v.size() == 4) {
            for (size_t i = 0; i < 4; ++i) {
                timeline.frameRect[i] = Int32(v[i], ChildPointer(pointer, i), "an integer edge");
            }
            CheckFrameSize(timeline, pointer);
            return;
        }
        if (v.is_object()) {
            CheckKeys(v, pointer, {"width", "height"});
            const json* width = Find(v, "width");
            const json* height = Find(v, "height");
            if (!width || !height)
                Fail(pointer, "expected both \"width\" and \"height\"");
            timeline.frameRect[0] = 0;
            timeline.frameRect[1] = 0;
            timeline.frameRect[2] =
                Int32(*width, ChildPointer(pointer, "width"), "an integer width");
            timeline.frameRect[3] =
                Int32(*height, ChildPointer(pointer, "height"), "an integer height");
            CheckFrameSize(timeline, pointer);
            return;
        }
        Fail(pointer, "expected [left, top, right, bottom] or {\"width\": w, \"height\": h}");
    }

    void CheckFrameSize(const SequenceModel::Timeline& timeline, const std::string& pointer) const {
        const int32_t* rect = timeline.frameRect;
        // Widened before subtracting: edges of -2000000000 and 2000000000 are valid int32_t
        // values, but their distance is not.
        const std::optional<std::string> problem =
            FrameSizeProblem(int64_t{rect[2]} - rect[0], int64_t{rect[3]} - rect[1]);
        if (problem)
            Fail(pointer, *problem);
    }

    // The length is counted in bytes. A zero byte is refused because code treating the hash as a C
    // string would stop there.
    std::string HashString(const json& v, const std::string& pointer) const {
        if (!v.is_string() || v.get<std::string>().size() != 36 ||
            v.get<std::string>().find('\0') != std::string::npos) {
            Fail(pointer, "expected a hash text of 36 characters");
        }
        return v.get<std::string>();
    }

    void ReadSegment(const json& v, const std::string& pointer, SequenceModel::Timeline& timeline) {
        if (!v.is_object())
            Fail(pointer, std::string("expected a segment object, not ") + TypeOf(v));
        CheckKeys(v, pointer, {"start", "end", "length", "offset", "hash", "root", "repeat"});
        const json* start = Find(v, "start");
        if (!start)
            Fail(pointer, "expected a \"start\" time");
        const json* end = Find(v, "end");
        const json* length = Find(v, "length");
        // Equal tests mean both keys are missing or both are present; exactly one must be given.
        if ((end == nullptr) == (length == nullptr)) {
            Fail(pointer, "expected either \"end\" or \"length\"");
        }
        // The key itself is required, so that a segment without a node has to say so with null and
        // a forgotten root is noticed.
        const json* root = Find(v, "root");
        if (!root)
            Fail(pointer, "expected a \"root\" node (null for none)");

        // Sums of times (an end from a length, the copies of a repeat) must stay ticks.
        const auto sum = [&](int64_t a, int64_t b, const std::string& where) {
            // Compares against the limit minus `b`, because adding first and testing afterwards
            // would already have overflowed.
            if ((b > 0 && a > kMaxTicks - b) || (b < 0 && a < kMinTicks - b)) {
                Fail(where, "expected times whose sums stay within 64-bit ticks");
            }
            return a + b;
        };
        SequenceModel::Segment segment;
        segment.start = Ticks(*start, ChildPointer(pointer, "start"), timeline.frameDuration);
        int64_t span = 0;
        if (end) {
            segment.end = Ticks(*end, ChildPointer(pointer, "end"), timeline.frameDuration);
            // The span is computed by adding the negated start, and the smallest tick has no
            // positive counterpart to negate to.
            if (segment.start == kMinTicks)
                Fail(ChildPointer(pointer, "start"), "expected a start above the smallest tick");
            span = sum(segment.end, -segment.start, ChildPointer(pointer, "end"));
        } else {
            span = Ticks(*length, ChildPointer(pointer, "length"), timeline.frameDuration);
            segment.end = sum(segment.start, span, ChildPointer(pointer, "length"));
        }
        if (const json* offset = Find(v, "offset")) {
            segment.offset =
                Ticks(*offset, ChildPointer(pointer, "offset"), timeline.frameDuration);
        }
        // A repeat of n stands for n segments placed end to end, each `span` after the one before.
        int64_t repeat = 1;
        if (const json* r = Find(v, "repeat")) {
            repeat = Integer(*r, ChildPointer(pointer, "repeat"), 1, kMaxSegments,
                             "a repeat count from 1 to " + std::to_string(kMaxSegments));
        }
        if (const json* hash = Find(v, "hash")) {
            // Each copy has different times, so one given hash cannot stand for all of them.
            if (repeat > 1)
                Fail(ChildPointer(pointer, "hash"), "expected no hash on a repeated segment");
            const std::string text = HashString(*hash, ChildPointer(pointer, "hash"));
            std::copy(text.begin(), text.end(), segment.hash.begin());
        }
        // Read once before the loop, so all copies of a repeated segment share one root node. A
        // second read would also trip over the unique node names.
        segment.root = root->is_null() ? SequenceModel::kNoNode
                                       : ReadNode(*root, ChildPointer(pointer, "root"),
                                                  timeline.frameDuration, 0);
        // Exact reservation per segment would defeat the vector's growth on long lists.
        if (repeat > 1)
            timeline.segments.reserve(timeline.segments.size() + static_cast<size_t>(repeat));
        const std::string where = ChildPointer(pointer, "repeat");
        // Subtracting from the limit avoids an overflow. With 9999990 segments already counted, a
        // repeat of 20 exceeds the 10 left and fails. The error points at "repeat" if that asked
        // for many, otherwise at the segment.
        if (repeat > kMaxSegments - segmentCount_) {
            Fail(repeat > 1 ? where : pointer,
                 "expected at most " + std::to_string(kMaxSegments) + " segments in the document");
        }
        segmentCount_ += repeat;
        for (int64_t i = 0; i < repeat; ++i) {
            timeline.segments.push_back(segment);
            // Leaves before the times advance once more; otherwise a last copy ending near the
            // largest tick would be refused for a successor that does not exist.
            if (i + 1 == repeat)
                break;
            // Start, end and offset move on together. With start 0, length "24f" and repeat 3, the
            // copies start at frames 0, 24 and 48, and their offsets grow by the same amounts.
            segment.start = sum(segment.start, span, where);
            segment.end = sum(segment.end, span, where);
            segment.offset = sum(segment.offset, span, where);
        }
    }

    // Turns a name from "nodes" into a node index, reading the entry on first use.
    NodeIndex ResolveRef(const std::string& name, const std::string& pointer, int depth) {
        // Later references to the same name get the same index, so a shared node exists once in
        // the model. This also keeps its name from being registered twice.
        const auto done = resolved_.find(name);
        if (done != resolved_.end())
            return done->second;
        const auto entry = dictionary_.find(name);
        if (entry == dictionary_.end()) {
            Fail(pointer,
                 "expected the name of an entry of \"nodes\" (there is no \"" + name + "\")");
        }
        // Holds the names being read right now. If "a" has an input referring to "b" and "b"
        // refers back to "a", the second insert of "a" fails, which reveals the cycle before the
        // recursion runs on.
        if (!resolving_.insert(name).second) {
            Fail(pointer, "expected a reference that does not contain itself (\"" + name +
                              "\" closes a cycle)");
        }
        // Uses the document's frame duration, not that of the referring timeline: the entry is
        // read once but may be used by timelines of different rates, so its "<n>f" times need one
        // meaning. Errors inside it name its place under "/nodes".
        const NodeIndex index = ReadNode(*entry->second, ChildPointer("/nodes", name),
                                         documentFrameDuration_, depth + 1, &name);
        // Removed once finished, so that a second, non-cyclic use of the name is not mistaken for
        // a cycle.
        resolving_.erase(name);
        resolved_.emplace(name, index);
        return index;
    }

    // A node object or {"ref": name}. `dictionaryName` is set for entries of "nodes", whose
    // key is their name.
    NodeIndex ReadNode(const json& v, const std::string& pointer, int64_t frameDuration, int depth,
                       const std::string* dictionaryName = nullptr) {
        // Inputs, operators and references each add one to the depth, so chains through "nodes"
        // are bounded along with literal nesting.
        if (depth > kMaxNodeDepth) {
            Fail(pointer,
                 "expected nodes nested at most " + std::to_string(kMaxNodeDepth) + " deep");
        }
        if (!v.is_object()) {
            Fail(pointer,
                 std::string("expected a node object or {\"ref\": name}, not ") + TypeOf(v));
        }
        if (const json* ref = Find(v, "ref")) {
            // The object must hold the one key, so not even "comment" may stand beside "ref".
            if (v.size() != 1)
                Fail(pointer, "expected a reference without other keys");
            if (!ref->is_string())
                Fail(ChildPointer(pointer, "ref"), "expected the name of an entry of \"nodes\"");
            return ResolveRef(ref->get<std::string>(), ChildPointer(pointer, "ref"), depth);
        }
        CheckKeys(v, pointer,
                  {"name", "type", "typeName", "flags", "hash", "properties", "inputs", "operators",
                   "timeTransform", "nested"});
        SequenceModel::Node node;
        if (dictionaryName)
            node.name = *dictionaryName;
        if (const json* name = Find(v, "name")) {
            if (!name->is_string() || name->get<std::string>().empty()) {
                Fail(ChildPointer(pointer, "name"), "expected a non-empty text");
            }
            // An entry may repeat its key as "name" but not change it, since references look it up
            // by the key.
            if (dictionaryName && name->get<std::string>() != *dictionaryName) {
                Fail(ChildPointer(pointer, "name"), "expected the entry's own key as its name");
            }
            node.name = name->get<std::string>();
        }
        // Names are unique across the document; an entry of "nodes" owns its key.
        if (!node.name.empty()) {
            // An inline node may not take a key of "nodes", even one whose entry has not been read
            // yet. All other clashes show up as a failed insert into `nodeNames_`. Unnamed nodes
            // skip the check, so there may be many of them.
            if ((!dictionaryName && dictionary_.count(node.name) != 0) ||
                !nodeNames_.insert(node.name).second) {
                Fail(ChildPointer(pointer, "name"),
                     "expected a node name not used by another node");
            }
        }

        const json* type = Find(v, "type");
        const json* typeName = Find(v, "typeName");
        if ((type == nullptr) == (typeName == nullptr)) {
            Fail(pointer, "expected either \"type\" or \"typeName\"");
        }
        // "Clip" under "type" becomes "RenderableNodeClipImpl". Under "typeName" the text is
        // stored as it is, without looking up aliases.
        if (type) {
            if (!type->is_string())
                Fail(ChildPointer(pointer, "type"), "expected a node type name");
            node.typeName = type->get<std::string>();
            for (const TypeAlias& alias : kTypeAliases) {
                if (node.typeName == alias.alias)
                    node.typeName = alias.typeName;
            }
        } else {
            if (!typeName->is_string())
                Fail(ChildPointer(pointer, "typeName"), "expected a text");
            node.typeName = typeName->get<std::string>();
        }
        if (const json* flags = Find(v, "flags"))
            node.flags = Int32(*flags, ChildPointer(pointer, "flags"), "integer flags");
        if (const json* hash = Find(v, "hash"))
            node.hash = HashString(*hash, ChildPointer(pointer, "hash"));
        if (const json* properties = Find(v, "properties")) {
            ReadProperties(*properties, ChildPointer(pointer, "properties"), node);
        }
        if (const json* transform = Find(v, "timeTransform")) {
            node.timeTransform =
                ReadTransform(*transform, ChildPointer(pointer, "timeTransform"), frameDuration);
        }
        // ReadInput adds the extra level of depth itself, so the node's own depth is passed on
        // here.
        if (const json* inputs = Find(v, "inputs")) {
            const std::string where = ChildPointer(pointer, "inputs");
            if (!inputs->is_array())
                Fail(where, "expected an array of inputs");
            for (size_t i = 0; i < inputs->size(); ++i) {
                node.inputs.push_back(
                    ReadInput((*inputs)[i], ChildPointer(where, i), frameDuration, depth));
            }
        }
        if (const json* operators = Find(v, "operators")) {
            const std::string where = ChildPointer(pointer, "operators");
            if (!operators->is_array())
                Fail(where, "expected an array of operator nodes");
            for (size_t i = 0; i < operators->size(); ++i) {
                const json& op = (*operators)[i];
                // A null operator keeps its slot as kNoNode, so the positions of the operators
                // after it do not shift.
                node.operators.push_back(
                    op.is_null() ? SequenceModel::kNoNode
                                 : ReadNode(op, ChildPointer(where, i), frameDuration, depth + 1));
            }
        }
        const json* nested = Find(v, "nested");
        // Both spellings set the same property, and the shorthand would later overwrite the text
        // given directly. Needs the properties to have been read already.
        if (nested && node.properties.count(kNestedKey) != 0) {
            Fail(ChildPointer(pointer, "nested"),
                 std::string("expected either \"nested\" or the property ") + kNestedKey);
        }
        const std::string propertiesPointer = ChildPointer(pointer, "properties");
        // Collected now because the node is moved into the builder below, after which its
        // properties can no longer be asked for.
        std::vector<std::string> referenceKeys;
        for (const char* key : {kNestedKey, "MediaNode::SelectedMulticamTrackTimelineID"}) {
            if (node.properties.count(key) != 0)
                referenceKeys.push_back(key);
        }
        // Inputs and operators were added during the recursion above, so a node's children already
        // have their indices when it is added.
        const NodeIndex index = builder_.AddNode(std::move(node));
        // Only properties that may name a timeline need their place for cycle errors.
        for (const std::string& key : referenceKeys) {
            builder_.SetPropertyOrigin(index, key, ChildPointer(propertiesPointer, key));
        }
        if (nested) {
            // The value is not examined yet. Its origin is set to the "nested" key, so a later
            // error points at what the document contains and not at a property it never mentions.
            shorthands_.push_back({index, nested, ChildPointer(pointer, "nested")});
            builder_.SetPropertyOrigin(index, kNestedKey, ChildPointer(pointer, "nested"));
        }
        return index;
    }

    // Accepts null, a bare node or reference, or a wrapper {"node": ..., "offset": ...}.
    SequenceModel::Input ReadInput(const json& v, const std::string& pointer, int64_t frameDuration,
                                   int depth) {
        SequenceModel::Input input;
        // An absent input still takes up its place in the list, which matters for nodes whose
        // inputs differ by position.
        if (v.is_null())
            return input;
        // Node objects have no "node" key, so its presence is enough to recognise the wrapper.
        if (v.is_object() && v.contains("node")) {
            CheckKeys(v, pointer, {"node", "offset"});
            const json& node = v.at("node");
            // The wrapper may hold a null node, and an offset beside it is still read and checked.
            if (!node.is_null())
                input.node =
                    ReadNode(node, ChildPointer(pointer, "node"), frameDuration, depth + 1);
            if (const json* offset = Find(v, "offset")) {
                input.offset = Ticks(*offset, ChildPointer(pointer, "offset"), frameDuration);
            }
            return input;
        }
        input.node = ReadNode(v, pointer, frameDuration, depth + 1);
        return input;
    }

    // Property values are stored as text: true becomes "1", 42 becomes "42" and 0.5 becomes "0.5".
    // Null, arrays and objects are refused.
    void ReadProperties(const json& v, const std::string& pointer,
                        SequenceModel::Node& node) const {
        if (!v.is_object())
            Fail(pointer, "expected an object of property texts");
        for (const auto& entry : v.items()) {
            const json& value = entry.value();
            std::string text;
            if (value.is_string()) {
                text = value.get<std::string>();
            } else if (value.is_boolean()) {
                text = value.get<bool>() ? "1" : "0";
            } else if (value.is_number_unsigned()) {
                // Unsigned is tested before integer because the library's integer test is true for
                // both, and a value above 2^63 - 1 would come out negative as int64_t.
                text = std::to_string(value.get<uint64_t>());
            } else if (value.is_number_integer()) {
                text = std::to_string(value.get<int64_t>());
            } else if (value.is_number_float()) {
                text = value.dump();
            } else {
                Fail(ChildPointer(pointer, entry.key()),
                     std::string("expected a text, a number or a boolean, not ") + TypeOf(value));
            }
            node.properties[entry.key()] = std::move(text);
        }
    }

    // Times in a transform are ticks or frames of `frameDuration`, as elsewhere in the node.
    TimeTransform ReadTransform(const json& v, const std::string& pointer,
                                int64_t frameDuration) const {
        static const char kExpected[] =
            "expected \"identity\", {\"offset\": t}, {\"speed\": s, \"offset\": t} or {\"hold\": "
            "t}";
        if (v.is_string() && v.get<std::string>() == "identity")
            return TimeTransform::Identity();
        if (!v.is_object())
            Fail(pointer, kExpected);
        CheckKeys(v, pointer, {"offset", "speed", "hold"});
        const json* hold = Find(v, "hold");
        const json* speed = Find(v, "speed");
        const json* offset = Find(v, "offset");
        if (hold) {
            // A hold stays at one time, so a speed or offset beside it would have no effect and is
            // refused.
            if (speed || offset)
                Fail(pointer, "expected \"hold\" alone");
            return TimeTransform::Hold(Ticks(*hold, ChildPointer(pointer, "hold"), frameDuration));
        }
        // Catches an empty object, including one that holds nothing but a "comment".
        if (!speed && !offset)
            Fail(pointer, kExpected);
        // Starting from a zero offset means that either key may be left out: {"speed": 2} keeps
        // offset 0, and {"offset": "24f"} keeps the speed that TimeTransform::Offset sets.
        TimeTransform transform = TimeTransform::Offset(0);
        if (speed) {
            if (!speed->is_number())
                Fail(ChildPointer(pointer, "speed"), "expected a number");
            transform.speed = speed->get<double>();
            if (!std::isfinite(transform.speed))
                Fail(ChildPointer(pointer, "speed"), "expected a finite number");
        }
        if (offset)
            transform.offset = Ticks(*offset, ChildPointer(pointer, "offset"), frameDuration);
        return transform;
    }

    // Writes each target as a decimal ID into the node's kNestedKey property, so the model holds
    // one form whichever way the document named the timeline.
    void ResolveNestedShorthands() {
        for (const NestedShorthand& shorthand : shorthands_) {
            uint32_t id = 0;
            // Text is taken as a name and never as a number: "2" looks for a timeline called "2",
            // while 2 looks for the ID.
            if (shorthand.value->is_string()) {
                const auto it = timelineByName_.find(shorthand.value->get<std::string>());
                if (it == timelineByName_.end()) {
                    Fail(shorthand.pointer,
                         "expected the name or ID of a timeline of this document");
                }
                id = it->second;
            } else {
                id = static_cast<uint32_t>(
                    Integer(*shorthand.value, shorthand.pointer, 1, 0xFFFFFFFFll,
                            "the name or ID of a timeline of this document"));
                // The ID must belong to this document, whether it was given explicitly or came
                // from the timeline's place in the array.
                if (timelineIDs_.count(id) == 0) {
                    Fail(shorthand.pointer,
                         "expected the name or ID of a timeline of this document");
                }
            }
            builder_.NodeAt(shorthand.node).properties[kNestedKey] = std::to_string(id);
        }
    }

    // Must stay declared ahead of `builder_`, whose initialiser reads it.
    std::string source_;
    SequenceModel::Builder builder_;
    int64_t documentFrameDuration_ = zubmediatypes::kFrameDuration24;
    // Entries of "nodes" by key, pointing into the JSON document rather than copying it.
    std::map<std::string, const json*> dictionary_;
    // Names already read, with their node index; an entry is added once its whole subtree has been
    // read.
    std::map<std::string, NodeIndex> resolved_;
    std::set<std::string> resolving_;
    std::set<std::string> nodeNames_;
    std::map<std::string, uint32_t> timelineByName_;
    std::set<uint32_t> timelineIDs_;
    std::vector<NestedShorthand> shorthands_;
    // Segments of all timelines so far, with repeats counted in full; ReadSegment keeps it at or
    // below kMaxSegments.
    int64_t segmentCount_ = 0;
};

}  // namespace

std::shared_ptr<const SequenceModel> SequenceModel::LoadText(const std::string& text,
                                                             const std::string& sourceName,
                                                             const std::string& sourceFolder) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        // A syntax error comes with a byte count, which is turned into a line and column. Since no
        // element exists yet, the error carries "/" as its pointer.
        throw DocumentError(sourceName, "/", JsonSyntaxError(e.what(), text, e.byte));
    } catch (const json::exception& e) {
        // A number too large for a double is refused here too; it has no place.
        throw DocumentError(sourceName, "/", "expected valid JSON: " + JsonReason(e.what()));
    }
    // The loader is a temporary that ends within this statement, so the pointers it keeps into
    // `document` do not outlast it.
    return Loader(sourceName, sourceFolder).Load(document);
}

// The path doubles as the source name in error messages, and its folder is handed to the builder
// as the source folder.
std::shared_ptr<const SequenceModel> SequenceModel::LoadFile(const std::string& path) {
    return LoadText(ReadDocumentFile(path), path, FolderOfFile(path));
}

}  // namespace refhost
