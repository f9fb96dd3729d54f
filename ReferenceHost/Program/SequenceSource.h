// Where kiln-host's sequences come from: a sequence document or an OpenTimelineIO file
// (.otio), or the built-in demo sequence,
// whose one source is ReferenceHost/Program/demo.json (embedded into the program at build
// time).
#pragma once

#include <memory>
#include <string>

#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost::program {

/// The text of demo.json as it was when the program was built.
const char* DemoDocumentText();

/// The built-in demo sequence, loaded from DemoDocumentText().
std::shared_ptr<const SequenceModel> LoadDemoSequence();

/// The sequence in the file at `path` (.otio files through the importer with `options`),
/// or the demo when `path` is empty; `report` (optional) receives the top-level timeline
/// and the importer's warnings. Throws ProgramError(kExitInput) with the file's name for a
/// file that does not exist or cannot be read, and with the document error's
/// "<file>: <pointer>: <expected>" text otherwise.
std::shared_ptr<const SequenceModel> LoadSequence(const std::string& path,
                                                  const OtioImportOptions& options = {},
                                                  OtioImportReport* report = nullptr);

}  // namespace refhost::program
