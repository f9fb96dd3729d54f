/*
 * Hands the command line and standard streams to RunProgram and returns its exit code.
 */
#include <iostream>

#include "ReferenceHost/Program/Commands.h"

int main(int argc, char** argv) {
    return refhost::program::RunProgram(argc, argv, std::cout, std::cerr);
}
