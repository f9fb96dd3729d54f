// Non-finite literals are rewritten into marker strings before a strict parser sees them, and
// error positions are mapped back to the file's own text.
#include "ReferenceHost/Otio/OtioJson.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ReferenceHost/Sequence/JsonErrors.h"
#include "ReferenceHost/Sequence/JsonPointer.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {
namespace otio {

namespace {

// Bare non-finite literals are rewritten into these strings before a strict parser sees them.
// The leading control character cannot be written unescaped in JSON, so no string of the
// file itself collides with them unless it spells the escape out.
const char kNaNText[] = "\x01NaN";
const char kPlusInfText[] = "\x01+Inf";
const char kMinusInfText[] = "\x01-Inf";
// These are the same markers spelled as JSON source, with quotes and escape written out. The
// parser decodes them into the plain texts above, which TypeOf compares with, so both sets must
// change together.
const char kNaNJson[] = "\"\\u0001NaN\"";
const char kPlusInfJson[] = "\"\\u0001+Inf\"";
const char kMinusInfJson[] = "\"\\u0001-Inf\"";

// One rewritten literal, placed both in the rewritten text (new) and in the file's own text (old).
// Entries are added as the output grows and are therefore sorted by position, which lets
// OriginalPosition stop early.
struct Replacement {
    size_t newPosition;
    size_t newLength;
    size_t oldPosition;
    size_t oldLength;
};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Looser than the JSON number grammar: a run such as 1-2 is taken whole and left for the parser to
// judge.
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
    // The entry is stored before the text is appended, because out.size() must still be the
    // position where the marker begins. It also moves `i` past the literal, so the callers only
    // have to continue.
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
            // The character after a backslash is copied along with it. Otherwise an escaped quote
            // would seem to end the string, and a NaN later in that string would be rewritten.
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
        // The word is read to its end before it is compared, so "Info" does not pass for Inf. A
        // word that does not match is copied through unchanged for the parser to reject.
        if (wordStart < text.size() && (text[wordStart] == 'N' || text[wordStart] == 'I')) {
            size_t end = wordStart;
            while (end < text.size() && IsWordChar(text[end]))
                ++end;
            const std::string word = text.substr(wordStart, end - wordStart);
            if (word == "NaN") {
                // A minus sign before NaN is swallowed, so -NaN and NaN give the same marker.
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
                // strtod turns 1e999 into infinity, and the literal is replaced because the parser
                // would report it as an error. 1e5 or a 20-digit integer stays as written.
                const double v = std::strtod(token.c_str(), nullptr);
                if (std::isinf(v)) {
                    replace(length, v < 0 ? kMinusInfJson : kPlusInfJson);
                    continue;
                }
            }
            // The literal is copied as a whole; moving on by one character would test its tail as
            // a number of its own.
            out.append(token);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Maps a position in the rewritten text back to the file's text; the last replacement at or before
// it decides. In `[NaN,x]` the marker takes 11 characters in place of 3, so the x, at 13 after
// rewriting, maps to 1 + 3 + (13 - 1 - 11) = 5, its place in the file.
size_t OriginalPosition(size_t position, const std::vector<Replacement>& replacements) {
    size_t result = position;
    for (const Replacement& r : replacements) {
        if (r.newPosition > position)
            break;
        if (position < r.newPosition + r.newLength) {
            // Characters inside a marker have no exact counterpart, so the offset is capped at the
            // literal's length and the result does not run past its end.
            return r.oldPosition + std::min(position - r.newPosition, r.oldLength);
        }
        result = r.oldPosition + r.oldLength + (position - r.newPosition - r.newLength);
    }
    return result;
}

// Builds the document from parser events: keeps the first of duplicate keys (warning about
// the others) and bounds the nesting depth.
class DomBuilder {
public:
    // Source name, text and replacements are kept by reference and must outlive the builder.
    // `warnings` may be null.
    DomBuilder(const std::string& source, const std::string& original,
               const std::vector<Replacement>& replacements, std::vector<std::string>* warnings)
        : source_(source), original_(original), replacements_(replacements), warnings_(warnings) {}

    // Moves the tree out, so it is to be called once, after the parse.
    json TakeRoot() { return std::move(root_); }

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
        // Keys inside a skipped value are not looked at, so duplicates among them give no warning.
        if (skipDepth_ > 0)
            return true;
        const Frame& frame = frames_.back();
        // A value is stored before the next key arrives, so an earlier use of the same key is
        // already in the object.
        if (frame.value->contains(k)) {
            if (warnings_ != nullptr) {
                warnings_->push_back(ChildPointer(frame.pointer, k) +
                                     ": duplicate key; the first is kept");
            }
            // The parser will still deliver the duplicate's value, so it is marked to be dropped:
            // Put discards a scalar, and Open starts counting depth for a container.
            skipNext_ = true;
        }
        key_ = k;
        return true;
    }
    // Throws instead of returning false, which is why ParseJson need not look at the result of
    // sax_parse. The position counts in the rewritten text and is mapped back, so that the message
    // fits the file's own text.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        throw DocumentError(
            source_, "/",
            JsonSyntaxError(e.what(), original_, OriginalPosition(position, replacements_)));
    }

private:
    // An open container and its JSON pointer. `value` stays valid although containers may move
    // their elements when they grow: only the innermost open container is written to, so a parent
    // does not grow while its child is open.
    struct Frame {
        json* value;
        std::string pointer;
    };

    // Tells where the next value will go. In an array that is the current size, so this must run
    // before Slot appends the element; with two elements present the pointer ends in 2.
    std::string SlotPointer() const {
        if (frames_.empty())
            return "";
        const Frame& frame = frames_.back();
        if (frame.value->is_array())
            return ChildPointer(frame.pointer, frame.value->size());
        return ChildPointer(frame.pointer, key_);
    }
    // Makes the place for one value. On an array each call appends an element, so it must be
    // called just once per value. In an object key_ is still the right key, because a value
    // directly follows its key.
    json& Slot() {
        if (frames_.empty())
            return root_;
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
        // The mark is used up by one value, so the key after the duplicate is stored normally.
        if (skipNext_) {
            skipNext_ = false;
            return true;
        }
        Slot() = std::move(v);
        return true;
    }
    bool Open(json&& container) {
        // Containers within a skipped one are only counted, which is how Close finds the end of
        // the skipped value.
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        if (skipNext_) {
            skipNext_ = false;
            // The duplicate's own container counts as 1. For {"a":1,"a":{"b":[2]}} the depth runs
            // 1, 2, 1, 0, and then building goes on with "a" still 1.
            skipDepth_ = 1;
            return true;
        }
        std::string pointer = SlotPointer();
        // Tested before the new frame is pushed, so kMaxJsonDepth containers may be open at once
        // and the next one is refused.
        if (frames_.size() >= kMaxJsonDepth) {
            throw DocumentError(
                source_, pointer,
                "expected JSON nested at most " + std::to_string(kMaxJsonDepth) + " deep");
        }
        json& slot = Slot();
        // The frame must hold the address of the container stored in the tree, not of the
        // argument, or its children would be lost.
        slot = std::move(container);
        frames_.push_back({&slot, std::move(pointer)});
        return true;
    }
    bool Close() {
        // No frame was pushed for a skipped container, so none may be popped.
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        frames_.pop_back();
        return true;
    }

    json root_;
    const std::string& source_;
    const std::string& original_;
    const std::vector<Replacement>& replacements_;
    std::vector<std::string>* warnings_;
    std::vector<Frame> frames_;
    std::string key_;
    bool skipNext_ = false;
    size_t skipDepth_ = 0;
};

}  // namespace

// A syntax error leaves as a DocumentError, so a returned tree comes from a parse that ran to the
// end. With `warnings` null, duplicate keys are dropped silently.
json ParseJson(const std::string& text, const std::string& source,
               std::vector<std::string>* warnings) {
    std::vector<Replacement> replacements;
    const std::string strict = RewriteNonFinite(text, &replacements);
    DomBuilder builder(source, text, replacements, warnings);
    json::sax_parse(strict, &builder);
    return builder.TakeRoot();
}

// Words a value for the "not ..." part of error texts. StringValue and Number also compare its
// results to recognise the non-finite markers, so changing these words changes what they accept.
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
            // An object with a textual schema is named by it, for example "Clip.1", which tells
            // more than "an object".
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

// Throws on every call, so methods that return a value can end with it.
void JsonValues::Fail(const std::string& pointer, const std::string& expected) const {
    throw DocumentError(source_, pointer, expected);
}

void JsonValues::Warn(const std::string& pointer, const std::string& what) const {
    if (warnings_ != nullptr)
        warnings_->push_back((pointer.empty() ? "/" : pointer) + ": " + what);
}

// A key present with a null value gives a pointer to that null, not nullptr, so callers can tell
// it from a missing key. The pointer leads into `object` and is good only as long as that is
// unchanged.
const json* JsonValues::Find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Only the key has to be present; a null under it passes, and the caller decides what that means.
const json& JsonValues::Require(const json& object, const char* key, const std::string& pointer,
                                const std::string& what) const {
    const json* v = Find(object, key);
    if (v == nullptr)
        Fail(ChildPointer(pointer, key), "expected " + what + " (a required key)");
    return *v;
}

// Null reads as an empty text. To the parser the non-finite markers are strings, so the TypeOf
// test is what keeps a bare NaN from being read as text.
std::string JsonValues::StringValue(const json& v, const std::string& pointer) const {
    if (v.is_null())
        return "";
    if (!v.is_string() || TypeOf(v) != "a string") {
        Fail(pointer, "expected a string or null, not " + TypeOf(v));
    }
    return v.get<std::string>();
}

// A missing key, null and "" all give an empty text, and the caller cannot tell them apart.
std::string JsonValues::OptionalString(const json& object, const char* key,
                                       const std::string& pointer) const {
    const json* v = Find(object, key);
    return v == nullptr ? "" : StringValue(*v, ChildPointer(pointer, key));
}

// Required refers to the key: a null under it still reads as an empty text.
std::string JsonValues::RequiredString(const json& object, const char* key,
                                       const std::string& pointer, const std::string& what) const {
    return StringValue(Require(object, key, pointer, what), ChildPointer(pointer, key));
}

// `fallback` stands in for a missing key only; unlike in the string readers, null is an error
// here.
bool JsonValues::OptionalBool(const json& object, const char* key, const std::string& pointer,
                              bool fallback) const {
    const json* v = Find(object, key);
    if (v == nullptr)
        return fallback;
    if (!v->is_boolean())
        Fail(ChildPointer(pointer, key), "expected true or false, not " + TypeOf(*v));
    return v->get<bool>();
}

// Integers are converted to double as well. Non-finite literals arrive as marker strings and are
// refused here, so one elsewhere in the file does no harm until a number is wanted from it.
double JsonValues::Number(const json& v, const std::string& pointer) const {
    if (v.is_number())
        return v.get<double>();
    const std::string type = TypeOf(v);
    if (type == "NaN" || type == "Infinity" || type == "-Infinity") {
        Fail(pointer, "expected a finite number, not " + type);
    }
    Fail(pointer, "expected a number, not " + type);
}

int64_t JsonValues::Integer(const json& v, const std::string& pointer, int64_t low,
                            int64_t high) const {
    const std::string range =
        "an integer from " + std::to_string(low) + " to " + std::to_string(high);
    // The parser stores a number without a minus sign as unsigned, and is_number_integer holds for
    // both kinds, so unsigned values have to be kept out of this branch.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const int64_t i = v.get<int64_t>();
        if (i >= low && i <= high)
            return i;
    } else if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(high))
            return static_cast<int64_t>(u);
    } else if (v.is_number_float()) {
        // A float is taken when it has no fractional part: a width of 1920.0 reads as 1920, while
        // 1920.5 goes on to the failure at the end.
        const double d = v.get<double>();
        if (std::floor(d) == d && d >= static_cast<double>(low) && d <= static_cast<double>(high)) {
            return static_cast<int64_t>(d);
        }
    } else {
        Fail(pointer, "expected " + range + ", not " + TypeOf(v));
    }
    Fail(pointer, "expected " + range);
}

// Returns nullptr for a missing key and for null alike, so callers can treat both as empty.
// `required` makes only the missing key an error; a null list is still let through with a warning.
const json* JsonValues::List(const json& object, const char* key, const std::string& pointer,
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

const json* JsonValues::Dictionary(const json& object, const char* key, const std::string& pointer,
                                   bool required) const {
    const json* v = required ? &Require(object, key, pointer, "a dictionary") : Find(object, key);
    if (v == nullptr)
        return nullptr;
    if (v->is_null()) {
        Warn(ChildPointer(pointer, key), "a null dictionary is read as an empty one");
        return nullptr;
    }
    // An object with an OTIO_SCHEMA key is a typed OTIO value, not a plain dictionary, and is
    // refused; the message then names its schema.
    if (!v->is_object() || v->contains("OTIO_SCHEMA")) {
        Fail(ChildPointer(pointer, key), "expected a dictionary, not " + TypeOf(*v));
    }
    return v;
}

// Compares the whole schema text, version included, so "RationalTime.2" fails where
// "RationalTime.1" is expected.
void JsonValues::RequireValueSchema(const json& v, const std::string& pointer, const char* exact,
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

JsonValues::Time JsonValues::RationalTime(const json& v, const std::string& pointer) const {
    RequireValueSchema(v, pointer, "RationalTime.1", "a RationalTime");
    const double value =
        Number(Require(v, "value", pointer, "a number of frames"), ChildPointer(pointer, "value"));
    const double rateValue =
        Number(Require(v, "rate", pointer, "a frame rate"), ChildPointer(pointer, "rate"));
    // The rate comes first because the value has no length without it: 48 is two seconds at rate
    // 24. The snapped rate, not the number as written, is used for the conversion and returned.
    const std::optional<Rate> rate = SnapRate(rateValue);
    if (!rate)
        Fail(ChildPointer(pointer, "rate"), "expected a rate above zero");
    const std::optional<int64_t> ticks = ToTicks(value, *rate);
    if (!ticks) {
        Fail(ChildPointer(pointer, "value"), "expected a time within about 13 days of zero");
    }
    return {*ticks, *rate};
}

// Start and duration may be written at different rates, as each is turned into ticks with its own:
// 48 at 24 and 50 at 25 are both two seconds. `durationRate`, which may be null, gets the
// duration's rate, not the start's. The start may be negative.
Range JsonValues::TimeRange(const json& v, const std::string& pointer, Rate* durationRate) const {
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

std::optional<Range> JsonValues::OptionalRange(const json& object, const char* key,
                                               const std::string& pointer,
                                               Rate* durationRate) const {
    const json* v = Find(object, key);
    // Null counts as no range, like a missing key. `durationRate` is left untouched then, so it
    // must not be read unless a range came back.
    if (v == nullptr || v->is_null())
        return std::nullopt;
    return TimeRange(*v, ChildPointer(pointer, key), durationRate);
}

// Keys that are missing leave their fields unset, which is what lets ImportOtioText fall back
// field by field. `pointer` is filled as soon as the kiln entry exists, so that later errors can
// name the place.
PartialFormat JsonValues::FormatMetadata(const json& object, const std::string& pointer) const {
    PartialFormat format;
    const json* metadata = Dictionary(object, "metadata", pointer, false);
    if (metadata == nullptr)
        return format;
    const std::string metadataPointer = ChildPointer(pointer, "metadata");
    const json* kiln = Find(*metadata, "kiln");
    if (kiln == nullptr)
        return format;
    const std::string at = ChildPointer(metadataPointer, "kiln");
    format.pointer = at;
    // A null entry is refused here, whereas null metadata passes as empty with a warning.
    if (!kiln->is_object())
        Fail(at, "expected a dictionary, not " + TypeOf(*kiln));
    // Goes through the keys that are there instead of looking up the known ones, so that a
    // misspelt key gets a warning.
    for (auto it = kiln->begin(); it != kiln->end(); ++it) {
        const std::string& key = it.key();
        const std::string where = ChildPointer(at, key);
        if (key == "width") {
            format.width = static_cast<int32_t>(Integer(*it, where, 1, 65536));
        } else if (key == "height") {
            format.height = static_cast<int32_t>(Integer(*it, where, 1, 65536));
        } else if (key == "rate") {
            // The rate has to be a JSON number such as 29.97; a text like "30000/1001" fails in
            // Number. Only the frame duration in ticks is kept.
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
        } else if (key == "drop_frame") {
            if (!it->is_boolean())
                Fail(where, "expected true or false, not " + TypeOf(*it));
            // An explicit false differs from a missing key: it overrides a drop-frame timecode
            // found in the document.
            format.dropFrame = it->get<bool>();
        } else if (key == "field_type") {
            format.fieldType = static_cast<int32_t>(Integer(*it, where, 0, 1000));
        } else {
            Warn(where, "unknown key, ignored");
        }
    }
    return format;
}

}  // namespace otio
}  // namespace refhost
