// Real media through the plug-in: cut lists over numbered test movies of every codec the host
// reads, rendered frame by frame with decoded pictures and with --synthetic. The synthetic
// render names the source frame each picture must show (its "SRC" label, as the host's own
// picture walk predicts it, checked byte for byte); the decoded render must carry exactly that
// frame's number, blends the right frames by the right shares, colour bars come back within
// one code value, missing files are offline (synthetic, one warning), and damaged ones fail
// the frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "InProcessProgram.h"
#include "MF/MediaFramework.h"
#include "OtioTestSupport.h"
#include "ReferenceHost/Media/MediaLibrary.h"
#include "ReferenceHost/Media/TestMedia.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/SequenceSource.h"
#include "ReferenceHost/Render/MediaPictureSource.h"
#include "ReferenceHost/Render/RenderPicture.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using otiotest::kFrame;
namespace md = refhost::media;

// Sequence documents and OTIO cut lists are written next to generated test media and rendered
// through the plug-in. CheckAgainstSynthetic carries two of the tests: RenderAll renders the
// sequence once synthetic and once decoded, HostPicture computes what each frame should show, and
// an ExpectedNumber function turns the label's frame into the number in the file. Blends have no
// single number, so they are rebuilt from separately decoded frames. The colour and offline tests
// check their frames directly. The media folder is shared by the suite, so the files a test adds
// need names of their own.
constexpr int32_t kWidth = 480;  // the media are 320x180: every picture is scaled
// 480x270 is 1.5 times the media's size in both directions, so the shape is kept and the picture
// fills the frame.
constexpr int32_t kHeight = 270;

// The test media, made once for the whole suite.
class MediaProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A name of its own, so that two runs on one machine never share the media.
        dir = new fs::path(fs::temp_directory_path() /
                           ("kiln-media-program-test-" + std::to_string(std::random_device()())));
        fs::remove_all(*dir);
        fs::create_directories(*dir);
        md::TestMovieOptions h264;
        h264.frameCount = 96;  // long GOP (12) with 2 B-frames
        Write("h264.mp4", h264);
        for (const auto& [file, codec] :
             std::map<std::string, md::TestCodec>{{"prores.mov", md::TestCodec::ProRes},
                                                  {"dnxhr.mov", md::TestCodec::DNxHR},
                                                  {"ffv1.mkv", md::TestCodec::FFV1},
                                                  {"mjpeg.avi", md::TestCodec::MJPEG}}) {
            // A new options object for each file, so that nothing but the codec and the frame
            // count departs from the defaults.
            md::TestMovieOptions movie;
            movie.codec = codec;
            movie.frameCount = 72;
            Write(file, movie);
        }
        vfr = new md::TestMovieOptions();
        vfr->variableFrameRate = true;
        vfr->frameCount = 60;
        Write("vfr.mp4", *vfr);
        editList = new md::TestMovieOptions();
        // These frames are in the file but hidden from playback, so the first visible frame
        // carries number 4.
        editList->hiddenLeadingFrames = 4;
        editList->frameCount = 48;
        Write("editlist.mp4", *editList);
        // The prefix, padding, suffix, first number 1001 and count of 40 must agree with Images()
        // and with the sequence document of the variable-rate test.
        ASSERT_TRUE(
            md::WriteTestImageSequence((*dir / "seq").string(), "img.", 4, ".png", 1001, 40).ok);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir);
        delete dir;
        delete vfr;
        delete editList;
    }
    // A failed ASSERT leaves only this function: the caller goes on, with the failure recorded
    // under the file's name.
    static void Write(const std::string& file, const md::TestMovieOptions& movie) {
        const md::WriteResult written = md::WriteTestMovie((*dir / file).string(), movie);
        ASSERT_TRUE(written.ok) << file << ": " << written.error;
    }
    static std::string Path(const std::string& name) { return (*dir / name).string(); }
    // Documents go into the media folder, so a relative URL such as "h264.mp4" finds its file
    // beside the document. The temporary stream is closed before the path is returned.
    static std::string WriteText(const std::string& name, const json& document) {
        std::ofstream(*dir / name) << document.dump(1);
        return Path(name);
    }

    static fs::path* dir;
    static md::TestMovieOptions* vfr;
    static md::TestMovieOptions* editList;
};
fs::path* MediaProgramTest::dir = nullptr;
md::TestMovieOptions* MediaProgramTest::vfr = nullptr;
md::TestMovieOptions* MediaProgramTest::editList = nullptr;

// What the host's own walk says frame `frame` shows: the segment root's picture at the time the
// plug-in sends (its local time through its own time transform).
PictureMix HostPicture(const SequenceModel& model, int64_t frame) {
    // Only the first timeline is searched. Segments are half-open, so a frame on a cut belongs to
    // the later segment.
    for (const SequenceModel::Segment& s : model.Timelines().front().segments) {
        if (frame * kFrame >= s.start && frame * kFrame < s.end) {
            // Time since the segment's start, plus the segment's own offset: frame 15 in a segment
            // that starts at frame 12 with no offset gives 3 * kFrame. The root's time transform
            // is applied to this, not to the timeline's time.
            const int64_t local = frame * kFrame - s.start + s.offset;
            return NodePictureMix(model, s.root, frame * kFrame,
                                  model.NodeAt(s.root).timeTransform.Apply(local), kFrame);
        }
    }
    // A frame in a gap has a mix without layers.
    return PictureMix();
}

// Every frame of a sequence rendered in one session.
struct Rendered {
    std::vector<RgbImage> images;
    std::vector<MediaNotice> notices;
};

Rendered RenderAll(const std::string& sequence, int64_t frames, bool synthetic) {
    // The two renders differ in `syntheticMedia` alone, so a difference between their pictures
    // comes from the media.
    SessionOptions options;
    options.pluginPath = KILN_PLUGIN_PATH;
    options.sequencePath = sequence;
    options.syntheticMedia = synthetic;
    Rendered out;
    HostSession session(options);
    // Makes sure the session is in the mode asked for; otherwise the synthetic render could end up
    // compared with itself.
    EXPECT_EQ(session.DecodesMedia(), !synthetic);
    FrameRenderer renderer(session, RenderSettings());
    for (int64_t f = 0; f < frames; ++f) {
        const FrameResult result = renderer.Render(f * kFrame);
        EXPECT_FALSE(result.Failed()) << "frame " << f << ": " << result.error;
        // The image is kept even when the frame failed, so that index f in `images` stays frame f
        // for the callers.
        out.images.push_back(result.image);
    }
    // The notices are taken while the session is still open, before End() closes it.
    out.notices = session.MediaNotices();
    EXPECT_TRUE(session.End().empty());
    return out;
}

RgbImage ToRgb(const Picture& picture) {
    RgbImage image = RgbImage::Black(picture.width, picture.height);
    // Pixel i moves from bytes 4i to 4i + 3, in B, G, R, A order, to R, G, B at 3i. The rows are
    // taken as tightly packed, and alpha is dropped.
    for (size_t i = 0; i * 4 < picture.bytes.size(); ++i) {
        image.rgb[3 * i] = picture.bytes[4 * i + 2];
        image.rgb[3 * i + 1] = picture.bytes[4 * i + 1];
        image.rgb[3 * i + 2] = picture.bytes[4 * i];
    }
    return image;
}

int NumberIn(const RgbImage& image) {
    // The reverse of ToRgb: the number reader takes four-byte pixels, so the picture is expanded
    // again with alpha at 255 and a row length of width * 4.
    std::vector<uint8_t> bgra(static_cast<size_t>(image.width) * image.height * 4, 255);
    for (size_t i = 0; i * 3 < image.rgb.size(); ++i) {
        bgra[4 * i] = image.rgb[3 * i + 2];
        bgra[4 * i + 1] = image.rgb[3 * i + 1];
        bgra[4 * i + 2] = image.rgb[3 * i];
    }
    return md::DecodeFrameNumber(bgra.data(), image.width, image.height, image.width * 4);
}

// The "SRC <frame>" of a synthetic picture.
int64_t SourceFrame(const PictureContent& content) {
    // rfind with position 0 is a prefix test: it matches "SRC " at the very start only. The number
    // is then read from the fifth character on.
    EXPECT_EQ(content.source.rfind("SRC ", 0), 0u) << content.source;
    return std::strtoll(content.source.c_str() + 4, nullptr, 10);
}

// The number the file of media node `node` must show where its synthetic label says `src`.
using ExpectedNumber =
    std::function<int64_t(const SequenceModel::Node& node, int64_t src, int64_t mediaTime)>;

// The label's frame, less the frames of "Host::MediaStart" (the file's first frame there).
int64_t LabelFromStart(const SequenceModel::Node& node, int64_t src, int64_t) {
    // With a start of 100 * kFrame, label 105 becomes file frame 5. Without the property the file
    // starts at label 0 and the number stays as it is.
    const auto start = node.properties.find(kMediaStartProperty);
    return src - (start == node.properties.end() ? 0 : std::stoll(start->second) / kFrame);
}

// Renders `sequence` both ways and checks every frame (see the file's comment); counts what it
// checked.
struct Checked {
    // Frames that showed one whole media picture and had their number compared. A failed
    // comparison still counts, for the frame was looked at.
    int single = 0;
    // Frames compared as a weighted sum. Callers check the two counts against the sequence's
    // length, so a frame that was skipped can't go unnoticed.
    int blended = 0;
};
Checked CheckAgainstSynthetic(const std::string& sequence, int64_t frames,
                              const ExpectedNumber& expected) {
    // Both renders are finished before any comparison, each in a session of its own.
    const Rendered synthetic = RenderAll(sequence, frames, true);
    const Rendered decoded = RenderAll(sequence, frames, false);
    // The message is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(decoded.notices.empty()) << decoded.notices.front().text;
    // The shared pointer has to outlive `model`, which only refers into it.
    const std::shared_ptr<const SequenceModel> loaded = LoadSequence(sequence);
    const SequenceModel& model = *loaded;
    // A decoder apart from the plug-in's sessions, used to rebuild blends. It lives across the
    // frames, so the library is not built anew for each of them.
    md::MediaLibrary library;
    Checked checked;
    for (int64_t f = 0; f < frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const PictureMix mix = HostPicture(model, f);
        // The walk's picture is exactly what the synthetic render shows, labels included.
        EXPECT_TRUE(ToRgb(RenderPictureMix(mix, kWidth, kHeight, MF::FourCC("bgra"))).rgb ==
                    synthetic.images[static_cast<size_t>(f)].rgb);
        const RgbImage& got = decoded.images[static_cast<size_t>(f)];
        // A single layer at full share has a readable number. All other mixes take the path below,
        // including one without layers: its sums stay zero, so black is expected and the frame
        // counts as blended.
        if (mix.layers.size() == 1 && mix.layers[0].share == kFullShare) {
            const PictureLayer& layer = mix.layers[0];
            // A picture that isn't media has no file to compare with. The frame is left out of the
            // counts as well.
            if (!layer.media) {
                ADD_FAILURE() << "not a media picture: " << layer.content.title;
                continue;
            }
            const SequenceModel::Node& node = model.NodeAt(layer.node);
            // The label comes from the host's walk and the number from the decoded pixels, so
            // agreement shows that the plug-in asked for the right time and that the right frame
            // was decoded.
            EXPECT_EQ(NumberIn(got), expected(node, SourceFrame(layer.content), layer.mediaTime))
                << node.properties.at(kMediaUrlProperty) << " " << layer.content.source;
            ++checked.single;
            continue;
        }
        // A blend: each side's file frame at the label's frame, added up by the walk's shares.
        std::vector<uint32_t> sums(static_cast<size_t>(kWidth) * kHeight * 3, 0);
        bool drawn = true;
        for (const PictureLayer& layer : mix.layers) {
            const SequenceModel::Node& node = model.NodeAt(layer.node);
            const std::string file =
                (fs::path(sequence).parent_path() / node.properties.at(kMediaUrlProperty)).string();
            std::vector<uint8_t> bgrx(static_cast<size_t>(kWidth) * kHeight * 4);
            // The frame number is turned into a time by kFrame, which holds for movies with one
            // frame per kFrame. The picture is decoded at the output size, so it is scaled just as
            // the layer is.
            const md::FrameResult frame =
                library.Render(md::MediaSourceRef::Movie(file),
                               expected(node, SourceFrame(layer.content), layer.mediaTime) * kFrame,
                               {kWidth, kHeight, MF::FourCC("bgrx")}, bgrx.data(), kWidth * 4);
            EXPECT_TRUE(frame.ok) << frame.error;
            // One failed side makes the sum meaningless, so the comparison is skipped and the
            // frame isn't counted. The other sides are still decoded, to report their errors too.
            drawn = drawn && frame.ok && layer.media;
            // The sums are in R, G, B order and the decoded bytes in B, G, R, x, hence the index 2
            // - c.
            for (size_t i = 0; i < sums.size() / 3; ++i) {
                for (size_t c = 0; c < 3; ++c)
                    sums[3 * i + c] += layer.share * bgrx[4 * i + 2 - c];
            }
        }
        if (!drawn)
            continue;
        int worst = 0;
        for (size_t i = 0; i < sums.size(); ++i) {
            // Adding 32768, half of 65536, rounds to nearest. Two layers of share 32768 with
            // values 100 and 201 sum to 9863168, and the result is 151, for an exact 150.5.
            const int want = static_cast<int>(std::min<uint32_t>(255, (sums[i] + 32768) >> 16));
            worst = std::max(worst, std::abs(want - static_cast<int>(got.rgb[i])));
        }
        // One code value is left for rounding, since the plug-in may round at another step than
        // this sum does.
        EXPECT_LE(worst, 1);
        ++checked.blended;
    }
    return checked;
}

json Movie(const std::string& file, double start, double duration) {
    // The available range is 96 frames whatever the file. The movies other than h264.mp4 have only
    // 72, so a cut list has to keep their source frames below that.
    return otiotest::Clip(file, start, duration,
                          {{"OTIO_SCHEMA", "ExternalReference.1"},
                           {"target_url", file},
                           {"available_range", otiotest::Range(0, 96)}});
}
json Images(double start, double duration) {
    // The reference is made of parts, not of one URL: base, prefix, a number padded to 4 digits
    // and suffix give seq/img.1001.png for the first image.
    return otiotest::Clip("images", start, duration,
                          {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                           {"target_url_base", "seq/"},
                           {"name_prefix", "img."},
                           {"name_suffix", ".png"},
                           {"start_frame", 1001},
                           {"frame_step", 1},
                           {"rate", 24},
                           {"frame_zero_padding", 4},
                           {"missing_frame_policy", "error"},
                           {"available_range", otiotest::Range(0, 40)}});
}
json Warped(json clip, json effect) {
    // The clip is taken by value and its effects are replaced, not extended, so a clip carries one
    // warp at a time.
    clip["effects"] = json::array({std::move(effect)});
    return clip;
}

TEST_F(MediaProgramTest, AnOtioCutListShowsTheSourceFrameOfEveryFrame) {
    using namespace otiotest;
    // Cuts inside GOPs, in reverse source order, time warps (fast, slow, backwards), a
    // freeze, a dissolve between two codecs, a nested stack, a reference whose range starts at
    // 100 (the file's frame 0) and a PNG image sequence; relative URLs.
    json started = Movie("h264.mp4", 105, 4);
    // Source frame 105 in a range that starts at 100 is the file's frame 5. This is the case where
    // LabelFromStart has something to subtract.
    started["media_references"]["DEFAULT_MEDIA"]["available_range"] = otiotest::Range(100, 96);
    // The items last 6 + 6 + 4 + 4 + 4 + 6 + 6 + 6 + 4 + 10 + 10 + 8 = 74 frames, the count
    // rendered below. The transition adds no length: it takes 3 frames on each side of its cut. A
    // new item has to change the count too.
    const json timeline = Timeline(Stack(
        "tracks",
        {Track("V1", {Movie("h264.mp4", 31, 6), Movie("h264.mp4", 7, 6), Movie("h264.mp4", 2, 4),
                      started, Images(3, 4), Warped(Movie("dnxhr.mov", 4, 6), TimeWarp(2.0)),
                      Warped(Movie("h264.mp4", 15, 6), TimeWarp(0.5)),
                      Warped(Movie("mjpeg.avi", 20, 6), TimeWarp(-1.0)),
                      Warped(Movie("ffv1.mkv", 12, 4), Freeze()), Movie("prores.mov", 10, 10),
                      otiotest::Transition("dissolve", 3, 3), Movie("dnxhr.mov", 30, 10),
                      Stack("nested", {Track("inner", {Movie("h264.mp4", 50, 4),
                                                       Movie("mjpeg.avi", 9, 4)})})})}));
    // The metadata sets the output size to the one CheckAgainstSynthetic compares at; another size
    // would break its buffers' match with the rendered images.
    const std::string otio = WriteText(
        "cuts.otio", With(timeline, "metadata",
                          {{"kiln", {{"width", kWidth}, {"height", kHeight}, {"rate", 24}}}}));
    const Checked checked = CheckAgainstSynthetic(otio, 74, LabelFromStart);
    // Every frame went through one of the two comparisons; none was passed over.
    EXPECT_EQ(checked.single + checked.blended, 74);
    // The dissolve spans 6 frames. The bound is 5, since a frame of it with one layer at full
    // share is counted as single.
    EXPECT_GE(checked.blended, 5);
}

TEST_F(MediaProgramTest, VariableRatesEditListsImageSequencesAndMediaStartsShowTheirFrame) {
    // Sequence documents carry the media properties the importer will set.
    const auto clip = [](json media, const std::string& offset) {
        // `media` is a copy, so the type and the frame duration added here don't reach the
        // caller's object.
        media["type"] = "Media";
        media["properties"]["MediaNode::StreamFrameRate"] = kFrame;
        return json{{"type", "Clip"},
                    {"timeTransform", {{"offset", offset}}},
                    {"inputs", json::array({media})}};
    };
    json vfrMedia = {{"name", "vfr"}, {"properties", {{"Host::MediaURL", "vfr.mp4"}}}};
    json editListMedia = {{"name", "editList"},
                          {"properties", {{"Host::MediaURL", "file://" + Path("editlist.mp4")}}}};
    // These values describe the images written by SetUpTestSuite: 40 files from img.1001.png on,
    // one kFrame each.
    json sequenceMedia = {{"name", "sequence"},
                          {"properties",
                           {{"Host::MediaURL", "seq/img.1001.png"},
                            {"Host::ImageSequenceFolder", "seq"},
                            {"Host::ImageSequencePrefix", "img."},
                            {"Host::ImageSequenceSuffix", ".png"},
                            {"Host::ImageSequenceStartFrame", 1001},
                            {"Host::ImageSequencePadding", 4},
                            {"Host::ImageSequenceFrameDuration", kFrame}}}};
    // The file's first frame sits at media frame 10, so the clip's offset of 25 frames lands
    // inside the file: label 25 is file frame 15.
    json startedMedia = {
        {"name", "started"},
        {"properties", {{"Host::MediaURL", "h264.mp4"}, {"Host::MediaStart", 10 * kFrame}}}};
    const auto segment = [&](const char* start, const char* end, json root) {
        return json{{"start", start}, {"end", end}, {"root", std::move(root)}};
    };
    json timeline = {{"id", 1}, {"frame", {0, 0, kWidth, kHeight}}};
    // Segments of 12, 8, 10 and 8 frames without a gap, 38 in all. Each offset is above zero, so a
    // time transform that is dropped shows up as a wrong number.
    timeline["segments"] = json::array({segment("0f", "12f", clip(vfrMedia, "3f")),
                                        segment("12f", "20f", clip(editListMedia, "5f")),
                                        segment("20f", "30f", clip(sequenceMedia, "7f")),
                                        segment("30f", "38f", clip(startedMedia, "25f"))});
    json document = {{"format", "kiln-sequence"}, {"version", 1}, {"frameRate", "24"}};
    document["timelines"] = json::array({timeline});
    const std::string path = WriteText("media.json", document);
    // The start times are computed from the same options the movie was written with, so they
    // describe the file's real frame intervals.
    const std::vector<int64_t> vfrStarts = md::TestMovieFrameStarts(*vfr);
    const Checked checked = CheckAgainstSynthetic(
        path, 38, [&](const SequenceModel::Node& node, int64_t src, int64_t mediaTime) -> int64_t {
            // upper_bound finds the first frame that starts after the media time, and the one
            // before it is showing. With starts 0, 10 and 30, times 10 and 29 both give frame 1.
            // The label can't be used here, for it counts frames of equal length.
            if (node.name == "vfr") {  // the frame whose interval holds the media time
                return std::upper_bound(vfrStarts.begin(), vfrStarts.end(), mediaTime) -
                       vfrStarts.begin() - 1;
            }
            // Playback starts after the hidden frames, while the burnt-in numbers count from the
            // start of the file: label 5 must show 9.
            if (node.name == "editList")
                return src + editList->hiddenLeadingFrames;
            if (node.name == "started")
                return src - 10;
            return src;
        });
    // No gaps and no dissolves, so each frame must have been checked by its number.
    EXPECT_EQ(checked.single, 38);
}

TEST_F(MediaProgramTest, ColourBarsComeBackWithinOneCodeValue) {
    using M = md::ColourMatrix;
    using R = md::ColourRange;
    // `matrix` and `range` say both how the file is encoded and which colours are expected.
    // `tagged` decides whether the file states them; when it doesn't, the reader has to settle on
    // the same pair by itself.
    const struct {
        const char* file;
        M matrix;
        R range;
        bool tagged;
    } cases[] = {{"bars601l.mkv", M::BT601, R::Limited, true},
                 {"bars601f.mkv", M::BT601, R::Full, true},
                 {"bars709l.mkv", M::BT709, R::Limited, true},
                 {"bars709f.mkv", M::BT709, R::Full, true},
                 // Untagged at an SD size: BT.601, limited range.
                 {"bars-untagged.mkv", M::BT601, R::Limited, false}};
    json segments = json::array();
    int64_t frame = 0;
    for (const auto& c : cases) {
        md::ColourBarsOptions options;
        options.tagged = c.tagged;
        ASSERT_TRUE(md::WriteColourBars(Path(c.file), c.matrix, c.range, options).ok);
        // Each file gets a segment one frame long, so frame i of the sequence shows cases[i]. The
        // render loop relies on that order.
        segments.push_back(
            {{"start", std::to_string(frame) + "f"},
             {"end", std::to_string(frame + 1) + "f"},
             {"root",
              {{"type", "Clip"},
               {"inputs", {{{"type", "Media"}, {"properties", {{"Host::MediaURL", c.file}}}}}}}}});
        ++frame;
    }
    // The bars' own size, so that no scaling blurs their edges.
    const json document = {
        {"format", "kiln-sequence"},
        {"version", 1},
        {"timelines", {{{"id", 1}, {"frame", {0, 0, 320, 180}}, {"segments", segments}}}}};
    SessionOptions options;
    options.pluginPath = KILN_PLUGIN_PATH;
    options.sequencePath = WriteText("bars.json", document);
    // A single session reads all five files, so a matrix or range carried over from the previous
    // file would show as wrong colours.
    HostSession session(options);
    FrameRenderer renderer(session, RenderSettings());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        const FrameResult result = renderer.Render(static_cast<int64_t>(i) * kFrame);
        ASSERT_FALSE(result.Failed()) << result.error;
        const std::vector<md::ColourBar> bars = md::TestColourBars(cases[i].matrix, cases[i].range);
        // The bars share the width equally. Each is sampled at its centre and on the middle row:
        // with 8 bars w would be 40, and bar 2 would be read at x = 100, y = 90, well away from
        // its neighbours.
        const int32_t w = result.image.width / static_cast<int32_t>(bars.size());
        for (size_t b = 0; b < bars.size(); ++b) {
            const uint8_t* got = result.image.At(static_cast<int32_t>(b) * w + w / 2, 90);
            // A tolerance of 1 covers rounding on the way to Y'CbCr and back. A wrong matrix or
            // range moves the saturated bars much further.
            EXPECT_NEAR(got[0], bars[b].r, 1) << "bar " << b;
            EXPECT_NEAR(got[1], bars[b].g, 1) << "bar " << b;
            EXPECT_NEAR(got[2], bars[b].b, 1) << "bar " << b;
        }
    }
    // An offline file would be drawn as a synthetic picture, so the run must also be free of
    // notices.
    EXPECT_TRUE(session.MediaNotices().empty());
    EXPECT_TRUE(session.End().empty());
}

TEST_F(MediaProgramTest, MissingFilesAreOfflineWithOneWarningAndDamagedFramesFailNamingTheFile) {
    // A ProRes file cut short after its index: its first frames decode, the later ones fail.
    md::TestMovieOptions movie;
    movie.codec = md::TestCodec::ProRes;
    // The index has to stand at the front of the file: at the end it would be cut off below, and
    // the whole file would be unreadable instead of its later frames.
    movie.fastStart = true;
    const std::string cut = Path("cut.mov");
    Write("cut.mov", movie);
    // Keeps the first 60 percent of the bytes. Media frames 2 and 3 lie before the cut, frames 44
    // and 45 beyond it.
    fs::resize_file(cut, fs::file_size(cut) * 6 / 10);
    // The offset is part of the name, so two clips of one file are told apart, while their URL
    // stays the same.
    const auto media = [](const std::string& file, const std::string& offset) {
        return json{{"type", "Clip"},
                    {"timeTransform", {{"offset", offset}}},
                    {"inputs",
                     {{{"type", "Media"},
                       {"name", file + "@" + offset},
                       {"properties", {{"Host::MediaURL", file}, {"Host::Colour", "#405060"}}}}}}};
    };
    // Frames 0 to 2 and 7 to 8 use the missing file, 3 to 4 the readable part of cut.mov and 5 to
    // 6 its lost part. The last segment shows that rendering goes on after failed frames.
    const json document = {
        {"format", "kiln-sequence"},
        {"version", 1},
        {"timelines",
         {{{"id", 1},
           {"frame", {0, 0, kWidth, kHeight}},
           {"segments",
            {{{"start", "0f"}, {"end", "3f"}, {"root", media("missing.mov", "0f")}},
             {{"start", "3f"}, {"end", "5f"}, {"root", media("cut.mov", "2f")}},
             {{"start", "5f"}, {"end", "7f"}, {"root", media("cut.mov", "44f")}},
             {{"start", "7f"}, {"end", "9f"}, {"root", media("missing.mov", "20f")}}}}}}}};
    const std::string path = WriteText("broken.json", document);
    const fs::path out = *dir / "broken-frames";
    const Outcome run = RunInProcess({"render", path, "--at", "0..9", "--out-dir", out.string()});
    EXPECT_EQ(run.code, kExitFramesFailed) << run.err;
    const std::string warning = "kiln-host: warning: offline media: " + Path("missing.mov");
    // The missing file is used by five frames in two segments, yet its warning may appear only
    // once: the second search starts just past the first hit.
    const size_t first = run.err.find(warning);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << run.err;  // once
    // Frames 5 and 6 show media frames 44 and 45, cut off: the frames fail, naming the file.
    for (const char* failed : {"frame at 00:00:00:05", "frame at 00:00:00:06"})
        EXPECT_NE(run.err.find(failed), std::string::npos) << run.err;
    // Media frames 44 and 45 are at 44 / 24 = 1.833 s and 45 / 24 = 1.875 s, so "at 1.8" fits
    // either of them.
    EXPECT_NE(run.err.find("kiln-host: media error: " + cut + ": at 1.8"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("frame at 00:00:00:04"), std::string::npos) << run.err;
    // Frame 4 is the second of its segment, and with the offset of 2 it shows media frame 3. The
    // damage further on must not affect it.
    EXPECT_EQ(NumberIn(ReadPng((out / "frame-000004.png").string())), 3);

    // The offline frames show the media's synthetic picture.
    const std::shared_ptr<const SequenceModel> model = SequenceModel::LoadFile(path);
    // One frame from each segment with the missing file, the second of them rendered after the
    // failed frames.
    for (int64_t f : {1, 8}) {
        const PictureMix mix = HostPicture(*model, f);
        ASSERT_EQ(mix.layers.size(), 1u);
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", static_cast<int>(f));
        EXPECT_TRUE(ReadPng((out / name).string()).rgb ==
                    ToRgb(RenderPictureMix(mix, kWidth, kHeight, MF::FourCC("bgra"))).rgb)
            << name;
    }

    // --synthetic reads no file: nothing is offline and nothing fails.
    const Outcome synthetic = RunInProcess({"--synthetic", "render", path, "--at", "0..9",
                                            "--out-dir", (*dir / "synthetic").string()});
    EXPECT_EQ(synthetic.code, 0) << synthetic.err;
    EXPECT_EQ(synthetic.err, "");
}

}  // namespace
}  // namespace refhost::program
