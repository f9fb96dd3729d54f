// One entry for every place that accepts a sequence: a sequence document
// (docs/sequence-format.md) or an OpenTimelineIO timeline (docs/otio-import.md).
#pragma once

#include <memory>
#include <string>

#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

/// True when `path` ends in ".otio" (any letter case) or `text` is a JSON object with a
/// top-level "OTIO_SCHEMA" key.
bool IsOtioDocument(const std::string& path, const std::string& text);

/// Loads the sequence file at `path` with the .otio importer when IsOtioDocument, otherwise
/// with SequenceModel::LoadText. `report` (optional) receives the top-level timeline ID (for
/// a sequence document, its first timeline's) and the importer's warnings. Throws
/// DocumentError "<path>: <pointer>: <expected>", also when the file cannot be read
/// (ReadDocumentFile).
std::shared_ptr<const SequenceModel> LoadSequenceFile(const std::string& path,
                                                      const OtioImportOptions& options = {},
                                                      OtioImportReport* report = nullptr);

/// LoadSequenceFile for the file's `text`, already read; `path` picks the reader and names
/// the file in errors.
std::shared_ptr<const SequenceModel> LoadSequenceText(const std::string& text,
                                                      const std::string& path,
                                                      const OtioImportOptions& options = {},
                                                      OtioImportReport* report = nullptr);

}  // namespace refhost
