// The kiln-host command line: subcommands segments, render, play, contact-sheet, demo and
// check (the default), with the options they share. main() is RunProgram.
#pragma once

#include <iosfwd>

namespace refhost::program {

/// Runs kiln-host with the arguments of main(); normal output goes to `out`, progress and
/// errors (one line "kiln-host: <message>") to `err`. Returns the exit code (ExitCode).
int RunProgram(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace refhost::program
