// One basic-suite fault in a process where the plug-in has never acquired a suite, for
// BasicSuiteFaultTest: the plug-in keeps the suites it acquired for the life of the process,
// so only a fresh one shows what the k-th acquire (slot 0) or release (slot 1) failing does.
//   reliability_fresh_process SLOT K EXPECTED-FILE
// Runs the demo-like pass with the fault, then, after the last Terminate, a new Initialize
// and a new render system, whose pass must equal EXPECTED-FILE. Exit 0 when all holds, 3 when
// the pass makes fewer than K calls of the slot, 1 otherwise (with the reason on stderr).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ReferenceHost/Suites/Host.h"
#include "ReliabilityScenario.h"

namespace {

int Fail(const std::string& why) {
    std::cerr << why << '\n';
    return 1;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace reliability;
    if (argc != 4)
        return Fail("usage: reliability_fresh_process SLOT K EXPECTED-FILE");
    const int slot = std::atoi(argv[1]);
    const int k = std::atoi(argv[2]);
    std::ifstream file(argv[3]);
    std::stringstream expected;
    expected << file.rdbuf();

    refhost::Host host;
    host.SetModel(DemoLikeModel());
    host.Install();
    host.FailSlot("SPBasicSuite", slot, k);

    std::vector<std::string> problems;
    Plugin().Initialize(host.BasicSuite());
    {
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        Observe(*system, host, &problems);
    }
    if (!WaitForHostRenders(host))
        return Fail("renders outstanding after the faulted pass");
    Plugin().Terminate();
    if (host.CountCalls("SPBasicSuite", slot) < static_cast<size_t>(k))
        return 3;
    host.ClearFaults();
    if (!problems.empty())
        return Fail("statuses of the faulted pass:" + Joined(problems));

    // A refused suite is still released once at the last Terminate; a release the host
    // dropped leaves that one suite unreleased, which is the host's doing.
    std::vector<std::string> handles = host.HandleProblems();
    if (slot == kSPBasicSuite_ReleaseSuite) {
        if (handles.size() != 1 || handles[0].find("not released") == std::string::npos)
            return Fail("expected one suite left unreleased by the failed release:" +
                        Joined(handles));
        host.ResetSuiteBalance();
    } else if (!handles.empty()) {
        return Fail("host problems after the faulted pass:" + Joined(handles));
    }

    Plugin().Initialize(host.BasicSuite());
    std::string recovered;
    {
        boost::shared_ptr<RenderSystem> system = CreateSystem();
        recovered = Observe(*system, host, &problems);
    }
    if (!WaitForHostRenders(host))
        return Fail("renders outstanding after the recovery pass");
    Plugin().Terminate();
    if (recovered != expected.str())
        return Fail("the pass after a new Initialize differs from a fault-free one:\n" + recovered +
                    "\nexpected:\n" + expected.str());
    if (!problems.empty())
        return Fail("statuses of the recovery pass:" + Joined(problems));
    handles = host.HandleProblems();
    if (!handles.empty())
        return Fail("host problems after the recovery pass:" + Joined(handles));
    return 0;
}
