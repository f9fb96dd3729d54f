// kiln-host: the stand-in host's program. It loads the plug-in through its exported entry
// points and drives it over a sequence: segment table, frames, playback, contact sheet and
// the built-in demo (Commands.h; `kiln-host --help` lists everything).
#include <iostream>

#include "ReferenceHost/Program/Commands.h"

int main(int argc, char** argv) {
    return refhost::program::RunProgram(argc, argv, std::cout, std::cerr);
}
