// kiln-host's library in-process: time arguments, pixel conversion, the contact sheet's
// drawing and the player's accounting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MF/MediaFramework.h"
#include "ReferenceHost/Program/ContactSheet.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/Player.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/RgbImage.h"
#include "ReferenceHost/Program/TimeText.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "zubmediatypes/TickTime.h"

namespace refhost::program {
namespace {

using zubmediatypes::kFrameDuration24;
using zubmediatypes::kFrameDuration25;
using zubmediatypes::kFrameDuration2997;

constexpr int64_t kSecond = zubmediatypes::kTicksPerSecond;

TEST(TimeTextTest, ParsesFramesTicksAndTimecode) {
    struct Case {
        const char* text;
        int64_t frameDuration;
        int64_t ticks;
    } const cases[] = {
        {"0", kFrameDuration24, 0},
        {"120", kFrameDuration24, 120 * kFrameDuration24},
        {"120f", kFrameDuration25, 120 * kFrameDuration25},
        {"120t", kFrameDuration24, 120},
        {"00:00:05:00", kFrameDuration24, 5 * kSecond},
        {"00:00:05:00", kFrameDuration25, 5 * kSecond},
        {"01:02:03:04", kFrameDuration25, ((62 * 60 + 3) * 25 + 4) * kFrameDuration25},
        // 29.97 counts 30 frames a timecode second, so timecode runs slower than the clock.
        {"00:00:01:00", kFrameDuration2997, 30 * kFrameDuration2997},
        {"9223372036854775807t", kFrameDuration24, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseTime(c.text, c.frameDuration), c.ticks) << c.text;
    }
}

TEST(TimeTextTest, RefusesWhatIsNotATime) {
    const char* const bad[] = {"",
                               "abc",
                               "-5",
                               "1:2",
                               "00:00:60:00",
                               "00:00:01:24",
                               "00:00:01:",
                               "t",
                               "12x",
                               "1.5",
                               "99999999999999999999",
                               "999999999999"};  // frames whose ticks overflow
    for (const char* text : bad) {
        try {
            ParseTime(text, kFrameDuration24);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.Code(), kExitUsage);
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(TimeTextTest, FormatsTimecodeAndReadsItBack) {
    EXPECT_EQ(FormatTimecode(0, kFrameDuration24), "00:00:00:00");
    EXPECT_EQ(FormatTimecode(kFrameDuration24 * 23, kFrameDuration24), "00:00:00:23");
    EXPECT_EQ(FormatTimecode(3600 * kSecond, kFrameDuration25), "01:00:00:00");
    EXPECT_EQ(FormatTimecode(kFrameDuration24 + 1, kFrameDuration24), "00:00:00:01");
    EXPECT_EQ(FormatTimecode(-1, kFrameDuration24), "-00:00:00:01");
    EXPECT_EQ(FormatTimecode(std::numeric_limits<int64_t>::max(), kFrameDuration24), "end");
    EXPECT_EQ(TimecodeBase(kFrameDuration2997), 30);
    for (int64_t frame : {0, 1, 29, 30, 1799, 108000}) {
        const int64_t ticks = frame * kFrameDuration2997;
        EXPECT_EQ(ParseTime(FormatTimecode(ticks, kFrameDuration2997), kFrameDuration2997), ticks);
    }
}

// Drop-frame timecode skips frame labels 00 and 01 (00-03 at 59.94) at the start of every
// minute but each tenth, so that its clock keeps to the wall clock.
TEST(TimeTextTest, DropFrameTimecodeCountsAsBroadcastDoes) {
    const TimecodeStyle drop{kFrameDuration2997, 0, true};
    struct Case {
        int64_t frame;
        const char* text;
    } const cases[] = {
        {0, "00:00:00;00"},     {1799, "00:00:59;29"},  {1800, "00:01:00;02"},
        {17981, "00:09:59;29"}, {17982, "00:10:00;00"}, {107892, "01:00:00;00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatTimecode(c.frame * kFrameDuration2997, drop), c.text);
        EXPECT_EQ(ParseTime(c.text, drop), c.frame * kFrameDuration2997);
    }
    // Labels a drop-frame count never shows, and ';' at a rate without drop-frame.
    for (const char* text : {"00:01:00;00", "00:01:00;01"}) {
        EXPECT_THROW(ParseTime(text, drop), ProgramError) << text;
    }
    EXPECT_THROW(ParseTime("00:00:01;00", kFrameDuration24), ProgramError);
    EXPECT_EQ(ParseTime("00:10:00;00", drop), 17982 * kFrameDuration2997);
}

// A timeline whose timecode starts at 01:00:00:00 shows and reads its first frame there;
// frame numbers and ticks still count from the first frame.
TEST(TimeTextTest, TimecodeIsTheTimelinesOwn) {
    const TimecodeStyle hour{kFrameDuration24, 3600 * kSecond, false};
    EXPECT_EQ(FormatTimecode(0, hour), "01:00:00:00");
    EXPECT_EQ(FormatTimecode(25 * kFrameDuration24, hour), "01:00:01:01");
    EXPECT_EQ(ParseTime("01:00:01:01", hour), 25 * kFrameDuration24);
    EXPECT_EQ(ParseTime("25", hour), 25 * kFrameDuration24);
    EXPECT_EQ(ParseTime("00:59:59:23", hour), -kFrameDuration24);
    EXPECT_EQ(FormatTimecode(std::numeric_limits<int64_t>::max(), hour), "end");
}

// Every format the host can draw, written by the host's encoder, comes back as the colour.
TEST(RgbImageTest, ConvertsEveryDrawableFormatBackToItsColour) {
    const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {192, 112, 48}, {48, 96, 192}};
    for (uint32_t code : DrawablePixelFormats()) {
        const zubmediatypes::PixelFormat format = MF::SDKToBEPixelFormat(code);
        const bool yuv = format.Has(zubmediatypes::kPixelFormatProperty_YUV);
        for (const auto& c : colours) {
            uint8_t pixel[4];
            ASSERT_TRUE(EncodePixel(code, c[0], c[1], c[2], pixel));
            uint8_t rgb[3];
            ASSERT_TRUE(PixelToRgb(format, pixel, rgb)) << FourCCText(code);
            const int tolerance = yuv ? 3 : 0;
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(rgb[i], c[i], tolerance)
                    << FourCCText(code) << " channel " << i << " of " << int(c[0]) << ","
                    << int(c[1]) << "," << int(c[2]);
            }
        }
    }
    uint8_t rgb[3];
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(PixelToRgb(zubmediatypes::PixelFormat(MF::FourCC("rgba")), pixel, rgb));
    EXPECT_FALSE(CanConvertToRgb(zubmediatypes::PixelFormat()));
}

TEST(ContactSheetTest, ScalesWithAspectKeptAndAveraging) {
    // Two columns of 2 x 2 pixels, white and black: half as wide, the columns stay apart;
    // a quarter as wide, they average to grey. The box is taller: black bands above and below.
    RgbImage source = RgbImage::Black(4, 2);
    source.Fill(0, 0, 2, 2, 255, 255, 255);
    const RgbImage half = ScaleToFit(source, 2, 3);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 3);
    EXPECT_EQ(half.At(0, 0)[0], 0);  // band
    EXPECT_EQ(half.At(0, 1)[0], 255);
    EXPECT_EQ(half.At(1, 1)[0], 0);
    EXPECT_EQ(half.At(0, 2)[0], 0);  // band
    const RgbImage quarter = ScaleToFit(source, 1, 1);
    EXPECT_EQ(quarter.At(0, 0)[0], 128);
}

TEST(ContactSheetTest, LaysOutCellsWithTheirLabels) {
    SheetLayout layout;
    layout.thumbWidth = 32;
    layout.thumbHeight = 18;
    layout.columns = 2;
    layout.gap = 4;
    layout.fontScale = 1;
    std::vector<SheetCell> cells(3);
    for (SheetCell& cell : cells)
        cell.picture = RgbImage::Black(16, 9);
    cells[2].picture.Fill(0, 0, 16, 9, 200, 10, 20);
    cells[1].line1 = "8";  // a glyph whose first row is set in columns 1 to 3
    const RgbImage sheet = MakeContactSheet(cells, layout);
    const int cellWidth = 32 + 4, cellHeight = 18 + 1 + 2 * 9 + 4;
    ASSERT_EQ(sheet.width, 4 + 2 * cellWidth);
    ASSERT_EQ(sheet.height, 4 + 2 * cellHeight);
    // Third cell: second row, first column, its picture scaled up.
    const uint8_t* inside = sheet.At(4 + 16, 4 + cellHeight + 9);
    EXPECT_EQ(inside[0], 200);
    EXPECT_EQ(inside[1], 10);
    // Second cell's label: the glyph's top row under the thumbnail, background beside it.
    const int labelY = 4 + 18 + 1;
    EXPECT_GT(sheet.At(4 + cellWidth + 2, labelY)[0], 200);
    EXPECT_EQ(sheet.At(4 + cellWidth + 0, labelY)[0], sheet.At(0, 0)[0]);
    // The first cell has no label.
    EXPECT_EQ(sheet.At(4 + 2, labelY)[0], sheet.At(0, 0)[0]);
}

TEST(PlayerTest, PercentileIsTheNearestRank) {
    std::vector<double> values{5, 1, 4, 2, 3};
    EXPECT_EQ(Percentile(values, 50), 3);
    EXPECT_EQ(Percentile(values, 99), 5);
    EXPECT_EQ(Percentile(values, 20), 1);
    std::vector<double> none;
    EXPECT_EQ(Percentile(none, 50), 0);
}

SessionOptions DemoSession() {
    SessionOptions options;
    options.pluginPath = KILN_PLUGIN_PATH;
    options.quietAsserts = true;
    return options;
}

constexpr int64_t kFrame = kFrameDuration24;

// The demo: a gap to 24f, then the plain clip [24f, 72f).
TEST(PlayerTest, LaterLoopsComeFromTheHostsFrameCache) {
    HostSession session(DemoSession());
    FrameRenderer renderer(session, RenderSettings());
    PlayOptions options;
    options.from = 24 * kFrame;
    options.to = 40 * kFrame;
    options.loops = 2;
    options.threads = 2;
    const PlaySummary summary = Play(session, renderer, options);
    EXPECT_EQ(summary.frames, 32u);
    EXPECT_EQ(summary.prepared, 32u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.black, 0u);
    EXPECT_EQ(summary.hostRenders, 16u);
    EXPECT_EQ(summary.cacheLookups, 32u);
    EXPECT_EQ(summary.cacheHits, 16u);
    EXPECT_EQ(summary.assertReports, 0u);
    EXPECT_LE(summary.p50Milliseconds, summary.p99Milliseconds);
    EXPECT_TRUE(session.End().empty());
}

TEST(PlayerTest, GapsPlayBlackWithoutHostRenders) {
    HostSession session(DemoSession());
    FrameRenderer renderer(session, RenderSettings());
    PlayOptions options;
    options.from = 12 * kFrame;  // half of the opening gap
    options.to = 36 * kFrame;    // and half a second of the clip
    const PlaySummary summary = Play(session, renderer, options);
    EXPECT_EQ(summary.frames, 24u);
    EXPECT_EQ(summary.black, 12u);
    EXPECT_EQ(summary.hostRenders, 12u);
    EXPECT_TRUE(session.End().empty());
}

TEST(PlayerTest, LateFramesAreDroppedAndTheirRendersCancelled) {
    HostSession session(DemoSession());
    session.Renderer().DelayRenders(std::chrono::milliseconds(300));
    FrameRenderer renderer(session, RenderSettings());
    PlayOptions options;
    options.from = 24 * kFrame;
    options.to = 48 * kFrame;
    options.realtime = true;
    const PlaySummary summary = Play(session, renderer, options);
    EXPECT_GT(summary.dropped, 0u);
    EXPECT_EQ(summary.prepared + summary.dropped, summary.frames);
    EXPECT_GE(summary.cancelled, summary.dropped);
    EXPECT_GT(session.Renderer().Counters().cancelled, 0u);
    EXPECT_TRUE(session.End().empty());
}

TEST(PlayerTest, AStopCancelsWhatWasAskedFor) {
    HostSession session(DemoSession());
    session.Renderer().HoldRenders();
    FrameRenderer renderer(session, RenderSettings());
    std::atomic<bool> stop{false};
    PlayOptions options;
    options.from = 24 * kFrame;
    options.to = 72 * kFrame;
    options.lookahead = 3;
    options.stop = &stop;
    // The first frame never comes (its render is held); the stop ends the wait for it.
    std::thread stopper([&] {
        while (session.Renderer().HeldRenderCount() < 4)
            std::this_thread::yield();
        stop.store(true);
    });
    const PlaySummary summary = Play(session, renderer, options);
    stopper.join();
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.prepared, 0u);
    EXPECT_EQ(summary.cancelled, 4u);  // the frame at hand and the three asked for ahead
    EXPECT_EQ(session.Renderer().Counters().cancelled, 4u);
    session.Renderer().StopHolding();
    EXPECT_TRUE(session.End().empty());
}

// Withdrawn requests, some asked for again in a new store, while the render system is
// replaced under the players: with no host fault, every frame still comes back.
TEST(PlayerTest, CancelsAndReplacementsLoseNoFrame) {
    HostSession session(DemoSession());
    FrameRenderer renderer(session, RenderSettings());
    PlayOptions options;
    options.from = 140 * kFrame;  // a host render, clips and the multicam's first frames
    options.to = 200 * kFrame;
    options.threads = 4;
    options.cancelRate = 0.5;
    options.replaceEvery = 4;
    options.seed = 11;
    const PlaySummary summary = Play(session, renderer, options);
    EXPECT_EQ(summary.frames, 60u);
    EXPECT_GT(summary.withdrawn, 0u);
    EXPECT_GT(summary.rerequested, 0u);
    EXPECT_LT(summary.rerequested, summary.withdrawn);
    // Every position was reached: each frame was prepared or withdrawn for good.
    EXPECT_EQ(summary.prepared + summary.withdrawn - summary.rerequested, summary.frames);
    EXPECT_EQ(summary.cancelled, summary.withdrawn);
    EXPECT_EQ(summary.replacements, summary.prepared / 4);
    EXPECT_EQ(summary.lost, 0u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.toPlayer, summary.prepared);
    EXPECT_EQ(summary.assertReports, 0u);
    EXPECT_EQ(PlayProblems(summary), std::vector<std::string>());
    EXPECT_TRUE(session.End().empty());
}

// The plain clip's 16 frames with every render spoiled: the check passes only when the
// spoiling was the injected faults', which account for each lost frame.
TEST(PlayerTest, LostFramesPassOnlyWhenInjectedFaultsExplainThem) {
    struct Case {
        const char* what;
        void (*host)(RenderService&);
        uint64_t allowance;
        uint64_t unexplained;
        const char* problem;  // part of the first problem line; "" for none
    };
    const Case cases[] = {
        {"injected failures",
         [](RenderService& r) {
             RandomFaults f;
             f.failRate = 1;
             r.SetRandomFaults(f);
         },
         16, 0, ""},
        {"injected renders without a frame",
         [](RenderService& r) {
             RandomFaults f;
             f.noFrameRate = 1;
             r.SetRandomFaults(f);
         },
         16, 0, ""},
        {"failures the faults did not inject", [](RenderService& r) { r.FailRenders(-5, true); }, 0,
         0, "16 frame(s) lost, more than the 0 faulted host render(s) explain"},
        // The host refuses to start every render: no render comes back at all.
        {"refused starts", [](RenderService& r) { r.SetSupportedPixelFormats({}); }, 0, 16,
         "16 frame(s) lost though no host render of theirs came back without a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostSession session(DemoSession());
        c.host(session.Renderer());
        FrameRenderer renderer(session, RenderSettings());
        PlayOptions options;
        options.from = 24 * kFrame;
        options.to = 40 * kFrame;
        options.threads = 2;
        const PlaySummary summary = Play(session, renderer, options);
        EXPECT_EQ(summary.prepared, 16u);
        EXPECT_EQ(summary.lost, 16u);
        EXPECT_EQ(summary.LossAllowance(), c.allowance);
        EXPECT_EQ(summary.lostUnexplained, c.unexplained);
        const std::vector<std::string> problems = PlayProblems(summary);
        if (*c.problem == 0) {
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            ASSERT_FALSE(problems.empty());
            EXPECT_NE(problems.front().find(c.problem), std::string::npos) << problems.front();
        }
        EXPECT_TRUE(session.End().empty());
    }
}

}  // namespace
}  // namespace refhost::program
