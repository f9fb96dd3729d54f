// The registry's life cycle, driven by scripts of Initialize / Terminate / lookup steps against
// two recording basic suites; each script checks what every lookup returned and the exact
// acquire/release calls each host received.
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostSuites/CachedSuite.h"
#include "HostResults.h"
#include "RecordingBasicSuite.h"
#include "Kiln/SuiteRegistry.h"

namespace registrytest {
namespace {

// One array, so that suite A's name lies below suite B's: release order is address order.
const char kNames[] = "Test Suite A\0Test Suite B";
// kB adds sizeof, which counts the terminator: 12 characters plus 1 puts it 13 bytes in, on the
// first letter of the second name.
const char* const kA = kNames;
const char* const kB = kNames + sizeof("Test Suite A");

enum class Op { Initialize, Terminate, Get, Acquire };
// Host1 and Host2 mean that host's table for the step's pair. Sentinel means the lookup gave back
// the address of kSentinel, and Any leaves the result unchecked.
enum class Expect { Null, Host1, Host2, Sentinel, Any };

struct Step {
    Op op;
    int host;   // Initialize: 0 = null basic suite, 1 or 2
    int cache;  // Get: index into the script's caches
    Expect expect;
    const char* name;  // Acquire: the pair asked for directly
    int32_t version;
    int32_t status;  // Acquire: expected result
};

struct CachePair {
    const char* name;
    int32_t version;
};

struct Script {
    // No script passes a second host log, so each one also checks that host 2 receives no calls at
    // all.
    Script(const char* name, std::vector<CachePair> cachePairs, std::vector<Step> script,
           std::vector<std::string> firstHostLog, std::vector<std::string> secondHostLog = {})
        : title(name),
          caches(std::move(cachePairs)),
          steps(std::move(script)),
          host1Log(std::move(firstHostLog)),
          host2Log(std::move(secondHostLog)) {}
    /// Host 1 refuses the pair.
    Script Refusing(CachePair pair) const {
        // Works on a copy, so the call can be chained onto a temporary inside the constant
        // kScripts table.
        Script copy = *this;
        copy.refusedByHost1.push_back(pair);
        return copy;
    }
    /// Host 1 acquires `inner` through the registry while acquiring `outer`.
    Script Nesting(const char* outer, CachePair inner) const {
        Script copy = *this;
        copy.nestedOuter = outer;
        copy.nestedInner = inner;
        return copy;
    }

    const char* title;
    std::vector<CachePair> caches;
    std::vector<Step> steps;
    std::vector<std::string> host1Log;
    std::vector<std::string> host2Log;
    std::vector<CachePair> refusedByHost1;
    // Null means that no nested acquire is set up, and nestedInner is then not read.
    const char* nestedOuter = nullptr;
    CachePair nestedInner{nullptr, 0};
};

Step Init(int host) {
    // Fields that an operation does not use get neutral values; Expect::Any is one of them, as
    // only Get and Acquire steps run the check.
    return {Op::Initialize, host, 0, Expect::Any, nullptr, 0, 0};
}
Step Term() {
    return {Op::Terminate, 0, 0, Expect::Any, nullptr, 0, 0};
}
Step Get(int cache, Expect expect) {
    return {Op::Get, 0, cache, expect, nullptr, 0, 0};
}
// Asks the registry itself, without a cache in between, so a script can see the status and whether
// the output pointer was written.
Step Direct(const char* name, int32_t version, int32_t status, Expect expect) {
    return {Op::Acquire, 0, 0, expect, name, version, status};
}
std::string Plus(const char* name, int32_t version) {
    // Built with the same Entry function as the host offers for its log lines, so the scripts do
    // not depend on how an entry is spelled.
    return RecordingBasicSuite::Entry('+', name, version);
}
std::string Minus(const char* name, int32_t version) {
    return RecordingBasicSuite::Entry('-', name, version);
}

// Only its address matters. It is neither null nor a table of either host, so finding it in an
// output shows where the value came from.
const FakeTable kSentinel{"sentinel", 0, 0};

class SuiteRegistryScript : public ::testing::TestWithParam<Script> {};

TEST_P(SuiteRegistryScript, HostSeesExactlyTheExpectedCalls) {
    const Script& script = GetParam();
    RecordingBasicSuite host1(1);
    RecordingBasicSuite host2(2);
    // Refusals and nesting are set on host 1 before the first step, since a script may acquire in
    // any step after its Initialize.
    for (const CachePair& refused : script.refusedByHost1) {
        host1.Refuse(refused.name, refused.version);
    }
    if (script.nestedOuter != nullptr) {
        host1.AcquireFirst(script.nestedOuter, script.nestedInner.name, script.nestedInner.version);
    }
    // The caches are built before any Initialize step and outlive every Terminate step, so a
    // script can look through one cache in several states of the registry.
    std::vector<std::unique_ptr<CachedSuite<FakeTable>>> caches;
    for (const CachePair& wanted : script.caches) {
        caches.push_back(std::make_unique<CachedSuite<FakeTable>>(wanted.name, wanted.version));
    }

    auto check = [&](Expect expect, const void* got, const char* name, int32_t version,
                     size_t stepIndex) {
        // The trace adds the step's index to a failure, which would otherwise point only at this
        // shared lambda.
        SCOPED_TRACE("step " + std::to_string(stepIndex));
        switch (expect) {
            case Expect::Null:
                EXPECT_EQ(got, nullptr);
                break;
            case Expect::Host1:
                EXPECT_EQ(got, host1.TableFor(name, version));
                break;
            case Expect::Host2:
                EXPECT_EQ(got, host2.TableFor(name, version));
                break;
            case Expect::Sentinel:
                EXPECT_EQ(got, &kSentinel);
                break;
            case Expect::Any:
                break;
        }
    };

    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        switch (step.op) {
            case Op::Initialize:
                // Host 0 passes a null basic suite, which still counts as an Initialize: the
                // script that uses it needs two Terminates.
                Kiln::SuiteRegistry::Initialize(step.host == 0   ? nullptr
                                                : step.host == 1 ? host1.Basic()
                                                                 : host2.Basic());
                break;
            case Op::Terminate:
                Kiln::SuiteRegistry::Terminate();
                break;
            case Op::Get: {
                // The cache does not tell which pair it was made for, so the pair comes from the
                // script at the same index.
                const CachePair& wanted = script.caches[static_cast<size_t>(step.cache)];
                check(step.expect, caches[static_cast<size_t>(step.cache)]->Get(), wanted.name,
                      wanted.version, i);
                break;
            }
            case Op::Acquire: {
                // Preset to the sentinel so that an output left unwritten can be told from one set
                // to null.
                const void* suite = &kSentinel;
                EXPECT_EQ(Kiln::SuiteRegistry::Acquire(step.name, step.version, &suite),
                          step.status)
                    << "step " << i;
                check(step.expect, suite, step.name, step.version, i);
                break;
            }
        }
    }

    // The logs are compared whole, so an extra, missing or reordered call fails the script even if
    // every lookup returned the right table.
    EXPECT_EQ(host1.Log(), script.host1Log);
    EXPECT_EQ(host2.Log(), script.host2Log);
    // Every script ends terminated: the registry must be back to its loaded state.
    const void* suite = &kSentinel;
    // This holds only because each script has as many Terminate as Initialize steps; a new script
    // must balance them too.
    EXPECT_EQ(Kiln::SuiteRegistry::Acquire(kA, 1, &suite), kSuiteRegistryNotInitialized);
    EXPECT_EQ(suite, &kSentinel);
}

// A refused pair still shows one acquire and one release. In the first refusal script the direct
// call meets the refusal with the sentinel in its output, and both later caches get that sentinel
// from the entry; in the second the caches meet it themselves and get null. Key order is name
// address, then version: acquiring B2, A3, A1, B1 releases A1, A3, B1, B2. In the unmatched
// script, the leading Terminate offsets one of the two Initializes, so the single closing
// Terminate releases.
const Script kScripts[] = {
    Script("SecondInitializeKeepsTheFirstBasicSuite", {{kA, 1}, {kA, 1}},
           {Init(1), Init(2), Get(0, Expect::Host1), Term(), Get(1, Expect::Host1), Term()},
           {Plus(kA, 1), Minus(kA, 1)}),
    Script("NullBasicSuiteIsReplacedByTheNextInitialize", {{kA, 1}},
           {Init(0), Get(0, Expect::Null), Init(1), Get(0, Expect::Host1), Term(), Term()},
           {Plus(kA, 1), Minus(kA, 1)}),
    Script("ThreeCachesOfOneSuiteShareOneAcquisition", {{kA, 1}, {kA, 1}, {kA, 1}},
           {Init(1), Get(0, Expect::Host1), Get(1, Expect::Host1), Get(2, Expect::Host1), Term()},
           {Plus(kA, 1), Minus(kA, 1)}),
    Script("RefusedPairIsRecordedAnsweredFromItsEntryAndReleased", {{kA, 1}, {kA, 1}},
           {Init(1), Direct(kA, 1, -7, Expect::Sentinel), Get(0, Expect::Sentinel),
            Get(1, Expect::Sentinel), Term()},
           {Plus(kA, 1), Minus(kA, 1)})
        .Refusing({kA, 1}),
    Script("RefusedSuiteGivesANullAccessor", {{kA, 1}, {kA, 1}},
           {Init(1), Get(0, Expect::Null), Get(0, Expect::Null), Get(1, Expect::Null), Term()},
           {Plus(kA, 1), Minus(kA, 1)})
        .Refusing({kA, 1}),
    Script("ReleasesFollowKeyOrder", {{kB, 2}, {kA, 3}, {kA, 1}, {kB, 1}},
           {Init(1), Get(0, Expect::Host1), Get(1, Expect::Host1), Get(2, Expect::Host1),
            Get(3, Expect::Host1), Term()},
           {Plus(kB, 2), Plus(kA, 3), Plus(kA, 1), Plus(kB, 1), Minus(kA, 1), Minus(kA, 3),
            Minus(kB, 1), Minus(kB, 2)}),
    Script("NothingReachesTheHostAfterTheLastTerminate", {{kA, 1}, {kB, 1}},
           {Init(1), Get(0, Expect::Host1), Term(), Get(0, Expect::Any), Get(1, Expect::Null),
            Direct(kB, 1, kSuiteRegistryNotInitialized, Expect::Sentinel)},
           {Plus(kA, 1), Minus(kA, 1)}),
    Script("UnmatchedTerminateDefersTheRelease", {{kA, 1}},
           {Term(), Init(1), Get(0, Expect::Host1), Init(1), Term()}, {Plus(kA, 1), Minus(kA, 1)}),
    Script("HostMayAcquireAnotherSuiteFromInsideAnAcquire", {{kA, 1}, {kB, 1}},
           {Init(1), Get(0, Expect::Host1), Get(1, Expect::Host1), Term()},
           {Plus(kA, 1), Plus(kB, 1), Minus(kA, 1), Minus(kB, 1)})
        .Nesting(kA, {kB, 1}),
};

INSTANTIATE_TEST_SUITE_P(Scripts, SuiteRegistryScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& test) {
                             // The title becomes part of the test's name, so googletest needs it
                             // unique and made of letters, digits and underscores only.
                             return std::string(test.param.title);
                         });

}  // namespace
}  // namespace registrytest
