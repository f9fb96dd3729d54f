// What the host's pictures show for imported timelines: the media and source frame that
// OpenTimelineIO puts at a time (time warps, freeze frames, handles, nesting), and transitions
// as a blend whose shares follow the transition's progress, transparency letting lower layers
// through.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "OtioTestSupport.h"
#include "ReferenceHost/Render/RenderPicture.h"

namespace {

using namespace otiotest;
// Lists of one element are spelled json::array: a braced single json is a copy to some
// compilers.
using refhost::kFullShare;
using refhost::PictureMix;

// The render of the top timeline's segment covering `frame`, its root sent the time the
// plug-in sends a root: the content time through the root's own time transform. Layers read
// "media@source frame", with the share when it is not the whole frame.
std::string Shows(const SequenceModel& model, int64_t frame) {
    const int64_t time = frame * kFrame;
    for (const SequenceModel::Segment& s : model.Timelines().at(0).segments) {
        if (time < s.start || time >= s.end)
            continue;
        const int64_t content = time - s.start + s.offset;
        const PictureMix mix = refhost::NodePictureMix(
            model, s.root, time, model.NodeAt(s.root).timeTransform.Apply(content), kFrame);
        std::string out;
        for (const refhost::PictureLayer& layer : mix.layers) {
            out += (out.empty() ? "" : " + ") + layer.content.title + "@" +
                   layer.content.source.substr(4);
            if (layer.share != kFullShare)
                out += " " + std::to_string(layer.share);
        }
        return out;
    }
    return "no segment";
}

TEST(OtioPictures, EachFrameShowsTheMediaAndSourceFrameOfItsTime) {
    const json track = Track(
        "V",
        {Clip("plain", 10, 24, External("P", 0, 100)),
         With(Clip("fast", 100, 24, External("W", 0, 1000)), "effects", json::array({TimeWarp(2)})),
         With(Clip("frozen", 50, 12, External("Z", 0, 100)), "effects", json::array({Freeze()})),
         With(Clip("slow", 100, 48, External("S", 0, 1000)), "effects",
              json::array({TimeWarp(0.5)})),
         Clip("X", 10, 40, External("X", 0, 100)), Transition("T", 6, 4),
         Clip("Y", 1020, 30, External("Y", 1000, 200))});
    const auto model = Import(Timeline(Stack("tracks", json::array({track}))));
    // The dissolve of X into Y lies over [142, 152); Y's share is its progress at the frame's
    // centre, (frame + 1/2 - 142) / 10 of 65536, rounded down.
    const struct {
        int64_t frame;
        const char* shows;
    } cases[] = {
        {5, "P@15"},
        {27, "W@106"},  // twice as fast: 100 + 2 * 3
        {48, "Z@50"},
        {59, "Z@50"},  // held on the trimmed start
        {62, "S@101"},
        {63, "S@101"},  // half speed: 100 + 2/2, 100 + 3/2 rounded down
        {141, "X@43"},
        {142, "X@44 62260 + Y@1014 3276"},   // Y's head handle
        {147, "X@49 29492 + Y@1019 36044"},  // X's last own frame
        {151, "X@53 3277 + Y@1023 62259"},   // X's tail handle
        {152, "Y@1024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shows(*model, c.frame), c.shows) << "frame " << c.frame;
}

TEST(OtioPictures, TransparencyShowsLowerLayersAndNestedSequencesShowTheirOwnMedia) {
    const json nested = With(
        With(Stack("N", json::array(
                            {Track("N1", {Gap(4), Clip("m", 500, 40, External("M", 0, 1000))})})),
             "source_range", Range(0, 10)),
        "effects", json::array({TimeWarp(2)}));
    const auto model = Import(Timeline(
        Stack("tracks", {Track("V1", json::array({Clip("bg", 0, 40, External("BG", 0, 100))})),
                         Track("V2", {Clip("A", 0, 20, External("A", 0, 100)),
                                      Transition("fade", 5, 0), Gap(10), nested})})));
    const struct {
        int64_t frame;
        const char* shows;
    } cases[] = {
        {14, "A@14"},
        // A fades out over [15, 20): the background shows through by the fade's progress.
        {15, "BG@15 6553 + A@15 58983"},
        {19, "BG@19 58982 + A@19 6554"},
        {20, "BG@20"},
        // N plays twice as fast from 30 and shows from its own time 4 on: parent frame 32.
        {31, "BG@31"},
        {32, "M@500"},
        {35, "M@506"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shows(*model, c.frame), c.shows) << "frame " << c.frame;

    // The nested media's picture has its own colour, not the composition's.
    const SequenceModel::Segment& last = model->Timelines()[0].segments.back();
    const refhost::PictureContent shown = refhost::NodePictureContent(
        *model, last.root, 35 * kFrame, 35 * kFrame - last.start, kFrame);
    const auto colour = [](const refhost::PictureContent& p) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", p.red, p.green, p.blue);
        return std::string(text);
    };
    const auto media = [&](const char* name) {
        for (const SequenceModel::Node& node : model->Nodes()) {
            if (node.typeName == "RenderableNodeMediaImpl" && node.name == name)
                return node;
        }
        ADD_FAILURE() << "no media " << name;
        return SequenceModel::Node();
    };
    EXPECT_EQ(shown.title, "M");
    EXPECT_EQ(colour(shown), Property(media("M"), "Host::Colour"));
    EXPECT_NE(colour(shown), Property(media("N"), "Host::Colour"));
}

}  // namespace
