// Reading OpenTimelineIO JSON into the importer's object model (OtioModel.h): required fields,
// exact times and the structural rules of tracks and transitions, over the JSON dialect
// (OtioJson.h) and the schema table (OtioSchemas.h).
#pragma once

#include <string>
#include <vector>

#include "ReferenceHost/Otio/OtioModel.h"

namespace refhost {
namespace otio {

/// Reads the timeline held in `text`: the root Timeline, or the first Timeline (depth first)
/// of a root SerializableCollection. Throws DocumentError "<source>: <pointer>: <expected>"
/// for the first thing that is wrong; appends "<pointer>: <what>" to `warnings` for each
/// thing it tolerated (duplicate keys, null lists, gaps without a range and so on).
Document ReadDocument(const std::string& text, const std::string& source,
                      std::vector<std::string>* warnings);

/// True when `text` is a JSON object with a top-level "OTIO_SCHEMA" key. Reads only as far
/// as it must and never throws.
bool HasOtioSchemaKey(const std::string& text);

}  // namespace otio
}  // namespace refhost
