// The OpenTimelineIO schemas the importer knows: the newest version of each that it reads,
// the old names it accepts for some, and what an object of each is, which decides the part of
// the reader that takes it.
#pragma once

#include <string>

#include "ReferenceHost/Otio/OtioJson.h"

namespace refhost {
namespace otio {

/// What an object of a schema is, and so who reads it.
enum class SchemaRole {
    Root,        ///< Timeline, SerializableCollection: the reader's root and collections
    Composable,  ///< Clip, Gap, Stack, Track: items of compositions
    Transition,  ///< Transition: only directly in a track
    Effect,      ///< Effect, TimeEffect, LinearTimeWarp, FreezeFrame: an item's effects
    Media,       ///< the media references of a clip
    Marker,      ///< Marker: checked for its schema only
    Value,       ///< RationalTime, TimeRange and the like: values read by JsonValues
};

struct SchemaInfo {
    const char* name;
    int current;  ///< newest version read
    SchemaRole role;
};

/// An object's "OTIO_SCHEMA".
struct Schema {
    std::string text;  ///< as written
    std::string name;  ///< aliases resolved
    int version = 0;
};

/// Splits "Name.N" at its last dot and resolves the old names ("Sequence" for "Track" and so
/// on); false when the text is not of that form.
bool SplitSchema(const std::string& text, std::string* name, int* version);

/// The known schema `name` (aliases resolved), or null.
const SchemaInfo* FindSchema(const std::string& name);

/// True when `schema` is a known schema of `role`.
bool HasRole(const Schema& schema, SchemaRole role);

/// The schema of the OTIO object `v` at `pointer`. Fails through `values` when `v` is no
/// object, has no schema text of the form "Name.N", is a shared-object reference or is of a
/// known schema in a version newer than the one read. Unknown schemas pass.
Schema SchemaOf(const JsonValues& values, const json& v, const std::string& pointer);

}  // namespace otio
}  // namespace refhost
