// The JSON dialect of OpenTimelineIO files as the importer reads it: the bare NaN and
// Infinity literals and numbers too large for a double that OTIO writes, duplicate keys, and
// the values every schema is made of (numbers, texts, lists, RationalTime and TimeRange, the
// importer's own metadata), each checked where it stands so that an error names its JSON
// pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReferenceHost/Otio/OtioModel.h"
#include "ReferenceHost/Otio/OtioTime.h"

namespace refhost {
namespace otio {

using json = nlohmann::json;

/// Deepest nesting of JSON arrays and objects read.
constexpr size_t kMaxJsonDepth = 512;

/// Parses `text`: NaN, Infinity and Inf (optionally negated) outside strings, and number
/// literals too large for a double, become values that TypeOf names "NaN", "Infinity" and
/// "-Infinity"; of duplicate keys the first is kept, with a warning. Throws DocumentError
/// "<source>: /: expected valid JSON: ..." with the line and column in `text`.
json ParseJson(const std::string& text, const std::string& source,
               std::vector<std::string>* warnings);

/// What `v` is, for error texts: "null", "a string", "NaN", an object's schema text, ...
std::string TypeOf(const json& v);

/// Reads values of a document for the reader of `source`: each getter fails with
/// DocumentError "<source>: <pointer>: <expected>" when the value is not what it reads.
class JsonValues {
public:
    JsonValues(const std::string& source, std::vector<std::string>* warnings)
        : source_(source), warnings_(warnings) {}

    [[noreturn]] void Fail(const std::string& pointer, const std::string& expected) const;
    /// Appends "<pointer>: <what>" to the warnings.
    void Warn(const std::string& pointer, const std::string& what) const;

    // --- plain values
    static const json* Find(const json& object, const char* key);
    const json& Require(const json& object, const char* key, const std::string& pointer,
                        const std::string& what) const;
    std::string StringValue(const json& v, const std::string& pointer) const;
    std::string OptionalString(const json& object, const char* key,
                               const std::string& pointer) const;
    std::string RequiredString(const json& object, const char* key, const std::string& pointer,
                               const std::string& what) const;
    bool OptionalBool(const json& object, const char* key, const std::string& pointer,
                      bool fallback) const;
    double Number(const json& v, const std::string& pointer) const;
    int64_t Integer(const json& v, const std::string& pointer, int64_t low, int64_t high) const;
    // A list; absent (when allowed) or null reads as empty.
    const json* List(const json& object, const char* key, const std::string& pointer,
                     bool required) const;
    const json* Dictionary(const json& object, const char* key, const std::string& pointer,
                           bool required) const;
    void RequireValueSchema(const json& v, const std::string& pointer, const char* exact,
                            const char* what) const;

    // --- times

    struct Time {
        int64_t ticks;
        Rate rate;
    };
    Time RationalTime(const json& v, const std::string& pointer) const;
    Range TimeRange(const json& v, const std::string& pointer, Rate* durationRate = nullptr) const;
    // Absent and null both mean "not set".
    std::optional<Range> OptionalRange(const json& object, const char* key,
                                       const std::string& pointer,
                                       Rate* durationRate = nullptr) const;

    // --- our own metadata: {"kiln": {"width", "height", "rate", "pixel_aspect_ratio", ...}}
    PartialFormat FormatMetadata(const json& object, const std::string& pointer) const;

private:
    const std::string& source_;
    std::vector<std::string>* warnings_;
};

}  // namespace otio
}  // namespace refhost
