// The plug-in must export exactly the three entry points (libKiln.so in its dynamic symbol
// table, Kiln.dll in its export table): any other exported symbol (ours, or an inlined
// library's template instantiation) could clash with the host's own.
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

namespace {

#if defined(_WIN32)
// The names in the export table of the DLL, read where the loader mapped it.
std::set<std::string> DefinedDynamicSymbols(const std::string& library, std::string* error) {
    std::set<std::string> names;
    HMODULE module = LoadLibraryA(library.c_str());
    if (module == nullptr) {
        *error = "cannot load " + library + ": error " + std::to_string(GetLastError());
        return names;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size == 0)
        return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    if (exports->NumberOfFunctions != exports->NumberOfNames) {
        *error = library + " exports " + std::to_string(exports->NumberOfFunctions) +
                 " functions but names only " + std::to_string(exports->NumberOfNames);
    }
    const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameAddresses[i]));
    return names;
}
#else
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
#endif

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
