/*
 * Checks which trace categories are enabled at which level, how trace and assertion text reaches
 * the sink, and how threads are numbered. The setting and the sink belong to the whole process, so
 * the fixture installs a capturing sink before each of its tests and afterwards puts back the
 * default and empties the setting. The environment is prepared during static initialisation,
 * before the first query can read it. That makes order matter: the environment test has to come
 * before any test whose teardown clears what was read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zubcore/Assert.h"
#include "zubcore/Trace.h"

namespace {

// Sets (or, with null, removes) a variable of the C runtime's environment.
void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    // With _putenv_s an empty value removes the variable, which is how null is handled on Windows.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// The facility reads KILN_TRACE once, on first use; set it before any test runs.
const bool kEnvSet = [] {
    // One entry has a level and one has none, with a space after the comma; the first test relies
    // on all three details.
    SetEnvironment("KILN_TRACE", "Env.Category:5, Other");
    // Removes a value inherited from the shell, which could otherwise change the assertion test's
    // first answer.
    SetEnvironment("KILN_ASSERT_BREAK", nullptr);
    return true;
}();

// Captures what reaches the sink, and restores the default sink and an empty setting.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink holds a pointer to this fixture, so it must be replaced before the fixture is
        // destroyed; TearDown does that. The lock is needed because one test traces from several
        // threads at once.
        zubcore::SetTraceSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    void TearDown() override {
        zubcore::SetTraceSink({});
        zubcore::SetTraceFromText("");
    }
    // Returns a copy made under the lock, so callers can examine it without holding the mutex.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(TraceTest, EnvironmentSettingIsReadOnFirstUse) {
    // Runs first in this file: nothing has changed the setting yet.
    EXPECT_TRUE(zubcore::TraceEnabled("Env.Category", 5, false));
    // A level admits itself and everything below it: 5 passes and 6 does not.
    EXPECT_FALSE(zubcore::TraceEnabled("Env.Category", 6, false));
    EXPECT_TRUE(zubcore::TraceEnabled("Other", zubcore::kTraceLevelAll, false));
    // An entry for "Env.Category" says nothing about its parent "Env".
    EXPECT_FALSE(zubcore::TraceEnabled("Env", 1, false));
}

TEST_F(TraceTest, EnablingMovesTheChangeCountAndAnswers) {
    // The tests ask only whether the count differs, not by how much, so they do not fix the size
    // of a step.
    const uint32_t before = zubcore::TraceChangeCount();
    EXPECT_FALSE(zubcore::TraceEnabled("Timeline.AddSegments", 10, true));
    zubcore::EnableTrace("Timeline.AddSegments", 10);
    const uint32_t afterEnable = zubcore::TraceChangeCount();
    EXPECT_NE(afterEnable, before);
    EXPECT_TRUE(zubcore::TraceEnabled("Timeline.AddSegments", 10, true));
    EXPECT_FALSE(zubcore::TraceEnabled("Timeline.AddSegments", 11, true));
    EXPECT_FALSE(
        zubcore::TraceEnabled("Timeline", 10, true));     // a child does not enable its parent
    EXPECT_EQ(zubcore::TraceChangeCount(), afterEnable);  // queries change nothing

    zubcore::DisableTrace("Timeline.AddSegments");
    EXPECT_NE(zubcore::TraceChangeCount(), afterEnable);
    EXPECT_FALSE(zubcore::TraceEnabled("Timeline.AddSegments", 10, true));
}

// The last argument of TraceEnabled decides whether a parent's entry may answer. "Timeline:20"
// covers "Timeline.AddSegments" only when it is true, whereas the wildcard answers even when it is
// false.
TEST_F(TraceTest, ParentsAndWildcard) {
    zubcore::SetTraceFromText("Timeline:20");
    EXPECT_TRUE(zubcore::TraceEnabled("Timeline.AddSegments", 10, true));
    EXPECT_FALSE(zubcore::TraceEnabled("Timeline.AddSegments", 10, false));
    EXPECT_FALSE(zubcore::TraceEnabled("TimelineX", 10, true));  // a prefix is not a parent
    zubcore::SetTraceFromText("*:3");
    EXPECT_TRUE(zubcore::TraceEnabled("Anything", 3, false));
    EXPECT_FALSE(zubcore::TraceEnabled("Anything", 4, false));
    // A null category is refused although the wildcard is still in force and the level is 0.
    EXPECT_FALSE(zubcore::TraceEnabled(nullptr, 0, true));
}

TEST_F(TraceTest, SettingTextReplacesTheSet) {
    zubcore::EnableTrace("Old");
    // Spaces around names and levels are dropped, the empty entry between the commas is skipped,
    // and a level that is not a number counts as no level, which enables everything.
    zubcore::SetTraceFromText(" A : 7 ,B,,C:junk");
    EXPECT_FALSE(zubcore::TraceEnabled("Old", 1, false));
    EXPECT_TRUE(zubcore::TraceEnabled("A", 7, false));
    EXPECT_FALSE(zubcore::TraceEnabled("A", 8, false));
    EXPECT_TRUE(zubcore::TraceEnabled("B", zubcore::kTraceLevelAll, false));
    EXPECT_TRUE(zubcore::TraceEnabled("C", zubcore::kTraceLevelAll, false));
    zubcore::SetTraceFromText("");
    EXPECT_FALSE(zubcore::TraceEnabled("A", 1, false));
}

// No line end is added or removed, and an empty text still makes one call to the sink.
TEST_F(TraceTest, TraceWritesTextVerbatimToTheSink) {
    zubcore::Trace("first line\n");
    zubcore::Trace("no line end");
    zubcore::Trace("");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first line\n", "no line end", ""}));
}

TEST_F(TraceTest, TextsFromManyThreadsArriveWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            const std::string text = "thread " + std::to_string(t) + "\n";
            for (int i = 0; i < 200; ++i)
                zubcore::Trace(text.c_str());
        });
    }
    // All threads must finish before the lines are read, or the count of 8 * 200 = 1600 could fall
    // short.
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1600u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
}

TEST_F(TraceTest, AssertionReportsOneLineAndDoesNotBreak) {
    // The count runs for the whole process, so only its increase is checked.
    const uint64_t before = zubcore::AssertReportCount();
    bool dontShowAgain = false;
    EXPECT_FALSE(zubcore::BreakAfterAssertDialog("false", "Unable to produce input frame: 12",
                                                 "Node::PrepareEffect", "Src/Node", 242,
                                                 dontShowAgain));
    EXPECT_FALSE(dontShowAgain);
    EXPECT_EQ(zubcore::AssertReportCount(), before + 1);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(
        Lines()[0],
        "ASSERT Src/Node:242 Node::PrepareEffect: Unable to produce input frame: 12 [false]\n");

    // The variable is changed after an assertion has already been reported, so these checks need
    // it to be read on every call, not kept from the first.
    SetEnvironment("KILN_ASSERT_BREAK", "1");
    EXPECT_TRUE(
        zubcore::BreakAfterAssertDialog(nullptr, nullptr, nullptr, nullptr, 0, dontShowAgain));
    SetEnvironment("KILN_ASSERT_BREAK", "0");
    EXPECT_FALSE(zubcore::BreakAfterAssertDialog("c", "m", "f", "x", 1, dontShowAgain));
    SetEnvironment("KILN_ASSERT_BREAK", nullptr);
    // Null texts are printed as empty ones, leaving only the fixed punctuation and the line number
    // 0.
    EXPECT_EQ(Lines()[1], "ASSERT :0 :  []\n");
}

TEST(TraceThreadTest, ThreadIDsAreSmallStableAndDistinct) {
    const uint64_t mine = zubcore::GetCurrentThreadID();
    EXPECT_EQ(zubcore::GetCurrentThreadID(), mine);
    EXPECT_GE(mine, 1u);
    uint64_t other = 0;
    // Joining before the comparison guarantees that the other thread's write to the variable is
    // complete and visible.
    std::thread([&] { other = zubcore::GetCurrentThreadID(); }).join();
    EXPECT_NE(other, mine);
    // The bound expects small numbers and would reject typical large system thread handles.
    EXPECT_LT(other, 1000u);
}

}  // namespace
