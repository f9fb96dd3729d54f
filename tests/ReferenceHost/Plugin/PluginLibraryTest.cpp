// Loading the plug-in: the entry points by their decorated names, and clear errors.
#include <string>

#include <gtest/gtest.h>

#include "ReferenceHost/Plugin/PluginLibrary.h"
#include "SegmentInfo.h"
#include "ReferenceHost/Testing/HostFixture.h"

namespace refhost {
namespace {

std::string LoadError(const std::string& path) {
    try {
        PluginLibrary library(path);
    } catch (const PluginLoadError& e) {
        return e.what();
    }
    return "loaded";
}

TEST(PluginLibrary, MissingFileIsNamed) {
    const std::string message = LoadError("/nonexistent/libKiln.so");
    EXPECT_NE(message.find("cannot load the plug-in \"/nonexistent/libKiln.so\""),
              std::string::npos)
        << message;
}

TEST(PluginLibrary, MissingEntryPointIsNamed) {
    const std::string message = LoadError(KILN_PARTIAL_PLUGIN_PATH);
    EXPECT_NE(
        message.find(std::string("has no entry point ") + PluginLibrary::kCreateRenderSystemSymbol),
        std::string::npos)
        << message;
    EXPECT_NE(message.find(KILN_PARTIAL_PLUGIN_PATH), std::string::npos) << message;
}

class PluginLibraryTest : public HostTest {};

TEST_F(PluginLibraryTest, FindsTheThreeEntryPointsOfThePlugin) {
    PluginLibrary plugin(KILN_PLUGIN_PATH);
    EXPECT_EQ(plugin.EntryPointNames(),
              (std::vector<std::string>{"_ZN4Kiln10InitializeEP12SPBasicSuite",
                                        "_ZN4Kiln18CreateRenderSystemEibPKcjRKN5boost10shared_"
                                        "ptrI12RenderSystemEE",
                                        "_ZN4Kiln9TerminateEv"}));
    // Started and stopped by a fresh host, the plug-in gives back whatever it took.
    host->SetModel(SequenceModel::Demo());
    plugin.Initialize(host->BasicSuite());
    {
        boost::shared_ptr<RenderSystem> system =
            plugin.CreateRenderSystem(1, false, "", 0, boost::shared_ptr<RenderSystem>());
        if (system)
            system->UpdateTimeline();
    }
    plugin.Terminate();
    std::string why;
    EXPECT_TRUE(host->SuitesBalanced(&why)) << why;
}

// The loader never unloads the plug-in (see PluginLibrary.h); loading it again in the same
// process gives the same library, which serves a second Initialize/Terminate round in full.
TEST_F(PluginLibraryTest, LoadingAgainInOneProcessServesASecondRound) {
    host->SetModel(SequenceModel::Demo());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PluginLibrary plugin(KILN_PLUGIN_PATH);
        plugin.Initialize(host->BasicSuite());
        {
            boost::shared_ptr<RenderSystem> system =
                plugin.CreateRenderSystem(1, false, "", 0, boost::shared_ptr<RenderSystem>());
            ASSERT_TRUE(system);
            EXPECT_EQ(system->UpdateTimeline(), 0);
            SegmentInfo info{};
            EXPECT_EQ(system->GetSegmentInfo(zubmediatypes::TickTime(0), info, false), 0);
        }
        plugin.Terminate();
        std::string why;
        EXPECT_TRUE(host->SuitesBalanced(&why)) << why;
    }
}

}  // namespace
}  // namespace refhost
