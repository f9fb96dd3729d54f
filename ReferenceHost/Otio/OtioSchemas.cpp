/*
 * Turns an object's schema text into a checked name, version and role. SchemaOf fetches the text,
 * SplitSchema cuts it and replaces old names, and FindSchema looks the result up in a fixed table
 * whose version limit SchemaOf enforces. HasRole answers from the same table, so a schema must
 * have gone through SplitSchema first for its old names to match.
 */
#include "ReferenceHost/Otio/OtioSchemas.h"

#include "ReferenceHost/Sequence/JsonPointer.h"

namespace refhost {
namespace otio {

namespace {

// Raising a version here is enough to make SchemaOf let it through, so the code that reads such
// objects must understand it first.
const SchemaInfo kSchemas[] = {
    {"Timeline", 1, SchemaRole::Root},
    {"Stack", 1, SchemaRole::Composable},
    {"Track", 1, SchemaRole::Composable},
    {"Clip", 2, SchemaRole::Composable},
    {"Gap", 1, SchemaRole::Composable},
    {"Transition", 1, SchemaRole::Transition},
    {"Effect", 1, SchemaRole::Effect},
    {"TimeEffect", 1, SchemaRole::Effect},
    {"LinearTimeWarp", 1, SchemaRole::Effect},
    {"FreezeFrame", 1, SchemaRole::Effect},
    {"ExternalReference", 1, SchemaRole::Media},
    {"MissingReference", 1, SchemaRole::Media},
    {"ImageSequenceReference", 1, SchemaRole::Media},
    {"GeneratorReference", 1, SchemaRole::Media},
    {"Marker", 3, SchemaRole::Marker},
    {"SerializableCollection", 1, SchemaRole::Root},
    {"RationalTime", 1, SchemaRole::Value},
    {"TimeRange", 1, SchemaRole::Value},
    {"TimeTransform", 1, SchemaRole::Value},
    {"Color", 1, SchemaRole::Value},
    {"V2d", 1, SchemaRole::Value},
    {"Box2d", 1, SchemaRole::Value},
};

struct Alias {
    const char* alias;
    const char* name;
};
// The name on the right must stand in kSchemas, or the alias would pass as an unknown schema,
// without a version check.
const Alias kAliases[] = {
    {"Sequence", "Track"},
    {"Filler", "Gap"},
    {"SerializeableCollection", "SerializableCollection"},
};

}  // namespace

bool SplitSchema(const std::string& text, std::string* name, int* version) {
    const size_t dot = text.rfind('.');
    // At most nine digits may follow the dot, so the number built below stays at or under
    // 999999999 and fits an int. "Clip." and ".2" are refused too.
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
    // Only the name changes: "Sequence.1" gives Track and 1, so the version is later held against
    // Track's limit.
    for (const Alias& alias : kAliases) {
        if (*name == alias.alias)
            *name = alias.name;
    }
    return true;
}

const SchemaInfo* FindSchema(const std::string& name) {
    for (const SchemaInfo& info : kSchemas) {
        if (name == info.name)
            return &info;
    }
    return nullptr;
}

bool HasRole(const Schema& schema, SchemaRole role) {
    const SchemaInfo* info = FindSchema(schema.name);
    return info != nullptr && info->role == role;
}

Schema SchemaOf(const JsonValues& values, const json& v, const std::string& pointer) {
    if (!v.is_object())
        values.Fail(pointer, "expected an OTIO object, not " + TypeOf(v));
    const json* text = JsonValues::Find(v, "OTIO_SCHEMA");
    // The checks below use the text at once, so they rely on Fail not returning.
    if (text == nullptr) {
        values.Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                    "expected the schema name and version of the "
                    "object (a required key)");
    }
    if (!text->is_string()) {
        values.Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                    "expected a text like \"Clip.2\", not " + TypeOf(*text));
    }
    Schema schema;
    schema.text = text->get<std::string>();
    if (!SplitSchema(schema.text, &schema.name, &schema.version)) {
        values.Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                    "expected a text like \"Clip.2\", not \"" + schema.text + "\"");
    }
    // The table has no such name, so without this check a reference would pass as an unknown
    // schema.
    if (schema.name == "SerializableObjectRef") {
        values.Fail(pointer,
                    "expected the object itself; references to shared objects "
                    "(SerializableObjectRef) are not supported");
    }
    const SchemaInfo* info = FindSchema(schema.name);
    // Clip.0 and Clip.3 both fail here, as Clip is read up to 2.
    if (info != nullptr) {
        if (schema.version < 1 || schema.version > info->current) {
            values.Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                        "expected " + schema.name + " version 1 to " +
                            std::to_string(info->current) + ", not " + schema.text +
                            " (written by a newer OpenTimelineIO?)");
        }
    }
    return schema;
}

}  // namespace otio
}  // namespace refhost
