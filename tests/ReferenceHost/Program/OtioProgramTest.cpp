// kiln-host over OpenTimelineIO timelines, in-process: frames of the shared samples rendered
// through the real plug-in and compared with the host's own picture of the media and source
// frame that OpenTimelineIO puts at that time, and edits that rebuild only what they touched.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "OtioTestSupport.h"
#include "MF/MediaFramework.h"
#include "ReferenceHost/Otio/OtioImport.h"
#include "InProcessProgram.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Render/RenderPicture.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using otiotest::json;
using otiotest::kFrame;

class OtioProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("kiln-host-otio-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // kiln-host with `args` and the built plug-in.
    static Outcome Run(std::vector<std::string> args) { return RunInProcess(std::move(args)); }

    std::string Write(const std::string& name, const json& document) {
        const fs::path path = dir / name;
        std::ofstream(path) << document.dump();
        return path.string();
    }

    fs::path dir;
};

std::string Sample(const std::string& name) {
    return std::string(KILN_TEST_DATA_DIR) + "/otio/" + name;
}

// The media node an import names `name`.
SequenceModel::NodeIndex MediaNamed(const SequenceModel& model, const std::string& name) {
    for (SequenceModel::NodeIndex i = 0; i < model.Nodes().size(); ++i) {
        const SequenceModel::Node& node = model.NodeAt(i);
        const auto label = node.properties.find(kMediaNameProperty);
        if (node.typeName == "RenderableNodeMediaImpl" && label != node.properties.end() &&
            label->second == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no media named " << name;
    return 0;
}

struct Shown {
    const char* media;
    int64_t sourceFrame;
    uint32_t share;
};

// The host's picture of `layers` at `frame` (24 fps), as RGB.
RgbImage Expected(const SequenceModel& model, int64_t frame, const std::vector<Shown>& layers,
                  int32_t width = 1920, int32_t height = 1080) {
    PictureMix mix;
    for (const Shown& layer : layers) {
        const SequenceModel::NodeIndex media = MediaNamed(model, layer.media);
        mix.layers.push_back(
            {MediaPictureContent(model, media, layer.sourceFrame * kFrame, frame * kFrame, kFrame),
             media, layer.share});
    }
    const Picture picture = RenderPictureMix(mix, width, height, MF::FourCC("bgra"));
    RgbImage image = RgbImage::Black(width, height);
    for (size_t i = 0; i * 4 < picture.bytes.size(); ++i) {
        image.rgb[3 * i] = picture.bytes[4 * i + 2];
        image.rgb[3 * i + 1] = picture.bytes[4 * i + 1];
        image.rgb[3 * i + 2] = picture.bytes[4 * i];
    }
    return image;
}

TEST_F(OtioProgramTest, RenderedSampleFramesShowTheMediaAndSourceFrameOfTheirTime) {
    // Transition shares are the progress at the frame's centre, of 65536, rounded down; the
    // share a missing neighbour would have is transparency over black.
    const struct {
        const char* sample;
        int64_t frame;
        std::vector<Shown> shows;
    } cases[] = {
        // Matching clips: the plug-in asks for the media at the media time.
        {"simple_cut.otio", 1, {{"Media-001", 4, kFullShare}}},
        {"simple_cut.otio", 5, {{"Media-002", 4, kFullShare}}},
        {"simple_cut.otio", 14, {{"Media-004", 101, kFullShare}}},
        // Offline media, rendered by the host: the top layer covers the lower one.
        {"multitrack.otio", 600, {{"t-hawk (loop)-HD.mp4", 118, kFullShare}}},
        {"multitrack.otio", 1300, {{"KOLL-HD.mp4", 102, kFullShare}}},
        // t0 fades A in from transparency over [-10, 10); t1 dissolves A into B's head handle
        // over [40, 60); t3 fades C, on its tail handle, out over [140, 160).
        {"transition_test.otio", 5, {{"A", 5, 50790}}},
        {"transition_test.otio", 20, {{"A", 20, kFullShare}}},
        {"transition_test.otio", 45, {{"A", 45, 47514}, {"B", -5, 18022}}},
        {"transition_test.otio", 150, {{"C", 50, 31130}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " at " + std::to_string(c.frame));
        const fs::path out = dir / std::to_string(c.frame);
        // Small frames: the samples name no format of their own.
        const Outcome run = Run({"--sequence-format", "480x270@24", "render", Sample(c.sample),
                                 "--at", std::to_string(c.frame), "--out-dir", out.string()});
        ASSERT_EQ(run.code, 0) << run.err;
        char file[32];
        std::snprintf(file, sizeof file, "frame-%06d.png", static_cast<int>(c.frame));
        const RgbImage got = ReadPng((out / file).string());
        const RgbImage want =
            Expected(*ImportOtioFile(Sample(c.sample)), c.frame, c.shows, 480, 270);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        size_t differing = 0;
        for (size_t i = 0; i < got.rgb.size(); ++i)
            differing += got.rgb[i] != want.rgb[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
    }
}

json EditTrack(std::vector<json> clips) {
    return otiotest::Timeline(
        otiotest::Stack("tracks", json::array({otiotest::Track("V1", clips)})));
}
json Media(const std::string& name, double start, double duration) {
    return otiotest::Clip(name, start, duration, otiotest::External(name, 0, 1000));
}

TEST_F(OtioProgramTest, AnEditRebuildsOnlyTheSegmentsItTouched) {
    const json before = EditTrack({Media("a", 0, 24), Media("b", 0, 24), Media("c", 0, 24)});
    const std::string a = Write("a.otio", before);
    const struct {
        const char* what;
        json after;
        size_t segments, reused, built;
    } cases[] = {
        {"nothing", before, 3, 3, 0},
        {"the middle clip replaced",
         EditTrack({Media("a", 0, 24), Media("x", 0, 24), Media("c", 0, 24)}), 3, 2, 1},
        {"the last clip trimmed",
         EditTrack({Media("a", 0, 24), Media("b", 0, 24), Media("c", 0, 12)}), 3, 2, 1},
        {"everything moved later",
         EditTrack({otiotest::Gap(10), Media("a", 0, 24), Media("b", 0, 24), Media("c", 0, 24)}), 3,
         3, 0},
        {"a clip put on top of one",
         otiotest::Timeline(otiotest::Stack(
             "tracks",
             {otiotest::Track("V1", {Media("a", 0, 24), Media("b", 0, 24), Media("c", 0, 24)}),
              otiotest::Track("V2", {otiotest::Gap(48), Media("t", 0, 24)})})),
         3, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string b = Write("b.otio", c.after);
        const Outcome run = Run({"segments", a, "--then", b, "--json"});
        ASSERT_EQ(run.code, 0) << run.err;  // also: every node ID of both timelines released
        const nlohmann::json table = nlohmann::json::parse(run.out);
        size_t segments = 0;
        for (const auto& row : table["segments"])
            segments += row["segmentID"] != "00000000-0000-0000-0000-000000000000" ? 1 : 0;
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(table["edit"]["reused"], c.reused);
        EXPECT_EQ(table["edit"]["built"], c.built);
    }

    const Outcome text = Run({"segments", a, "--then", Write("b.otio", cases[1].after)});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\nthen "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("edit: 2 segment tree(s) reused, 1 built\n"), std::string::npos)
        << text.out;
}

TEST_F(OtioProgramTest, TreesKeptAcrossAnEditStillRenderTheFirstTimelinesMedia) {
    const std::string a =
        Write("a.otio", EditTrack({Media("a", 0, 24), Media("b", 0, 24), Media("c", 0, 24)}));
    const std::string b = Write("b.otio", EditTrack({otiotest::Gap(10), Media("a", 0, 24),
                                                     Media("x", 0, 24), Media("c", 100, 24)}));
    SessionOptions options;
    options.pluginPath = KILN_PLUGIN_PATH;
    options.sequencePath = a;
    HostSession session(options);
    const EditReport edit = session.Edit(b);
    EXPECT_EQ(edit.updateResult, 0);
    EXPECT_EQ(edit.reused, 1u);  // a, moved; c now starts elsewhere in its media
    EXPECT_EQ(edit.built, 2u);
    FrameRenderer renderer(session, RenderSettings());
    // a's tree, built from the first timeline, at its new place; then what the edit built.
    const struct {
        int64_t frame;
        const char* media;
        int64_t source;
    } frames[] = {{15, "a", 5}, {40, "x", 6}, {60, "c", 102}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frame);
        const FrameResult result = renderer.Render(f.frame * kFrame);
        ASSERT_FALSE(result.Failed()) << result.error;
        EXPECT_TRUE(result.image.rgb ==
                    Expected(session.Model(), f.frame, {{f.media, f.source, kFullShare}}).rgb);
    }
    EXPECT_TRUE(session.End().empty());
}

}  // namespace
}  // namespace refhost::program
