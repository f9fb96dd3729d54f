/*
 * Renders a range of a sequence's frames and hands them to a movie writer, or only refuses when
 * built without KILN_HAS_EXPORT. RunExport opens the session, derives the settings and the frame
 * range from it, opens the writer, and then lets ExportPictures call RenderFrameInto for the
 * frames. The settings come first because they reject a sequence without a frame rate, whose
 * duration the range code divides by. Failed frames, host problems and interruption are gathered
 * from the summary and the session at the end and decide the exit code.
 */
#include "ReferenceHost/Program/ExportCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <ostream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/Interrupts.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Program/TimeText.h"
#include "ReferenceHost/Render/RenderService.h"
#include "MF/MediaFramework.h"
#include "zubmediatypes/TickTime.h"

#if defined(KILN_HAS_EXPORT)
#include "ReferenceHost/Export/MovieWriter.h"
#include "ReferenceHost/Export/OrderedRenderWindow.h"
#endif

#if defined(__unix__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace refhost::program {

#if !defined(KILN_HAS_EXPORT)

bool ExportAvailable() {
    return false;
}

int RunExport(const SessionOptions&, const ExportArguments&, std::ostream&, std::ostream&) {
    throw ProgramError(kExitUsage,
                       "this kiln-host was built without FFmpeg's libraries: no export");
}

#else

namespace {

using namespace refhost::exporting;

// The frame rate of `frameDuration` ticks a frame, exact: ticks per second over the duration,
// reduced.
Rational RateOf(int64_t frameDuration) {
    // Refused here because the divisions below, and those in FramesToExport, need a positive
    // duration.
    if (frameDuration <= 0)
        throw ProgramError(kExitInput, "the sequence has no frame rate: nothing to export");
    // If a second had 240000 ticks and a frame 8008, the common divisor 8 would give 30000/1001.
    const int64_t g = std::gcd(zubmediatypes::kTicksPerSecond, frameDuration);
    const int64_t num = zubmediatypes::kTicksPerSecond / g;
    const int64_t den = frameDuration / g;
    // A rate that does not fit is refused rather than rounded, since a rounded one would drift
    // away from the sequence's frame times.
    if (num > std::numeric_limits<int32_t>::max() || den > std::numeric_limits<int32_t>::max()) {
        throw ProgramError(kExitInput, "the sequence's frame rate (" + std::to_string(num) + "/" +
                                           std::to_string(den) +
                                           ") has no exact form a movie file can hold");
    }
    return {static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

}  // namespace

// Looks at the process's stderr, not at the stream RunExport is given; without a Unix isatty the
// progress falls back to plain lines.
bool ProgressIsTerminal() {
#if defined(__unix__)
    return isatty(fileno(stderr)) != 0;
#else
    return false;
#endif
}

// Only the frame rate and the codec name can make this throw; whether the settings suit the output
// file is left to CheckExportSettings.
ExportSettings ExportSettingsOf(const ExportArguments& args, const SequenceFormat& format) {
    ExportSettings settings;
    settings.width = format.frameRect[2] - format.frameRect[0];
    settings.height = format.frameRect[3] - format.frameRect[1];
    settings.frameRate = RateOf(format.frameDuration);
    // Forces each part of the aspect into 1 to the largest int32_t, so neither a zero nor a
    // narrowing overflow reaches the settings.
    const auto aspectPart = [](auto value) {
        return static_cast<int32_t>(
            std::clamp<int64_t>(value, 1, std::numeric_limits<int32_t>::max()));
    };
    settings.pixelAspect = {aspectPart(format.pixelAspectRatio.GetNumerator()),
                            aspectPart(format.pixelAspectRatio.GetDenominator())};
    if (!ParseVideoCodec(args.codec, &settings.codec)) {
        throw ProgramError(kExitUsage, "unknown --codec \"" + args.codec +
                                           "\"; known: h264, prores, dnxhr, ffv1, png");
    }
    settings.crf = args.crf;
    settings.bitrate = args.bitrate;
    settings.preset = args.preset;
    // The profile is stored for both codec families, whichever codec was chosen. The DNxHR name
    // gets its prefix only when it lacks one: "hq" becomes "dnxhr_hq", and "dnxhr_hq" stays as it
    // is. An empty profile keeps the defaults of ExportSettings.
    if (!args.profile.empty()) {
        settings.proresProfile = args.profile;
        settings.dnxhrProfile =
            args.profile.rfind("dnxhr_", 0) == 0 ? args.profile : "dnxhr_" + args.profile;
    }
    // Any value other than "full" counts as limited.
    settings.range = args.colourRange == "full" ? ColorRange::Full : ColorRange::Limited;
    return settings;
}

// Works in ticks until the end, then turns the range into a first frame index and a count.
std::pair<int64_t, int64_t> FramesToExport(const ExportArguments& args, HostSession& session) {
    const int64_t d = session.Format().frameDuration;
    const int64_t end = SequenceEnd(ReadSegmentTable(session.System(), false));
    int64_t from = 0;
    int64_t to = end;
    if (!args.range.empty()) {
        const size_t dots = args.range.find("..");
        if (dots == std::string::npos)
            throw ProgramError(kExitUsage, "--range " + args.range + ": expected A..B");
        from = ParseTime(args.range.substr(0, dots), d);
        to = ParseTime(args.range.substr(dots + 2), d);
        // `to` may equal the end because B is not included. An empty range passes here and is
        // caught by the frame count below.
        if (from < 0 || to > end || to < from) {
            throw ProgramError(kExitUsage, "--range " + args.range +
                                               " is not inside the sequence, which runs from " +
                                               FormatTimecode(0, d) + " to " +
                                               FormatTimecode(end, d));
        }
    } else if (end == std::numeric_limits<int64_t>::max()) {
        // An end at the largest time means the last segment is open-ended, so there is no natural
        // place to stop; an explicit range is still accepted for such a sequence.
        throw ProgramError(kExitUsage,
                           "the sequence's last segment runs to the largest time: give --range");
    }
    // Frames that start inside [from, to).
    const int64_t first = from / d + (from % d != 0 ? 1 : 0);
    // Both bounds round up to the next frame start. With 10 ticks a frame, 15..45 gives first 2
    // and last 5, so frames 2, 3 and 4, which start at 20, 30 and 40. Testing the remainder
    // instead of adding d - 1 avoids overflow when `to` is near the largest time.
    const int64_t last = to / d + (to % d != 0 ? 1 : 0);
    // Also reached by a range that falls between two frame starts: 11..19 at 10 ticks a frame
    // gives 2 for both.
    if (last <= first)
        throw ProgramError(kExitUsage, "the range to export holds no frame");
    return {first, last - first};
}

// A negative value means the option was not given; an explicit 0 or more is passed on.
int ExportHostCacheMegabytes(const SessionOptions& options) {
    return options.hostCacheMegabytes >= 0 ? options.hostCacheMegabytes : 0;
}

// The format asked for here should agree with what EncoderPicture::PrefersVuya answers in
// RenderFrameInto; a Y'CbCr frame for a picture that does not prefer it takes the detour through
// RGB.
RenderSettings ExportRenderSettings(const std::string& out, const ExportSettings& settings) {
    RenderSettings render;
    render.pixelFormat = PrefersVuya(out, settings) ? MF::FourCC("VUYA") : MF::FourCC("bgra");
    return render;
}

// Failures come back as a status with the frame's timecode in the message, so the caller can
// report or replace the frame without knowing the cause.
ExportStatus RenderFrameInto(FrameRenderer& renderer, int64_t frame, int64_t d,
                             EncoderPicture& picture) {
    const int64_t time = frame * d;
    const auto failed = [&](const std::string& why) {
        return ExportStatus::Error("frame at " + FormatTimecode(time, d) + ": " + why);
    };
    InterfaceRef<VF::IVideoFrame> rendered;
    const FrameResult result = renderer.RenderFrame(time, &rendered);
    if (result.Failed())
        return failed(result.error);
    ExportStatus filled;
    if (!rendered) {
        // Gaps and missing media come from a source that delivers no frame: black.
        filled = picture.FillBlack();
    } else {
        const VF::IVideoFrame& image = *rendered;
        // Checked before any pixels are copied, because the fill calls below receive only a
        // pointer and a row size and cannot notice a different picture size.
        if (image.GetWidth() != picture.Width() || image.GetHeight() != picture.Height()) {
            return ExportStatus::Error("frame at " + FormatTimecode(time, d) + " came back " +
                                       std::to_string(image.GetWidth()) + "x" +
                                       std::to_string(image.GetHeight()) + ", not the sequence's " +
                                       std::to_string(picture.Width()) + "x" +
                                       std::to_string(picture.Height()));
        }
        const uint32_t code = image.GetPixelFormat().HostCode();
        const uint8_t* pixels = image.GetConstPixels();
        const int32_t rowBytes = image.GetRowBytes();
        // The direct copies need four bytes for every pixel of a row. A null pointer, a short row
        // or a negative row size fails this test and is left to FrameToRgb.
        const bool readable = pixels != nullptr && static_cast<int64_t>(rowBytes) >=
                                                       static_cast<int64_t>(image.GetWidth()) * 4;
        using MF::FourCC;
        // Y'CbCr pixels go in unconverted only if the encoder picture wants them that way.
        if (readable && picture.PrefersVuya() &&
            (code == FourCC("VUYA") || code == FourCC("vux7") || code == FourCC("vup7"))) {
            filled = picture.FillFromVuya709(pixels, rowBytes);
        } else if (readable &&
                   (code == FourCC("bgra") || code == FourCC("bgrx") || code == FourCC("bgrp"))) {
            filled = picture.FillFromBgra(pixels, rowBytes);
        } else {
            // Any other layout the host knows goes through R'G'B'.
            RgbImage rgb;
            std::string why;
            if (!FrameToRgb(image, &rgb, &why))
                return failed(why);
            // Widens three bytes a pixel to four and swaps red and blue: the third pixel's bytes
            // 6, 7, 8 land at 10, 9, 8, with opaque alpha at 11.
            std::vector<uint8_t> bgra(rgb.rgb.size() / 3 * 4);
            for (size_t i = 0, j = 0; i < rgb.rgb.size(); i += 3, j += 4) {
                bgra[j] = rgb.rgb[i + 2];
                bgra[j + 1] = rgb.rgb[i + 1];
                bgra[j + 2] = rgb.rgb[i];
                bgra[j + 3] = 255;
            }
            filled = picture.FillFromBgra(bgra.data(), rgb.width * 4);
        }
    }
    // Adds the timecode to a fill error; the size mismatch above already carries it and returns
    // directly.
    return filled ? filled : failed(filled.message);
}

bool ExportAvailable() {
    return true;
}

// Usage and output errors before rendering are thrown as ProgramError; once rendering has begun,
// the outcome is told through the summary and the exit code.
int RunExport(const SessionOptions& options, const ExportArguments& args, std::ostream& out,
              std::ostream& err) {
    // Before any work, so that a signal during loading is a stop too.
    const InterruptScope interrupts;
#if defined(__GLIBC__)
    // Frames and decoder pools are megabytes each. From mmap, every one freed is unmapped, which
    // stops every core running a thread of this process to flush its TLB, and the next one is
    // fresh pages the kernel zeroes; from the heap, kept and not trimmed, they are reused.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Up to 1 GiB of free memory at the top of the heap is kept instead of being handed back to
    // the system.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
    // A failed frame is reported once, by the export, not also by each node that missed it.
    SessionOptions quiet = options;
    quiet.quietAsserts = true;
    quiet.hostCacheMegabytes = ExportHostCacheMegabytes(options);
    HostSession session(quiet);
    // Must be set before the FrameRenderer starts work, so that the share of failures covers the
    // whole export.
    if (args.failRate > 0) {
        RandomFaults faults;
        faults.seed = args.seed;
        faults.failRate = args.failRate;
        session.Renderer().SetRandomFaults(faults);
    }
    const ExportSettings settings = ExportSettingsOf(args, session.Format());
    // Settings that do not fit the output are a usage error and are caught before the writer opens
    // anything; a failure to open is reported as an output error.
    if (const ExportStatus checked = CheckExportSettings(args.out, settings); !checked)
        throw ProgramError(kExitUsage, checked.message);
    const auto [firstFrame, frameCount] = FramesToExport(args, session);
    const int64_t d = session.Format().frameDuration;

    MovieWriter writer;
    if (const ExportStatus opened = writer.Open(args.out, settings); !opened)
        throw ProgramError(kExitOutput, opened.message);
    // The codec the container's default resolved to, while the writer still knows it.
    const char* codecName = VideoCodecName(writer.Codec());

    // The one renderer serves all render threads. The function below captures it and `d` by
    // reference, so both must live until ExportPictures returns.
    FrameRenderer renderer(session, ExportRenderSettings(args.out, settings));
    const PictureRenderFunction render = [&](int64_t frame, EncoderPicture& picture) {
        return RenderFrameInto(renderer, frame, d, picture);
    };

    WindowOptions window;
    // hardware_concurrency may return 0 when the count is unknown, hence at least one worker.
    window.workers = args.threads > 0
                         ? args.threads
                         : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    // Four frames in flight per render thread: the render runs far enough ahead that a cut's
    // seek and pre-roll decoding do not leave the encoder waiting.
    window.window = static_cast<int32_t>(std::min<int64_t>(4 * static_cast<int64_t>(window.workers),
                                                           std::numeric_limits<int32_t>::max()));
    window.keepGoing = args.keepGoing;
    // The export polls the flag of the InterruptScope created at the top, which therefore has to
    // outlive the call.
    window.cancel = &InterruptScope::Flag();
    // With --json neither form of progress is printed.
    const bool terminal = ProgressIsTerminal() && !args.json;
    // Starts at -1 so that the first report, in tenth 0, already prints a line.
    int64_t lastLine = -1;
    window.progress = [&](const ExportProgress& p) {
        char line[160];
        std::snprintf(line, sizeof line, "exported %lld/%lld frames, %.1f fps, %.0f s left",
                      static_cast<long long>(p.framesDone), static_cast<long long>(p.framesTotal),
                      p.framesPerSecond, p.secondsLeft);
        if (terminal) {
            // The carriage return goes back to the line's start and the escape sequence erases
            // what a longer previous line left behind.
            err << "\r" << line << "\x1b[K" << std::flush;
            if (p.framesDone == p.framesTotal)
                err << "\n";
        } else if (!args.json) {
            // A plain line every tenth of the way.
            const int64_t step = std::max<int64_t>(1, p.framesTotal / 10);
            // With 250 frames the step is 25, so a line appears when the count first reaches 25,
            // 50 and so on. Below 10 frames the step is 1, which also keeps the division valid.
            // The last frame prints in any case.
            if (p.framesDone / step != lastLine || p.framesDone == p.framesTotal) {
                lastLine = p.framesDone / step;
                err << line << "\n";
            }
        }
    };
    const ExportSummary summary = ExportPictures(writer, firstFrame, frameCount, render, window);
    // An export that ended short left the cursor on the progress line; the messages below need a
    // fresh one.
    if (terminal && summary.framesWritten != frameCount)
        err << "\n";

    // Stopped means the status is an error and no file was written; interrupted means a signal
    // ended the export early but the frames so far were kept.
    const bool stopped = !summary.status.ok;
    const bool interrupted = summary.cancelled;
    for (const FailedFrame& failed : summary.failedFrames) {
        err << "kiln-host: " << (args.keepGoing ? "black in place of " : "") << failed.message
            << "\n";
    }
    // When a failed frame caused the stop, its message was just printed; only other causes, such
    // as the writer, still need reporting.
    if (stopped && summary.failedFrames.empty())
        err << "kiln-host: " << summary.status.message << "\n";
    // Asked for after the rendering, so that problems from the whole run are included. They do not
    // undo the file but do change the exit code.
    const std::vector<std::string> problems = session.End();
    for (const std::string& problem : problems)
        err << "kiln-host: host problem: " << problem << "\n";

    // The report goes to `out` alone, while the messages above stay on `err`, so the output
    // remains parseable JSON.
    if (args.json) {
        nlohmann::ordered_json doc;
        doc["out"] = args.out;
        doc["codec"] = codecName;
        doc["frameRate"] =
            std::to_string(settings.frameRate.num) + "/" + std::to_string(settings.frameRate.den);
        doc["width"] = settings.width;
        doc["height"] = settings.height;
        doc["firstFrame"] = firstFrame;
        doc["framesExpected"] = frameCount;
        doc["framesWritten"] = summary.framesWritten;
        doc["seconds"] = summary.seconds;
        doc["framesPerSecond"] = summary.framesPerSecond;
        // Tells only that the export ran to its end; with --keep-going it is true even when black
        // frames were put in, and those are listed in failedFrames.
        doc["complete"] = !stopped && !interrupted;
        doc["interrupted"] = interrupted;
        nlohmann::ordered_json failed = nlohmann::ordered_json::array();
        for (const FailedFrame& frame : summary.failedFrames)
            failed.push_back({{"frame", frame.frameIndex}, {"message", frame.message}});
        doc["failedFrames"] = std::move(failed);
        // The key is present only for a stopped export.
        if (stopped)
            doc["error"] = summary.status.message;
        out << doc.dump(2) << "\n";
    } else if (stopped) {
        out << "export stopped: " << args.out << " was not written\n";
    } else {
        char line[200];
        std::snprintf(line, sizeof line,
                      "exported %lld of %lld frame(s) to %s (%s, %d/%d fps) in %.2f s, %.1f fps\n",
                      static_cast<long long>(summary.framesWritten),
                      static_cast<long long>(frameCount), args.out.c_str(), codecName,
                      settings.frameRate.num, settings.frameRate.den, summary.seconds,
                      summary.framesPerSecond);
        out << line;
        if (interrupted)
            out << "interrupted: the file holds the frames up to the last whole one\n";
    }
    // The order sets the precedence: a stop outranks failed frames and host problems, and those
    // outrank an interruption, so an interrupted export with a failed frame returns
    // kExitFramesFailed.
    if (stopped)
        return kExitExportStopped;
    if (!problems.empty() || !summary.failedFrames.empty())
        return kExitFramesFailed;
    return interrupted ? kExitInterrupted : kExitOk;
}

#endif

}  // namespace refhost::program
