/*
 * Resolves a path to a loaded sequence model in two steps, reading the text and then parsing it,
 * with the built-in document used when the path is empty. FileReadError and DocumentError from
 * those steps are rethrown as ProgramError with kExitInput, so a caller sees bad input as one
 * exception type.
 */
#include "ReferenceHost/Program/SequenceSource.h"

#include <filesystem>
#include <system_error>

#include "ReferenceHost/Common/ReadFileText.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Sequence/SequenceLoader.h"

namespace refhost::program {

std::shared_ptr<const SequenceModel> LoadDemoSequence() {
    return SequenceModel::LoadText(DemoDocumentText(), "demo.json");
}

std::shared_ptr<const SequenceModel> LoadSequence(const std::string& path,
                                                  const OtioImportOptions& options,
                                                  OtioImportReport* report) {
    if (path.empty())
        return LoadDemoSequence();
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so that ends
    // here too. Standard input is exempt.
    if (path != kStandardInputPath && !std::filesystem::exists(path, error)) {
        throw ProgramError(kExitInput, "no such file: " + path);
    }
    if (std::filesystem::is_directory(path, error)) {
        throw ProgramError(kExitInput, "not a sequence document but a folder: " + path);
    }
    std::string text;
    try {
        text = ReadSequenceText(path);
    } catch (const FileReadError& e) {
        throw ProgramError(kExitInput, e.what());
    }
    try {
        return LoadSequenceText(text, path, options, report);
    } catch (const DocumentError& e) {
        throw ProgramError(kExitInput, e.what());
    }
}

}  // namespace refhost::program
