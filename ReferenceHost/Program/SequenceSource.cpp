#include "ReferenceHost/Program/SequenceSource.h"

#include <filesystem>
#include <fstream>
#include <system_error>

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
    if (!std::filesystem::exists(path, error)) {
        throw ProgramError(kExitInput, "no such file: " + path);
    }
    if (std::filesystem::is_directory(path, error)) {
        throw ProgramError(kExitInput, "not a sequence document but a folder: " + path);
    }
    if (!std::ifstream(path).good()) {
        throw ProgramError(kExitInput, "cannot read " + path);
    }
    try {
        return LoadSequenceFile(path, options, report);
    } catch (const DocumentError& e) {
        throw ProgramError(kExitInput, e.what());
    }
}

}  // namespace refhost::program
