// The k-th acquire or release of the host's basic suite fails, each in a process of its own
// (reliability_fresh_process): a refused suite stays refused until the last Terminate, and a
// new Initialize after it gives a render system that works as if nothing had failed.
#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceHost/Suites/Host.h"
#include "ReliabilityScenario.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace reliability {
namespace {

// Exit code of the helper, or -1 when it did not exit normally.
int RunFreshProcess(int slot, int k, const std::string& expectedFile) {
    const std::string slotText = std::to_string(slot);
    const std::string kText = std::to_string(k);
#if defined(_WIN32)
    // _spawnv joins the arguments with spaces: quote the paths.
    const std::string program = std::string("\"") + RELIABILITY_FRESH_PROCESS_PATH + "\"";
    const std::string file = "\"" + expectedFile + "\"";
    const char* const args[] = {program.c_str(), slotText.c_str(), kText.c_str(), file.c_str(),
                                nullptr};
    intptr_t code = _spawnv(_P_WAIT, RELIABILITY_FRESH_PROCESS_PATH, args);
    if (code == -1) {
        // The process could not be started at all (Wine now and then fails to start one while
        // many run at once): once more, so that only the helper's own answer is judged.
        std::fprintf(stderr, "starting the helper failed (errno %d); trying once more\n", errno);
        code = _spawnv(_P_WAIT, RELIABILITY_FRESH_PROCESS_PATH, args);
    }
    return code < 0 ? -1 : static_cast<int>(code);
#else
    std::vector<char*> args = {
        const_cast<char*>(RELIABILITY_FRESH_PROCESS_PATH), const_cast<char*>(slotText.c_str()),
        const_cast<char*>(kText.c_str()), const_cast<char*>(expectedFile.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
#endif
}

class BasicSuiteFault : public ::testing::TestWithParam<int> {};

TEST_P(BasicSuiteFault, EveryCallFailsOnceInAFreshProcess) {
    std::string clean;
    {
        refhost::Host host;
        host.SetModel(DemoLikeModel());
        host.Install();
        std::vector<std::string> problems;
        Plugin().Initialize(host.BasicSuite());
        {
            boost::shared_ptr<RenderSystem> system = CreateSystem();
            clean = Observe(*system, host, &problems);
        }
        ASSERT_TRUE(WaitForHostRenders(host));
        Plugin().Terminate();
        ASSERT_TRUE(problems.empty());
    }
    const std::string expectedFile =
        ::testing::TempDir() + "reliability-clean-pass-" + std::to_string(GetParam()) + ".txt";
    std::ofstream(expectedFile) << clean;

    int reached = 0;
    for (int k = 1; k <= 16; ++k) {
        const int code = RunFreshProcess(GetParam(), k, expectedFile);
        if (code == 3)
            break;
        EXPECT_EQ(code, 0) << "failing call " << k << " (the helper's reason is above)";
        reached = k;
    }
    // The plug-in acquires each of its six suites once, and releases each once.
    EXPECT_EQ(reached, 6);
    std::remove(expectedFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(AcquireAndRelease, BasicSuiteFault, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& test) {
                             return test.param == 0 ? std::string("Acquire")
                                                    : std::string("Release");
                         });

}  // namespace
}  // namespace reliability
