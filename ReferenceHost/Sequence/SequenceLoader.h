// One entry for every place that accepts a sequence: a sequence document
// (docs/sequence-format.md) or an OpenTimelineIO timeline (docs/otio-import.md), from a file
// or from standard input ("-").
#pragma once

#include <memory>
#include <string>

#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

/// True when `path` ends in ".otio" (any letter case) or `text` is a JSON object with a
/// top-level "OTIO_SCHEMA" key.
bool IsOtioDocument(const std::string& path, const std::string& text);

/// The text of the sequence file at `path`, or of standard input for "-" (ReadFileText,
/// ReadStandardInput: the same size limit). Throws FileReadError.
std::string ReadSequenceText(const std::string& path);

/// Loads the sequence file at `path` ("-": standard input, its type told by its content) with
/// the .otio importer when IsOtioDocument, otherwise with SequenceModel::LoadText. `report`
/// (optional) receives the top-level timeline ID (for a sequence document, its first
/// timeline's) and the importer's warnings and notes. The model's SourceFolder() is the file's
/// folder ("" for standard input). Throws DocumentError "<path>: <pointer>: <expected>"
/// ("<stdin>: ..." for standard input), also when the file cannot be read.
std::shared_ptr<const SequenceModel> LoadSequenceFile(const std::string& path,
                                                      const OtioImportOptions& options = {},
                                                      OtioImportReport* report = nullptr);

/// LoadSequenceFile for the file's `text`, already read; `path` picks the reader, names the
/// file in errors and warnings and gives the model's SourceFolder() ("-": standard input).
std::shared_ptr<const SequenceModel> LoadSequenceText(const std::string& text,
                                                      const std::string& path,
                                                      const OtioImportOptions& options = {},
                                                      OtioImportReport* report = nullptr);

}  // namespace refhost
