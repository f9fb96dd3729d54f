// libKiln.so must define exactly the three entry points in its dynamic symbol table: any
// other exported symbol (ours, or an inlined library's template instantiation) could clash
// with the host's own.
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library, std::string* error) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) {
        *error = "cannot run: " + command;
        return names;
    }
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    const int status = pclose(pipe.release());
    if (status != 0) {
        *error = command + " failed:\n" + output;
        return names;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name>"; the name may carry a version suffix.
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    return names;
}

TEST(ExportedSymbols, OnlyTheThreeEntryPoints) {
    std::string error;
    const std::set<std::string> names = DefinedDynamicSymbols(KILN_PLUGIN_PATH, &error);
    ASSERT_TRUE(error.empty()) << error;
    const std::set<std::string> expected = {
        "_ZN4Kiln10InitializeEP12SPBasicSuite",
        "_ZN4Kiln18CreateRenderSystemEibPKcjRKN5boost10shared_ptrI12RenderSystemEE",
        "_ZN4Kiln9TerminateEv",
    };
    EXPECT_EQ(names, expected);
}

}  // namespace
