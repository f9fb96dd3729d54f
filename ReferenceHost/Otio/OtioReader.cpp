// Everything is checked where it stands, so that an error names the JSON pointer of the
// offending element; the reading stops at the first error and hands nothing out.
#include "ReferenceHost/Otio/OtioReader.h"
#include "ReferenceHost/Sequence/JsonPointer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "ReferenceHost/Otio/OtioTime.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {
namespace otio {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxJsonDepth = 512;
constexpr int kMaxCompositionDepth = 64;
constexpr double kMaxTimeScalar = 1e6;

// Bare non-finite literals are rewritten into these strings before a strict parser sees them.
// The leading control character cannot be written unescaped in JSON, so no string of the
// file itself collides with them unless it spells the escape out.
const char kNaNText[] = "\x01NaN";
const char kPlusInfText[] = "\x01+Inf";
const char kMinusInfText[] = "\x01-Inf";
const char kNaNJson[] = "\"\\u0001NaN\"";
const char kPlusInfJson[] = "\"\\u0001+Inf\"";
const char kMinusInfJson[] = "\"\\u0001-Inf\"";

// ---------------------------------------------------------------------------------------------
// The JSON dialect

struct Replacement {
    size_t newPosition;
    size_t newLength;
    size_t oldPosition;
    size_t oldLength;
};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Rewrites NaN, Infinity and Inf (optionally negated) outside strings, and number literals
// too large for a double, into the marker strings above.
std::string RewriteNonFinite(const std::string& text, std::vector<Replacement>* replacements) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    size_t i = 0;
    const auto replace = [&](size_t length, const char* with) {
        const size_t withLength = std::char_traits<char>::length(with);
        replacements->push_back({out.size(), withLength, i, length});
        out += with;
        i += length;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (inString) {
            out += c;
            ++i;
            if (c == '\\' && i < text.size()) {
                out += text[i];
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        const bool negative = c == '-';
        const size_t wordStart = negative ? i + 1 : i;
        if (wordStart < text.size() && (text[wordStart] == 'N' || text[wordStart] == 'I')) {
            size_t end = wordStart;
            while (end < text.size() && IsWordChar(text[end]))
                ++end;
            const std::string word = text.substr(wordStart, end - wordStart);
            if (word == "NaN") {
                replace(end - i, kNaNJson);
                continue;
            }
            if (word == "Infinity" || word == "Inf") {
                replace(end - i, negative ? kMinusInfJson : kPlusInfJson);
                continue;
            }
        } else if (negative || (c >= '0' && c <= '9')) {
            size_t end = i + 1;
            while (end < text.size() && IsNumberChar(text[end]))
                ++end;
            const size_t length = end - i;
            const std::string token = text.substr(i, length);
            // Only long literals or ones with an exponent can overflow a double.
            if (length > 15 || token.find_first_of("eE") != std::string::npos) {
                const double v = std::strtod(token.c_str(), nullptr);
                if (std::isinf(v)) {
                    replace(length, v < 0 ? kMinusInfJson : kPlusInfJson);
                    continue;
                }
            }
            out.append(token);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

size_t OriginalPosition(size_t position, const std::vector<Replacement>& replacements) {
    size_t result = position;
    for (const Replacement& r : replacements) {
        if (r.newPosition > position)
            break;
        if (position < r.newPosition + r.newLength) {
            return r.oldPosition + std::min(position - r.newPosition, r.oldLength);
        }
        result = r.oldPosition + r.oldLength + (position - r.newPosition - r.newLength);
    }
    return result;
}

// nlohmann's messages start with their own id and position; keep the reason only.
std::string JsonReason(const std::string& what) {
    const size_t column = what.find("column ");
    if (column != std::string::npos) {
        const size_t colon = what.find(": ", column);
        if (colon != std::string::npos)
            return what.substr(colon + 2);
    }
    const size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// Builds the document from parser events: keeps the first of duplicate keys (warning about
// the others) and bounds the nesting depth.
class DomBuilder {
public:
    DomBuilder(const std::string& source, const std::string& original,
               const std::vector<Replacement>& replacements, std::vector<std::string>* warnings)
        : source_(source), original_(original), replacements_(replacements), warnings_(warnings) {}

    json root;

    bool null() { return Put(json(nullptr)); }
    bool boolean(bool v) { return Put(json(v)); }
    bool number_integer(json::number_integer_t v) { return Put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return Put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return Put(json(v)); }
    bool string(json::string_t& v) { return Put(json(std::move(v))); }
    bool binary(json::binary_t&) { return Put(json(nullptr)); }
    bool start_object(std::size_t) { return Open(json::object()); }
    bool start_array(std::size_t) { return Open(json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(json::string_t& k) {
        if (skipDepth_ > 0)
            return true;
        const Frame& frame = frames_.back();
        if (frame.value->contains(k)) {
            if (warnings_ != nullptr) {
                warnings_->push_back(ChildPointer(frame.pointer, k) +
                                     ": duplicate key; the first is kept");
            }
            skipNext_ = true;
        }
        key_ = k;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        const size_t at = OriginalPosition(position, replacements_);
        size_t line = 1;
        size_t lineStart = 0;
        for (size_t i = 0; i + 1 < at && i < original_.size(); ++i) {
            if (original_[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        const size_t column = at > lineStart ? at - lineStart : 1;
        throw DocumentError(source_, "/",
                            "expected valid JSON: " + JsonReason(e.what()) + " (line " +
                                std::to_string(line) + ", column " + std::to_string(column) + ")");
    }

private:
    struct Frame {
        json* value;
        std::string pointer;
    };

    std::string SlotPointer() const {
        if (frames_.empty())
            return "";
        const Frame& frame = frames_.back();
        if (frame.value->is_array())
            return ChildPointer(frame.pointer, frame.value->size());
        return ChildPointer(frame.pointer, key_);
    }
    json& Slot() {
        if (frames_.empty())
            return root;
        json& container = *frames_.back().value;
        if (container.is_array()) {
            container.push_back(nullptr);
            return container.back();
        }
        return container[key_];
    }
    bool Put(json&& v) {
        if (skipDepth_ > 0)
            return true;
        if (skipNext_) {
            skipNext_ = false;
            return true;
        }
        Slot() = std::move(v);
        return true;
    }
    bool Open(json&& container) {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        if (skipNext_) {
            skipNext_ = false;
            skipDepth_ = 1;
            return true;
        }
        std::string pointer = SlotPointer();
        if (frames_.size() >= kMaxJsonDepth) {
            throw DocumentError(
                source_, pointer,
                "expected JSON nested at most " + std::to_string(kMaxJsonDepth) + " deep");
        }
        json& slot = Slot();
        slot = std::move(container);
        frames_.push_back({&slot, std::move(pointer)});
        return true;
    }
    bool Close() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        frames_.pop_back();
        return true;
    }

    const std::string& source_;
    const std::string& original_;
    const std::vector<Replacement>& replacements_;
    std::vector<std::string>* warnings_;
    std::vector<Frame> frames_;
    std::string key_;
    bool skipNext_ = false;
    size_t skipDepth_ = 0;
};

json ParseJson(const std::string& text, const std::string& source,
               std::vector<std::string>* warnings) {
    std::vector<Replacement> replacements;
    const std::string strict = RewriteNonFinite(text, &replacements);
    DomBuilder builder(source, text, replacements, warnings);
    json::sax_parse(strict, &builder);
    return std::move(builder.root);
}

// ---------------------------------------------------------------------------------------------
// Schemas

struct SchemaInfo {
    const char* name;
    int current;
};
const SchemaInfo kSchemas[] = {
    {"Timeline", 1},
    {"Stack", 1},
    {"Track", 1},
    {"Clip", 2},
    {"Gap", 1},
    {"Transition", 1},
    {"Effect", 1},
    {"TimeEffect", 1},
    {"LinearTimeWarp", 1},
    {"FreezeFrame", 1},
    {"ExternalReference", 1},
    {"MissingReference", 1},
    {"ImageSequenceReference", 1},
    {"GeneratorReference", 1},
    {"Marker", 3},
    {"SerializableCollection", 1},
    {"RationalTime", 1},
    {"TimeRange", 1},
    {"TimeTransform", 1},
    {"Color", 1},
    {"V2d", 1},
    {"Box2d", 1},
};

struct Alias {
    const char* alias;
    const char* name;
};
const Alias kAliases[] = {
    {"Sequence", "Track"},
    {"Filler", "Gap"},
    {"SerializeableCollection", "SerializableCollection"},
};

struct Schema {
    std::string text;  // as written
    std::string name;  // aliases resolved
    int version = 0;
};

// Splits "Name.N" at its last dot; false when the text is not of that form.
bool SplitSchema(const std::string& text, std::string* name, int* version) {
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() ||
        text.size() - dot - 1 > 9) {
        return false;
    }
    int v = 0;
    for (size_t i = dot + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *name = text.substr(0, dot);
    *version = v;
    for (const Alias& alias : kAliases) {
        if (*name == alias.alias)
            *name = alias.name;
    }
    return true;
}

std::string TypeOf(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string: {
            const std::string& s = v.get_ref<const std::string&>();
            if (s == kNaNText)
                return "NaN";
            if (s == kPlusInfText)
                return "Infinity";
            if (s == kMinusInfText)
                return "-Infinity";
            return "a string";
        }
        case json::value_t::array:
            return "an array";
        case json::value_t::object: {
            const auto schema = v.find("OTIO_SCHEMA");
            return schema != v.end() && schema->is_string() ? schema->get<std::string>()
                                                            : "an object";
        }
        case json::value_t::number_float:
            return "a fractional number";
        default:
            return "a number";
    }
}

// ---------------------------------------------------------------------------------------------
// The reader

class Reader {
public:
    Reader(const std::string& source, std::vector<std::string>* warnings)
        : source_(source), warnings_(warnings) {}

    Document ReadRoot(const json& root) {
        const Schema schema = SchemaOf(root, "");
        if (schema.name == "Timeline")
            return ReadTimeline(root, "");
        if (schema.name == "SerializableCollection") {
            const json* timeline = nullptr;
            std::string pointer;
            size_t count = 0;
            FindTimelines(root, "", 0, &timeline, &pointer, &count);
            if (timeline == nullptr) {
                Fail("/children", "expected a Timeline somewhere in the collection");
            }
            if (count > 1) {
                Warn(pointer, "the collection holds " + std::to_string(count) +
                                  " timelines; only this first one is imported");
            }
            return ReadTimeline(*timeline, pointer);
        }
        Fail("/OTIO_SCHEMA",
             "expected a Timeline or a SerializableCollection at the root, not " + schema.text);
    }

private:
    [[noreturn]] void Fail(const std::string& pointer, const std::string& expected) const {
        throw DocumentError(source_, pointer, expected);
    }
    void Warn(const std::string& pointer, const std::string& what) const {
        if (warnings_ != nullptr)
            warnings_->push_back((pointer.empty() ? "/" : pointer) + ": " + what);
    }

    // --- plain values

    static const json* Find(const json& object, const char* key) {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    const json& Require(const json& object, const char* key, const std::string& pointer,
                        const std::string& what) const {
        const json* v = Find(object, key);
        if (v == nullptr)
            Fail(ChildPointer(pointer, key), "expected " + what + " (a required key)");
        return *v;
    }
    std::string StringValue(const json& v, const std::string& pointer) const {
        if (v.is_null())
            return "";
        if (!v.is_string() || TypeOf(v) != "a string") {
            Fail(pointer, "expected a string or null, not " + TypeOf(v));
        }
        return v.get<std::string>();
    }
    std::string OptionalString(const json& object, const char* key,
                               const std::string& pointer) const {
        const json* v = Find(object, key);
        return v == nullptr ? "" : StringValue(*v, ChildPointer(pointer, key));
    }
    std::string RequiredString(const json& object, const char* key, const std::string& pointer,
                               const std::string& what) const {
        return StringValue(Require(object, key, pointer, what), ChildPointer(pointer, key));
    }
    bool OptionalBool(const json& object, const char* key, const std::string& pointer,
                      bool fallback) const {
        const json* v = Find(object, key);
        if (v == nullptr)
            return fallback;
        if (!v->is_boolean())
            Fail(ChildPointer(pointer, key), "expected true or false, not " + TypeOf(*v));
        return v->get<bool>();
    }
    double Number(const json& v, const std::string& pointer) const {
        if (v.is_number())
            return v.get<double>();
        const std::string type = TypeOf(v);
        if (type == "NaN" || type == "Infinity" || type == "-Infinity") {
            Fail(pointer, "expected a finite number, not " + type);
        }
        Fail(pointer, "expected a number, not " + type);
    }
    int64_t Integer(const json& v, const std::string& pointer, int64_t low, int64_t high) const {
        const std::string range =
            "an integer from " + std::to_string(low) + " to " + std::to_string(high);
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            const int64_t i = v.get<int64_t>();
            if (i >= low && i <= high)
                return i;
        } else if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            if (u <= static_cast<uint64_t>(high))
                return static_cast<int64_t>(u);
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            if (std::floor(d) == d && d >= static_cast<double>(low) &&
                d <= static_cast<double>(high)) {
                return static_cast<int64_t>(d);
            }
        } else {
            Fail(pointer, "expected " + range + ", not " + TypeOf(v));
        }
        Fail(pointer, "expected " + range);
    }
    // A list; absent (when allowed) or null reads as empty.
    const json* List(const json& object, const char* key, const std::string& pointer,
                     bool required) const {
        const json* v = required ? &Require(object, key, pointer, "a list") : Find(object, key);
        if (v == nullptr)
            return nullptr;
        if (v->is_null()) {
            Warn(ChildPointer(pointer, key), "a null list is read as an empty one");
            return nullptr;
        }
        if (!v->is_array())
            Fail(ChildPointer(pointer, key), "expected a list, not " + TypeOf(*v));
        return v;
    }
    const json* Dictionary(const json& object, const char* key, const std::string& pointer,
                           bool required) const {
        const json* v =
            required ? &Require(object, key, pointer, "a dictionary") : Find(object, key);
        if (v == nullptr)
            return nullptr;
        if (v->is_null()) {
            Warn(ChildPointer(pointer, key), "a null dictionary is read as an empty one");
            return nullptr;
        }
        if (!v->is_object() || v->contains("OTIO_SCHEMA")) {
            Fail(ChildPointer(pointer, key), "expected a dictionary, not " + TypeOf(*v));
        }
        return v;
    }

    // --- schemas

    Schema SchemaOf(const json& v, const std::string& pointer) const {
        if (!v.is_object())
            Fail(pointer, "expected an OTIO object, not " + TypeOf(v));
        const json* text = Find(v, "OTIO_SCHEMA");
        if (text == nullptr) {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 "expected the schema name and version of the "
                 "object (a required key)");
        }
        if (!text->is_string()) {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 "expected a text like \"Clip.2\", not " + TypeOf(*text));
        }
        Schema schema;
        schema.text = text->get<std::string>();
        if (!SplitSchema(schema.text, &schema.name, &schema.version)) {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 "expected a text like \"Clip.2\", not \"" + schema.text + "\"");
        }
        if (schema.name == "SerializableObjectRef") {
            Fail(pointer,
                 "expected the object itself; references to shared objects "
                 "(SerializableObjectRef) are not supported");
        }
        for (const SchemaInfo& info : kSchemas) {
            if (schema.name != info.name)
                continue;
            if (schema.version < 1 || schema.version > info.current) {
                Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                     "expected " + schema.name + " version 1 to " + std::to_string(info.current) +
                         ", not " + schema.text + " (written by a newer OpenTimelineIO?)");
            }
        }
        return schema;
    }
    void RequireValueSchema(const json& v, const std::string& pointer, const char* exact,
                            const char* what) const {
        if (!v.is_object())
            Fail(pointer, std::string("expected ") + what + ", not " + TypeOf(v));
        const json* text = Find(v, "OTIO_SCHEMA");
        if (text == nullptr || !text->is_string() || text->get<std::string>() != exact) {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 std::string("expected \"") + exact + "\", not " +
                     (text == nullptr ? std::string("nothing") : text->dump()));
        }
    }

    // --- times

    struct Time {
        int64_t ticks;
        Rate rate;
    };
    Time RationalTime(const json& v, const std::string& pointer) const {
        RequireValueSchema(v, pointer, "RationalTime.1", "a RationalTime");
        const double value = Number(Require(v, "value", pointer, "a number of frames"),
                                    ChildPointer(pointer, "value"));
        const double rateValue =
            Number(Require(v, "rate", pointer, "a frame rate"), ChildPointer(pointer, "rate"));
        const std::optional<Rate> rate = SnapRate(rateValue);
        if (!rate)
            Fail(ChildPointer(pointer, "rate"), "expected a rate above zero");
        const std::optional<int64_t> ticks = ToTicks(value, *rate);
        if (!ticks) {
            Fail(ChildPointer(pointer, "value"), "expected a time within about 13 days of zero");
        }
        return {*ticks, *rate};
    }
    Range TimeRange(const json& v, const std::string& pointer, Rate* durationRate = nullptr) const {
        RequireValueSchema(v, pointer, "TimeRange.1", "a TimeRange");
        const Time start = RationalTime(Require(v, "start_time", pointer, "a RationalTime"),
                                        ChildPointer(pointer, "start_time"));
        const Time duration = RationalTime(Require(v, "duration", pointer, "a RationalTime"),
                                           ChildPointer(pointer, "duration"));
        if (duration.ticks < 0) {
            Fail(ChildPointer(pointer, "duration"), "expected a duration of zero or more");
        }
        if (durationRate != nullptr)
            *durationRate = duration.rate;
        return {start.ticks, duration.ticks};
    }
    // Absent and null both mean "not set".
    std::optional<Range> OptionalRange(const json& object, const char* key,
                                       const std::string& pointer,
                                       Rate* durationRate = nullptr) const {
        const json* v = Find(object, key);
        if (v == nullptr || v->is_null())
            return std::nullopt;
        return TimeRange(*v, ChildPointer(pointer, key), durationRate);
    }

    // --- our own metadata: {"kiln": {"width", "height", "rate", "pixel_aspect_ratio", ...}}

    PartialFormat FormatMetadata(const json& object, const std::string& pointer) const {
        PartialFormat format;
        const json* metadata = Dictionary(object, "metadata", pointer, false);
        if (metadata == nullptr)
            return format;
        const std::string metadataPointer = ChildPointer(pointer, "metadata");
        const json* kiln = Find(*metadata, "kiln");
        if (kiln == nullptr)
            return format;
        const std::string at = ChildPointer(metadataPointer, "kiln");
        if (!kiln->is_object())
            Fail(at, "expected a dictionary, not " + TypeOf(*kiln));
        for (auto it = kiln->begin(); it != kiln->end(); ++it) {
            const std::string& key = it.key();
            const std::string where = ChildPointer(at, key);
            if (key == "width") {
                format.width = static_cast<int32_t>(Integer(*it, where, 1, 65536));
            } else if (key == "height") {
                format.height = static_cast<int32_t>(Integer(*it, where, 1, 65536));
            } else if (key == "rate") {
                const std::optional<Rate> rate = SnapRate(Number(*it, where));
                if (!rate || !rate->IsFrameRate())
                    Fail(where, "expected a frame rate from 0.001 to 1000000");
                format.frameDuration = rate->FrameDuration();
            } else if (key == "pixel_aspect_ratio") {
                if (!it->is_array() || it->size() != 2) {
                    Fail(where, "expected [numerator, denominator], not " + TypeOf(*it));
                }
                const int64_t num = Integer((*it)[0], ChildPointer(where, 0), 1, 1000000);
                const int64_t den = Integer((*it)[1], ChildPointer(where, 1), 1, 1000000);
                format.pixelAspect =
                    std::make_pair(static_cast<int32_t>(num), static_cast<int32_t>(den));
            } else if (key == "field_type") {
                format.fieldType = static_cast<int32_t>(Integer(*it, where, 0, 1000));
            } else {
                Warn(where, "unknown key, ignored");
            }
        }
        return format;
    }

    // --- the document

    void FindTimelines(const json& collection, const std::string& pointer, int depth,
                       const json** first, std::string* firstPointer, size_t* count) const {
        if (depth > kMaxCompositionDepth) {
            Fail(pointer, "expected collections nested at most " +
                              std::to_string(kMaxCompositionDepth) + " deep");
        }
        const json* children = List(collection, "children", pointer, true);
        if (children == nullptr)
            return;
        for (size_t i = 0; i < children->size(); ++i) {
            const json& child = (*children)[i];
            std::string name;
            int version = 0;
            if (!child.is_object() || !child.contains("OTIO_SCHEMA") ||
                !child["OTIO_SCHEMA"].is_string() ||
                !SplitSchema(child["OTIO_SCHEMA"].get<std::string>(), &name, &version)) {
                continue;  // opaque data in a bin
            }
            if (name == "Timeline") {
                if (++*count == 1) {
                    *first = &child;
                    *firstPointer = ChildPointer(ChildPointer(pointer, "children"), i);
                }
            } else if (name == "SerializableCollection") {
                FindTimelines(child, ChildPointer(ChildPointer(pointer, "children"), i), depth + 1,
                              first, firstPointer, count);
            }
        }
    }

    Document ReadTimeline(const json& v, const std::string& pointer) const {
        Document document;
        document.name = OptionalString(v, "name", pointer);
        const json& tracks = Require(v, "tracks", pointer, "the timeline's Stack");
        const std::string tracksPointer = ChildPointer(pointer, "tracks");
        if (tracks.is_null()) {
            Warn(tracksPointer, "null tracks: the timeline is empty");
            document.stack = std::make_unique<Item>();
            document.stack->kind = Item::Kind::Stack;
            document.stack->pointer = tracksPointer;
        } else {
            if (SchemaOf(tracks, tracksPointer).name != "Stack") {
                Fail(ChildPointer(tracksPointer, "OTIO_SCHEMA"),
                     "expected a Stack, not " + SchemaOf(tracks, tracksPointer).text);
            }
            document.stack = ReadItem(tracks, tracksPointer, 0);
        }
        if (const json* start = Find(v, "global_start_time")) {
            if (!start->is_null())
                RationalTime(*start, ChildPointer(pointer, "global_start_time"));
        }
        document.format = FormatMetadata(v, pointer);
        return document;
    }

    std::unique_ptr<Item> ReadItem(const json& v, const std::string& pointer, int depth) const {
        const Schema schema = SchemaOf(v, pointer);
        auto item = std::make_unique<Item>();
        item->pointer = pointer;
        if (schema.name == "Clip") {
            item->kind = Item::Kind::Clip;
        } else if (schema.name == "Gap") {
            item->kind = Item::Kind::Gap;
        } else if (schema.name == "Stack") {
            item->kind = Item::Kind::Stack;
        } else if (schema.name == "Track") {
            item->kind = Item::Kind::Track;
        } else {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 "expected a Clip, Gap, Stack, Track or Transition, not " + schema.text);
        }
        if (item->IsComposition() && depth > kMaxCompositionDepth) {
            Fail(pointer, "expected compositions nested at most " +
                              std::to_string(kMaxCompositionDepth) + " deep");
        }
        item->name = OptionalString(v, "name", pointer);
        item->enabled = OptionalBool(v, "enabled", pointer, true);
        ReadEffects(v, pointer, *item);
        ReadMarkers(v, pointer);
        const std::optional<Range> sourceRange = OptionalRange(v, "source_range", pointer);

        switch (item->kind) {
            case Item::Kind::Clip: {
                ReadClipMedia(v, pointer, schema.version, *item);
                if (sourceRange) {
                    item->trimmed = *sourceRange;
                    const std::optional<Range>& available = item->media.available;
                    if (available && (sourceRange->start < available->start ||
                                      sourceRange->End() > available->End())) {
                        Warn(pointer,
                             "the source_range reaches outside the media's "
                             "available_range");
                    }
                } else if (item->media.available) {
                    item->trimmed = *item->media.available;
                } else {
                    Fail(ChildPointer(pointer, "source_range"),
                         "expected a source_range, or media with an available_range, to give "
                         "the clip a length");
                }
                if (item->media.name.empty()) {
                    item->media.name = item->name.empty() ? "clip" : item->name;
                }
                break;
            }
            case Item::Kind::Gap: {
                const json* range = Find(v, "source_range");
                if (range == nullptr) {
                    Warn(pointer, "a gap without source_range has length zero");
                } else if (range->is_null()) {
                    Fail(ChildPointer(pointer, "source_range"),
                         "expected a TimeRange giving the gap its length, not null");
                } else {
                    item->trimmed = *sourceRange;
                }
                break;
            }
            case Item::Kind::Track:
                item->video = RequiredString(v, "kind", pointer, "the track's kind") == "Video";
                ReadChildren(v, pointer, *item, depth);
                item->trimmed = sourceRange ? *sourceRange : Range{0, item->available};
                break;
            case Item::Kind::Stack:
                ReadChildren(v, pointer, *item, depth);
                item->trimmed = sourceRange ? *sourceRange : Range{0, item->available};
                break;
        }
        return item;
    }

    void ReadEffects(const json& v, const std::string& pointer, Item& item) const {
        const json* effects = List(v, "effects", pointer, false);
        if (effects == nullptr)
            return;
        const std::string listPointer = ChildPointer(pointer, "effects");
        for (size_t i = 0; i < effects->size(); ++i) {
            const json& e = (*effects)[i];
            const std::string at = ChildPointer(listPointer, i);
            const Schema schema = SchemaOf(e, at);
            if (schema.name != "Effect" && schema.name != "TimeEffect" &&
                schema.name != "LinearTimeWarp" && schema.name != "FreezeFrame") {
                Fail(ChildPointer(at, "OTIO_SCHEMA"),
                     "expected an Effect, TimeEffect, LinearTimeWarp or FreezeFrame, not " +
                         schema.text);
            }
            Effect effect;
            effect.matchName = RequiredString(e, "effect_name", at, "the effect's name");
            effect.name = OptionalString(e, "name", at);
            effect.pointer = at;
            const bool enabled = OptionalBool(e, "enabled", at, true);
            double scalar = 1.0;
            if (schema.name == "LinearTimeWarp" || schema.name == "FreezeFrame") {
                const std::string scalarAt = ChildPointer(at, "time_scalar");
                scalar = Number(Require(e, "time_scalar", at, "a speed factor"), scalarAt);
                if (std::fabs(scalar) > kMaxTimeScalar) {
                    Fail(scalarAt, "expected a time_scalar from -1000000 to 1000000");
                }
            }
            if (!enabled)
                continue;
            if (schema.name == "Effect") {
                item.effects.push_back(std::move(effect));
                continue;
            }
            if (item.timeEffectPointer.empty())
                item.timeEffectPointer = at;
            if (schema.name == "TimeEffect") {
                Warn(at, "a TimeEffect of unknown mapping is taken as no change of time");
            } else if (schema.name == "FreezeFrame") {
                item.frozen = true;
            } else {
                item.timeScalar *= scalar;
                item.hasTimeWarp = true;
            }
        }
        if (item.timeScalar == 0.0)
            item.frozen = true;
        if (item.frozen)
            item.timeScalar = 0.0;
    }

    void ReadMarkers(const json& v, const std::string& pointer) const {
        const json* markers = List(v, "markers", pointer, false);
        if (markers == nullptr)
            return;
        for (size_t i = 0; i < markers->size(); ++i) {
            const std::string at = ChildPointer(ChildPointer(pointer, "markers"), i);
            const Schema schema = SchemaOf((*markers)[i], at);
            if (schema.name != "Marker") {
                Fail(ChildPointer(at, "OTIO_SCHEMA"), "expected a Marker, not " + schema.text);
            }
        }
    }

    void ReadClipMedia(const json& v, const std::string& pointer, int version, Item& item) const {
        if (version == 1) {
            const json* reference = Find(v, "media_reference");
            if (reference == nullptr || reference->is_null()) {
                item.media.pointer = ChildPointer(pointer, "media_reference");
                return;
            }
            item.media = ReadMedia(*reference, ChildPointer(pointer, "media_reference"));
            return;
        }
        const json* references = Dictionary(v, "media_references", pointer, true);
        const std::string key =
            RequiredString(v, "active_media_reference_key", pointer, "the key of the media used");
        const std::string referencesPointer = ChildPointer(pointer, "media_references");
        item.media.pointer = referencesPointer;
        bool found = false;
        if (references != nullptr) {
            for (auto it = references->begin(); it != references->end(); ++it) {
                const std::string at = ChildPointer(referencesPointer, it.key());
                if (it.key() == key) {
                    found = true;
                    if (it->is_null()) {
                        Warn(at, "a null media reference is read as missing media");
                    } else {
                        item.media = ReadMedia(*it, at);
                    }
                } else {
                    MediaKind(*it, at);  // alternatives are not used, but must be media
                }
            }
        }
        if (!found) {
            Warn(referencesPointer,
                 "no media under the active key \"" + key + "\"; the clip's media is missing");
        }
    }

    Media::Kind MediaKind(const json& v, const std::string& pointer) const {
        const Schema schema = SchemaOf(v, pointer);
        if (schema.name == "ExternalReference")
            return Media::Kind::External;
        if (schema.name == "MissingReference")
            return Media::Kind::Missing;
        if (schema.name == "ImageSequenceReference")
            return Media::Kind::ImageSequence;
        if (schema.name == "GeneratorReference")
            return Media::Kind::Generator;
        Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
             "expected an ExternalReference, MissingReference, ImageSequenceReference or "
             "GeneratorReference, not " +
                 schema.text);
    }

    Media ReadMedia(const json& v, const std::string& pointer) const {
        Media media;
        media.kind = MediaKind(v, pointer);
        media.pointer = pointer;
        media.name = OptionalString(v, "name", pointer);
        Rate rangeRate;
        media.available = OptionalRange(v, "available_range", pointer, &rangeRate);
        if (media.available)
            media.format.frameDuration = rangeRate.FrameDuration();
        std::string fallbackName;
        switch (media.kind) {
            case Media::Kind::External:
                media.url = RequiredString(v, "target_url", pointer, "the media's URL");
                fallbackName = FileName(media.url);
                break;
            case Media::Kind::Missing:
                break;
            case Media::Kind::ImageSequence:
                ReadImageSequence(v, pointer, media, &fallbackName);
                break;
            case Media::Kind::Generator:
                fallbackName =
                    RequiredString(v, "generator_kind", pointer, "the kind of generator");
                Dictionary(v, "parameters", pointer, true);
                if (fallbackName.empty())
                    fallbackName = "generator";
                break;
        }
        if (media.name.empty())
            media.name = fallbackName;
        const PartialFormat metadata = FormatMetadata(v, pointer);
        if (metadata.width)
            media.format.width = metadata.width;
        if (metadata.height)
            media.format.height = metadata.height;
        if (metadata.frameDuration)
            media.format.frameDuration = metadata.frameDuration;
        if (metadata.pixelAspect)
            media.format.pixelAspect = metadata.pixelAspect;
        return media;
    }

    void ReadImageSequence(const json& v, const std::string& pointer, Media& media,
                           std::string* fallbackName) const {
        const std::string base =
            RequiredString(v, "target_url_base", pointer, "the folder of the images");
        const std::string prefix = RequiredString(v, "name_prefix", pointer, "a file name prefix");
        const std::string suffix = RequiredString(v, "name_suffix", pointer, "a file name suffix");
        const int64_t startFrame =
            Integer(Require(v, "start_frame", pointer, "the first file's number"),
                    ChildPointer(pointer, "start_frame"), -1000000000000LL, 1000000000000LL);
        Integer(Require(v, "frame_step", pointer, "the step between file numbers"),
                ChildPointer(pointer, "frame_step"), 1, 1000000);
        const int64_t padding =
            Integer(Require(v, "frame_zero_padding", pointer, "the count of digits"),
                    ChildPointer(pointer, "frame_zero_padding"), 0, 32);
        const std::string rateAt = ChildPointer(pointer, "rate");
        const std::optional<Rate> rate =
            SnapRate(Number(Require(v, "rate", pointer, "the image rate"), rateAt));
        if (!rate || !rate->IsFrameRate())
            Fail(rateAt, "expected a frame rate from 0.001 to 1000000");
        media.format.frameDuration = rate->FrameDuration();
        const std::string policy =
            RequiredString(v, "missing_frame_policy", pointer, "\"error\", \"black\" or \"hold\"");
        if (policy != "error" && policy != "black" && policy != "hold") {
            Fail(ChildPointer(pointer, "missing_frame_policy"),
                 "expected \"error\", \"black\" or \"hold\", not \"" + policy + "\"");
        }
        std::string digits = std::to_string(startFrame < 0 ? -startFrame : startFrame);
        if (digits.size() < static_cast<size_t>(padding)) {
            digits.insert(0, static_cast<size_t>(padding) - digits.size(), '0');
        }
        media.url = base;
        if (!base.empty() && base.back() != '/')
            media.url += '/';
        media.url += prefix + (startFrame < 0 ? "-" : "") + digits + suffix;
        *fallbackName = prefix + std::string(std::max<int64_t>(padding, 1), '#') + suffix;
    }

    // The decoded last path segment of a URL or path.
    static std::string FileName(const std::string& url) {
        const size_t slash = url.find_last_of("/\\");
        const std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
        std::string out;
        for (size_t i = 0; i < last.size(); ++i) {
            const auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9')
                    return c - '0';
                if (c >= 'a' && c <= 'f')
                    return c - 'a' + 10;
                if (c >= 'A' && c <= 'F')
                    return c - 'A' + 10;
                return -1;
            };
            if (last[i] == '%' && i + 2 < last.size() && hex(last[i + 1]) >= 0 &&
                hex(last[i + 2]) >= 0) {
                out += static_cast<char>(hex(last[i + 1]) * 16 + hex(last[i + 2]));
                i += 2;
            } else {
                out += last[i];
            }
        }
        return out;
    }

    void ReadChildren(const json& v, const std::string& pointer, Item& composition,
                      int depth) const {
        const json* children = List(v, "children", pointer, true);
        if (children == nullptr)
            return;
        const bool track = composition.kind == Item::Kind::Track;
        const std::string listPointer = ChildPointer(pointer, "children");
        int64_t position = 0;
        for (size_t i = 0; i < children->size(); ++i) {
            const json& c = (*children)[i];
            const std::string at = ChildPointer(listPointer, i);
            Child child;
            if (SchemaOf(c, at).name == "Transition") {
                if (!track) {
                    Fail(at,
                         "expected a Clip, Gap, Stack or Track: a Transition has no meaning "
                         "directly in a Stack");
                }
                child.transition = ReadTransition(c, at);
                child.position = position;
            } else {
                child.item = ReadItem(c, at, depth + 1);
                child.position = track ? position : 0;
                const int64_t length = child.item->trimmed.duration;
                if (track) {
                    position += length;
                    if (position > kMaxImportTicks) {
                        Fail(at, "expected a track shorter than about 13 days");
                    }
                } else {
                    composition.available = std::max(composition.available, length);
                }
            }
            composition.children.push_back(std::move(child));
        }
        if (track) {
            composition.available = position;
            CheckTransitions(composition);
            const std::vector<Child>& list = composition.children;
            if (!list.empty() && list.front().transition) {
                composition.available += list.front().transition->inOffset;
            }
            if (!list.empty() && list.back().transition) {
                composition.available += list.back().transition->outOffset;
            }
        }
    }

    std::unique_ptr<Transition> ReadTransition(const json& v, const std::string& pointer) const {
        auto t = std::make_unique<Transition>();
        t->pointer = pointer;
        t->name = OptionalString(v, "name", pointer);
        t->type = RequiredString(v, "transition_type", pointer, "the transition's type");
        t->enabled = OptionalBool(v, "enabled", pointer, true);
        const char* const keys[] = {"in_offset", "out_offset"};
        int64_t* const targets[] = {&t->inOffset, &t->outOffset};
        for (int k = 0; k < 2; ++k) {
            const std::string at = ChildPointer(pointer, keys[k]);
            *targets[k] = RationalTime(Require(v, keys[k], pointer, "a RationalTime"), at).ticks;
            if (*targets[k] < 0)
                Fail(at, "expected an offset of zero or more");
        }
        return t;
    }

    // The rules OTIO states for transitions but does not enforce; a file breaking them has
    // overlapping items, which no layout can show.
    void CheckTransitions(const Item& track) const {
        const std::vector<Child>& children = track.children;
        for (size_t i = 0; i < children.size(); ++i) {
            const Transition* t = children[i].transition.get();
            if (t == nullptr)
                continue;
            if (i > 0 && children[i - 1].transition) {
                Fail(t->pointer, "expected an item between two transitions");
            }
            if (!t->enabled)
                continue;
            if (i > 0 && t->inOffset > children[i - 1].item->trimmed.duration) {
                Fail(ChildPointer(t->pointer, "in_offset"),
                     "expected an in_offset no longer than the outgoing item");
            }
            if (i + 1 < children.size() && children[i + 1].item &&
                t->outOffset > children[i + 1].item->trimmed.duration) {
                Fail(ChildPointer(t->pointer, "out_offset"),
                     "expected an out_offset no longer than the incoming item");
            }
            if (i >= 2 && children[i - 2].transition && children[i - 2].transition->enabled &&
                children[i - 2].transition->outOffset + t->inOffset >
                    children[i - 1].item->trimmed.duration) {
                Fail(ChildPointer(t->pointer, "in_offset"),
                     "expected transitions that do not overlap inside the item between them");
            }
        }
    }

    const std::string& source_;
    std::vector<std::string>* warnings_;
};

}  // namespace

Document ReadDocument(const std::string& text, const std::string& source,
                      std::vector<std::string>* warnings) {
    const json root = ParseJson(text, source, warnings);
    return Reader(source, warnings).ReadRoot(root);
}

bool HasOtioSchemaKey(const std::string& text) {
    size_t i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
    };
    // Reads a string starting at its opening quote; false when it is not closed.
    const auto readString = [&](std::string* out) {
        ++i;
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\')
                ++i;
            if (i < text.size() && out != nullptr)
                out->push_back(text[i]);
            ++i;
        }
        if (i >= text.size())
            return false;
        ++i;
        return true;
    };
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    skipSpace();
    if (i >= text.size() || text[i] != '{')
        return false;
    ++i;
    while (true) {
        skipSpace();
        if (i >= text.size() || text[i] != '"')
            return false;
        std::string key;
        if (!readString(&key))
            return false;
        if (key == "OTIO_SCHEMA")
            return true;
        // Skip the value up to the next top-level comma.
        int depth = 0;
        while (true) {
            if (i >= text.size())
                return false;
            const char c = text[i];
            if (c == '"') {
                if (!readString(nullptr))
                    return false;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            if (c == '}' || c == ']') {
                if (depth == 0)
                    return false;
                --depth;
            }
            ++i;
            if (c == ',' && depth == 0)
                break;
        }
    }
}

}  // namespace otio
}  // namespace refhost
