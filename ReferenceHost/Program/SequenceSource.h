// Where kiln-host's sequences come from: a document file, or the built-in demo sequence,
// whose one source is ReferenceHost/Program/demo.json (embedded into the program at build
// time).
#pragma once

#include <memory>
#include <string>

#include "ReferenceHost/SequenceModel.h"

namespace refhost::program {

/// The text of demo.json as it was when the program was built.
const char* DemoDocumentText();

/// The built-in demo sequence, loaded from DemoDocumentText().
std::shared_ptr<const SequenceModel> LoadDemoSequence();

/// The sequence in the document at `path`, or the demo when `path` is empty. Throws
/// ProgramError(kExitInput) with the file's name for a file that does not exist or cannot
/// be read, and with the document error's "<file>: <pointer>: <expected>" text otherwise.
std::shared_ptr<const SequenceModel> LoadSequence(const std::string& path);

}  // namespace refhost::program
