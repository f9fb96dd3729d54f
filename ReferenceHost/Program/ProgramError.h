// The one way kiln-host fails: a single line for the user and the exit code that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace refhost::program {

/// Exit codes of kiln-host, one per kind of failure.
enum ExitCode : int {
    kExitOk = 0,
    kExitFramesFailed = 1,   ///< the run finished but frames failed or host handles leaked
    kExitUsage = 2,          ///< unknown option, bad option value, bad or out-of-range time
    kExitInput = 3,          ///< missing or unreadable file, invalid sequence document
    kExitPlugin = 4,         ///< plug-in library or one of its entry points not found
    kExitOutput = 5,         ///< an output file or folder could not be written
    kExitExportStopped = 6,  ///< export: a frame failed, the export stopped, nothing was left
    kExitInterrupted = 130,  ///< SIGINT or SIGTERM ended the run (after its wrap-up)
    kExitKilled = 131,       ///< a second signal during the wrap-up ended the process at once
};

/// A failure that ends the program; what() is the line printed after "kiln-host: ".
class ProgramError : public std::runtime_error {
public:
    ProgramError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace refhost::program
