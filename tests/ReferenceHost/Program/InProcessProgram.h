// kiln-host run in this process through its entry function, with the built plug-in.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ReferenceHost/Program/Commands.h"

namespace refhost::program {

/// What one run printed and answered.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

/// Runs kiln-host with `args` (after "--plugin KILN_PLUGIN_PATH").
inline Outcome RunInProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {"kiln-host", "--plugin", KILN_PLUGIN_PATH});
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::ostringstream out, err;
    Outcome run;
    run.code = RunProgram(static_cast<int>(argv.size()), argv.data(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

}  // namespace refhost::program
