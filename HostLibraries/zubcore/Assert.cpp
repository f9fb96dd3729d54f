/*
 * Turns a failed assertion into one line of text, counts it and hands it to the trace sink. No
 * dialog is shown: the environment decides whether the caller is told to break. A separate query
 * looks for an attached tracer on Linux and answers false elsewhere.
 */
#include "zubcore/Assert.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zubcore/TraceSinkInternal.h"

namespace zubcore {

namespace {
std::atomic<uint64_t> gReportCount{0};

const char* OrEmpty(const char* text) {
    return text ? text : "";
}
}  // namespace

bool BreakAfterAssertDialog(const char* condition, const char* message, const char* function,
                            const char* file, int line, bool& /*dontShowAgain*/) {
    std::string report = "ASSERT ";
    report += OrEmpty(file);
    report += ':';
    report += std::to_string(line);
    report += ' ';
    report += OrEmpty(function);
    report += ": ";
    report += OrEmpty(message);
    report += " [";
    report += OrEmpty(condition);
    report += "]\n";
    // Relaxed is enough because the counter orders no other data.
    gReportCount.fetch_add(1, std::memory_order_relaxed);
    EmitToTraceSink(report.c_str());

    // Read anew for each report. Unset, empty or exactly "0" means no break; other text, even
    // "false", asks for one.
    const char* breakSetting = std::getenv("KILN_ASSERT_BREAK");
    return breakSetting && *breakSetting && std::string(breakSetting) != "0";
}

bool IsDebuggerAttached() {
#if defined(__linux__)
    // A tracer's process ID appears in the status file; no system call is needed.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "TracerPid:") {
            long pid = 0;
            status >> pid;
            return pid != 0;
        }
        // Drops the rest of the line so that a value is not taken for the next key; `key` serves
        // only as scratch here.
        std::getline(status, key);
    }
#endif
    return false;
}

uint64_t AssertReportCount() {
    return gReportCount.load(std::memory_order_relaxed);
}

}  // namespace zubcore
