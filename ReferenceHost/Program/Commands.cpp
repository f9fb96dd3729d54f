/*
 * Command-line front end of the host: RunProgram declares the options, parses the arguments into
 * one SessionOptions and a set of values for each command, and calls the function of the chosen
 * command. The commands implemented here open a HostSession, read the segment table and then
 * print, render or play from it; single frames go through RenderTimes, playback through Play. Each
 * ends the session explicitly, because End returns the host's accounting problems and these decide
 * the exit code too. Errors travel as exceptions to RunProgram, which prints them and returns a
 * code.
 */
#include "ReferenceHost/Program/Commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "MF/MediaFramework.h"
#include "ReferenceHost/Common/ReadFileText.h"
#include "ReferenceHost/Program/ChunkExport.h"
#include "ReferenceHost/Program/ContactSheet.h"
#include "ReferenceHost/Program/ExportCommand.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/HostSession.h"
#include "ReferenceHost/Program/Interrupts.h"
#include "ReferenceHost/Program/Player.h"
#include "ReferenceHost/Program/PngFile.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/ReportCommand.h"
#include "ReferenceHost/Program/SegmentContent.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Program/SequenceSource.h"
#include "ReferenceHost/Program/TimeText.h"
#include "ReferenceHost/Render/RenderPicture.h"
#include "ReferenceHost/Render/RenderService.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"

#if defined(KILN_HAS_DECODED_MEDIA)
#include "ReferenceHost/Media/TestMedia.h"
#endif

namespace refhost::program {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter =
    "Times: 120 or 120f = frame 120, 120t = 120 ticks (254016000000 a second), 00:00:05:00 = "
    "timecode HH:MM:SS:FF at the sequence's rate (non-drop-frame).\n"
    "Threads: --host-threads is how many render threads the host itself has (its renders of "
    "effects, transitions and media); play --threads is how many player threads ask the "
    "plug-in for frames at once. They are independent; play gives the host as many render "
    "threads as it has player threads unless --host-threads says otherwise.\n"
    "Outputs: --out always names a file (or a file name pattern with %d for frame numbers); "
    "--out-dir names a folder.";

// Frames a single render command writes at most.
constexpr size_t kMaxRenderFrames = 1000000;

// Where __unix__ is not defined the answer is false, so RunPlay asks for no progress bar there.
bool IsTerminal(FILE* stream) {
#if defined(__unix__)
    return isatty(fileno(stream)) != 0;
#else
    (void)stream;
    return false;
#endif
}

// The pixel formats a request may name, as their four characters.
uint32_t ParsePixelFormat(const std::string& text) {
    for (uint32_t code : DrawablePixelFormats()) {
        // The comparison is exact, so upper and lower case matter: the help of --pixel-format
        // lists vuya and VUYA as two names.
        if (FourCCText(code) == text)
            return code;
    }
    std::string known;
    for (uint32_t code : DrawablePixelFormats())
        known += (known.empty() ? "" : ", ") + FourCCText(code);
    throw ProgramError(kExitUsage, "unknown pixel format \"" + text + "\"; known: " + known);
}

// ": <the operating system's reason>" for the last failed call, or nothing without one.
std::string SystemReason() {
    // Copied first, since later calls may change errno. A call that succeeds need not clear it, so
    // a caller that wants the right reason sets it to 0 before it opens its file.
    const int error = errno;
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

void EnsureFolder(const std::string& dir) {
    std::error_code error;
    // Makes missing parents too, and a folder that already exists is no error. The is_directory
    // test after it catches a path that is something other than a folder.
    fs::create_directories(dir, error);
    if (error || !fs::is_directory(dir)) {
        throw ProgramError(kExitOutput,
                           "cannot make the folder " + dir + (error ? ": " + error.message() : ""));
    }
}

void EnsureParentFolder(const std::string& file) {
    // A bare name such as "shot.png" has an empty parent, which means the current folder and needs
    // no making.
    const fs::path parent = fs::path(file).parent_path();
    if (!parent.empty())
        EnsureFolder(parent.string());
}

std::string OutputPath(const std::string& dir, const std::string& name) {
    // Joining with an absolute name would drop the folder; the callers pass plain file names.
    return (fs::path(dir) / name).string();
}

// Reads and checks a time argument against the sequence [0, end).
int64_t TimeInSequence(const std::string& text, const HostSession& session, int64_t end,
                       bool endAllowed) {
    const TimecodeStyle tc = session.Format().Timecode();
    const int64_t ticks = ParseTime(text, tc);
    // The end itself is not a frame of the sequence, so it is accepted only where the caller reads
    // the exclusive end of a range, such as B in A..B or --to.
    if (ticks < 0 || ticks > end || (ticks == end && !endAllowed)) {
        throw ProgramError(kExitUsage, "time " + text + " (" + FormatTimecode(ticks, tc) +
                                           ") is outside the sequence, which runs from " +
                                           FormatTimecode(0, tc) + " to " +
                                           FormatTimecode(end, tc));
    }
    return ticks;
}

std::string FrameFileName(int64_t ticks, int64_t frameDuration, const char* extension) {
    // Keeps the divisions below defined when the format has no frame duration; the number in the
    // name is then the tick count itself.
    const int64_t d = frameDuration > 0 ? frameDuration : 1;
    char name[64];
    // With 10 ticks a frame, 1200 gives frame-000120.png and 1205 gives frame-000120-1205t.png.
    // Without the tick part, two times within one frame would get the same file name.
    if (ticks % d == 0) {
        std::snprintf(name, sizeof name, "frame-%06lld.%s", static_cast<long long>(ticks / d),
                      extension);
    } else {
        std::snprintf(name, sizeof name, "frame-%06lld-%lldt.%s", static_cast<long long>(ticks / d),
                      static_cast<long long>(ticks), extension);
    }
    return name;
}

// A frame inside every record of the table except the open end: the middle one.
std::vector<int64_t> SampleTimes(const SegmentTable& table, int64_t frameDuration) {
    const int64_t d = frameDuration > 0 ? frameDuration : 1;
    std::vector<int64_t> times;
    for (const SegmentRow& row : table.rows) {
        // The open end gets no sample, so the result can be shorter than the table, and an index
        // into it is not a row number.
        if (row.end == INT64_MAX)
            continue;
        // The first frame that starts inside the row, rounded up. With 10 ticks a frame, a row
        // from 25 to 58 has first 3 and last 5, so the sample is frame 4 at tick 40. A negative
        // start needs no correction, because integer division already rounds it towards zero,
        // which is up.
        const int64_t first = row.start >= 0 ? (row.start + d - 1) / d : row.start / d;
        const int64_t last = (row.end - 1) / d;
        int64_t t = (first + last) / 2 * d;
        // A row shorter than a frame may hold no frame start: from 12 to 18 gives first 2, last 1
        // and t = 10, which lies before the row. Its own start is used instead.
        if (t < row.start || t >= row.end)
            t = row.start;
        times.push_back(t);
    }
    return times;
}

// Ends the session, prints the host's accounting problems, and turns them into the exit code.
int Finish(HostSession& session, std::ostream& err, int code) {
    const std::vector<std::string> problems = session.End();
    for (const std::string& problem : problems)
        err << "kiln-host: host problem: " << problem << "\n";
    // Accounting problems only turn a success into a failure; a code that already reports one is
    // kept.
    if (code == kExitOk && !problems.empty())
        return kExitFramesFailed;
    return code;
}

// rendered counts the attempts, failed ones included, so the frames that came out well are
// rendered - failed.
struct RenderedSet {
    size_t rendered = 0;
    size_t failed = 0;
};

// Called with each frame's index in `times` and its result, before its pixels are dropped.
using FrameSink = std::function<void(size_t, const FrameResult&)>;
// The file a frame at a time goes to; empty: none is written.
using FrameNaming = std::function<std::string(int64_t)>;

// Files named frame-NNNNNN.png in `dir` (times between frames add -<ticks>t).
FrameNaming InFolder(const std::string& dir, int64_t frameDuration) {
    // The folder is captured by value because the returned function outlives this call.
    return [dir, frameDuration](int64_t time) {
        return OutputPath(dir, FrameFileName(time, frameDuration, "png"));
    };
}

// Checks a file name pattern: at most one %d, %Nd or %0Nd (N up to 20), %% for a percent
// sign; true when it holds a frame number.
bool CheckFramePattern(const std::string& pattern) {
    // Throws whenever it is called, so the code after each call can rely on the condition just
    // tested.
    const auto bad = [&] {
        throw ProgramError(kExitUsage, "--out " + pattern +
                                           ": a pattern holds %d, %6d or %06d for the frame "
                                           "number, %% for a percent sign");
    };
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        // Both signs are consumed together, so "%%d" is the plain text "%d" and does not count as
        // a frame number.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Takes at most three digits, enough for a leading 0 and a two-digit width. A fourth digit
        // is then found where the d must stand and is refused, and the number given to stoi stays
        // small.
        while (j < pattern.size() && j - i <= 3 && pattern[j] >= '0' && pattern[j] <= '9')
            ++j;
        if (j >= pattern.size() || pattern[j] != 'd')
            bad();
        // For "%06d" the digits are "06", read as 6. The limit of 20 lets ExpandFramePattern use a
        // small fixed buffer.
        if (j - i > 1 && std::stoi(pattern.substr(i + 1, j - i - 1)) > 20)
            bad();
        ++conversions;
        // Leaves i on the d, so that the loop's own step goes on behind it.
        i = j;
    }
    if (conversions > 1)
        throw ProgramError(kExitUsage, "--out " + pattern + ": more than one frame number");
    return conversions == 1;
}

// A checked pattern with its frame number written in.
std::string ExpandFramePattern(const std::string& pattern, int64_t frame) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        // CheckFramePattern must have accepted the pattern: neither this read nor the search for
        // the d below tests for the end of the text.
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (pattern[j] != 'd')
            ++j;
        // Replaces the d by lld to match the 64-bit argument: "%06d" becomes "%06lld", and frame
        // 42 is written as 000042. A width of at most 20 fits the buffer with room to spare.
        const std::string conversion = pattern.substr(i, j - i) + "lld";
        char number[64];
        std::snprintf(number, sizeof number, conversion.c_str(), static_cast<long long>(frame));
        out += number;
        i = j;
    }
    return out;
}

// Renders `times` one after the other and reports each on `out`; writes a picture (and
// description) each where `naming` says, and hands each to `sink`. Only one frame's pixels
// are held at a time. With `json`, each frame's record is added to it instead of a line.
RenderedSet RenderTimes(HostSession& session, const RenderSettings& settings,
                        const std::vector<int64_t>& times, const FrameNaming& naming,
                        std::ostream& out, std::ostream& err, const FrameSink& sink = {},
                        nlohmann::ordered_json* json = nullptr) {
    FrameRenderer renderer(session, settings);
    const TimecodeStyle tc = session.Format().Timecode();
    RenderedSet set;
    for (size_t index = 0; index < times.size(); ++index) {
        const int64_t time = times[index];
        const FrameResult result = renderer.Render(time);
        ++set.rendered;
        // Runs before the failure test, so a contact sheet receives failed frames too and can fill
        // their cells.
        if (sink)
            sink(index, result);
        nlohmann::ordered_json record;
        if (json) {
            record["time"] = TimeJson(time, tc);
            record["kind"] = NodeKindName(result.segment.kind);
        }
        // A failed frame does not stop the others. It is reported on err with or without JSON, and
        // its record holds the time, kind and error but no size or file.
        if (result.Failed()) {
            ++set.failed;
            err << "kiln-host: frame at " << FormatTimecode(time, tc) << ": " << result.error
                << "\n";
            if (json) {
                record["error"] = result.error;
                json->push_back(std::move(record));
            }
            continue;
        }
        std::string line = FormatTimecode(time, tc) + "  " + NodeKindName(result.segment.kind) +
                           "  " + std::to_string(result.image.width) + "x" +
                           std::to_string(result.image.height) + "  " +
                           (result.hasFrame ? FourCCText(result.framePixelFormat.HostCode())
                                            : std::string("no frame: black"));
        // Without a naming function, as for a contact sheet, the path stays empty and neither a
        // picture nor a description is written.
        const std::string picture = naming ? naming(time) : std::string();
        if (!picture.empty()) {
            // Asked for each frame because the frame number may stand in a folder name, as in
            // shot-%d/picture.png.
            EnsureParentFolder(picture);
            WriteImageFile(picture, result.image);
            line += "  -> " + picture;
            if (settings.describe) {
                const std::string txt = fs::path(picture).replace_extension(".txt").string();
                // Binary, so that every platform writes the same bytes.
                errno = 0;
                std::ofstream file(txt, std::ios::binary);
                file << result.description;
                // Pushes the buffered bytes out now, so that a write error shows in the stream's
                // state. Left to the destructor, the error would go unnoticed.
                file.flush();
                if (!file)
                    throw ProgramError(kExitOutput, "cannot write " + txt + SystemReason());
            }
        }
        if (json) {
            record["width"] = result.image.width;
            record["height"] = result.image.height;
            record["pixelFormat"] =
                result.hasFrame ? FourCCText(result.framePixelFormat.HostCode()) : std::string();
            if (!picture.empty())
                record["file"] = picture;
            json->push_back(std::move(record));
        } else {
            out << line << "\n";
        }
    }
    return set;
}

// The cell of a rendered frame in a contact sheet.
void AddToSheet(ContactSheetBuilder& sheet, size_t index, const FrameResult& frame,
                const TimecodeStyle& timecode) {
    // A failed frame gets a small black picture, so its cell keeps its place and its time label.
    // The index is the frame's position in the list of times, for which the sheet was sized.
    sheet.Set(static_cast<int32_t>(index), frame.Failed() ? RgbImage::Black(16, 9) : frame.image,
              FormatTimecode(frame.time, timecode),
              frame.Failed() ? std::string("failed") : NodeKindName(frame.segment.kind));
}

// The sample times of a contact sheet: at most `max`, spread over the segments.
std::vector<int64_t> SheetTimes(const SegmentTable& table, int64_t frameDuration, size_t max) {
    const std::vector<int64_t> all = SampleTimes(table, frameDuration);
    std::vector<int64_t> times;
    for (size_t index : SpreadIndexes(all.size(), max))
        times.push_back(all[index]);
    return times;
}

// What each row shows in the host's own timeline.
SegmentContents ContentsOf(const HostSession& session, const SegmentTable& table) {
    SegmentContents contents;
    // An unknown timeline still gives one empty text for each row: PrintTable and RunSegments pair
    // contents with rows by index.
    const std::optional<size_t> timeline = session.Model().FindTimeline(session.TimelineID());
    for (const SegmentRow& row : table.rows) {
        contents.push_back(timeline ? DescribeSegment(session.Model(), *timeline, row.start,
                                                      row.end, session.Format().frameDuration)
                                    : std::string());
    }
    return contents;
}

// How a table is printed: the full columns (the demo's), or the compact ones with what each
// segment shows.
enum class TableStyle { Full, Compact };

void PrintTable(HostSession& session, const SegmentTable& table, bool json, std::ostream& out,
                TableStyle style = TableStyle::Full) {
    const zubcore::Guid hash = session.System().GetSegmentsHash();
    if (json) {
        nlohmann::ordered_json doc = SegmentTableJson(table, session.Format(), session.TimelineID(),
                                                      session.TimelineName(), hash);
        if (style == TableStyle::Compact) {
            const SegmentContents contents = ContentsOf(session, table);
            // Pairs by position, so the "segments" array must hold the rows in the order of the
            // table.
            for (size_t i = 0; i < contents.size(); ++i)
                doc["segments"][i]["shows"] = contents[i];
        }
        out << doc.dump(2) << "\n";
    } else if (style == TableStyle::Compact) {
        PrintCompactSegmentTable(out, table, session.Format(), session.TimelineID(),
                                 session.TimelineName(), hash, ContentsOf(session, table));
    } else {
        PrintSegmentTable(out, table, session.Format(), session.TimelineID(),
                          session.TimelineName(), hash);
    }
}

// --quiet: warnings are not printed.
bool gQuiet = false;

void WarnUpdate(const HostSession& session, std::ostream& err) {
    for (const std::string& note : session.ImportNotes()) {
        if (!gQuiet)
            err << "kiln-host: note: " << note << "\n";
    }
    for (const std::string& warning : session.ImportWarnings()) {
        if (!gQuiet)
            err << "kiln-host: warning: " << warning << "\n";
    }
    // Printed even with --quiet, unlike the notes and warnings above. The command goes on, and the
    // answer does not change its exit code.
    if (session.UpdateResult() != 0) {
        err << "kiln-host: warning: UpdateTimeline answered " << session.UpdateResult() << "\n";
    }
}

// ---- Commands ------------------------------------------------------------------------------

int RunSegments(const SessionOptions& options, bool detailed, bool json, bool full,
                const std::string& then, std::ostream& out, std::ostream& err) {
    HostSession session(options);
    WarnUpdate(session, err);
    const TableStyle style = full ? TableStyle::Full : TableStyle::Compact;
    if (then.empty()) {
        PrintTable(session, ReadSegmentTable(session.System(), detailed), json, out, style);
        return Finish(session, err, kExitOk);
    }
    // The table before the edit needs the first sequence's format and hash; it is written
    // once the edit succeeded, so that a failure stays one line.
    std::ostringstream before;
    // JSON output describes only the table after the edit, so the earlier table is neither read
    // nor kept for it.
    if (!json)
        PrintTable(session, ReadSegmentTable(session.System(), detailed), false, before, style);
    const EditReport edit = session.Edit(then);
    if (!json)
        out << before.str() << "\nthen " << then << ":\n";
    for (const std::string& warning : edit.importWarnings) {
        if (!gQuiet)
            err << "kiln-host: warning: " << warning << "\n";
    }
    if (edit.updateResult != 0)
        err << "kiln-host: warning: UpdateTimeline answered " << edit.updateResult << "\n";
    // Read again after the edit, from the same session: the reused and built counts say how much
    // of the earlier render system's work carried over.
    const SegmentTable after = ReadSegmentTable(session.System(), detailed);
    if (json) {
        nlohmann::ordered_json doc =
            SegmentTableJson(after, session.Format(), session.TimelineID(), session.TimelineName(),
                             session.System().GetSegmentsHash());
        if (style == TableStyle::Compact) {
            const SegmentContents contents = ContentsOf(session, after);
            for (size_t i = 0; i < contents.size(); ++i)
                doc["segments"][i]["shows"] = contents[i];
        }
        // Stands beside the table in one document, so that standard output stays a single JSON
        // value.
        doc["edit"] = {{"then", then}, {"reused", edit.reused}, {"built", edit.built}};
        out << doc.dump(2) << "\n";
    } else {
        PrintTable(session, after, false, out, style);
        out << "edit: " << edit.reused << " segment tree(s) reused, " << edit.built << " built\n";
    }
    return Finish(session, err, kExitOk);
}

// What `render` is asked for beyond the session.
struct RenderArguments {
    std::vector<std::string> at;
    int every = 1;
    // Exactly one of outPattern and outDir must be set; the option parser does not check this,
    // RunRender does.
    std::string outPattern;
    std::string outDir;
    std::string resolution = "full";
    bool json = false;
};

// The times of --at arguments: a TIME, or A..B for the frames from A up to B (B not
// included), every `every`th frame of a range.
std::vector<int64_t> RenderTimesOf(const RenderArguments& args, const HostSession& session,
                                   int64_t end) {
    const int64_t d = session.Format().frameDuration > 0 ? session.Format().frameDuration : 1;
    std::vector<int64_t> times;
    for (const std::string& text : args.at) {
        const size_t dots = text.find("..");
        if (dots == std::string::npos) {
            // A single time must be a frame of the sequence, so the end is refused here, while a
            // range may end on it.
            times.push_back(TimeInSequence(text, session, end, false));
        } else {
            const int64_t from = TimeInSequence(text.substr(0, dots), session, end, false);
            const int64_t to = TimeInSequence(text.substr(dots + 2), session, end, true);
            // Equal ends are accepted and add no frame.
            if (to < from)
                throw ProgramError(kExitUsage,
                                   "--at " + text + ": the range ends before it starts");
            // With --every 2 and 10 ticks a frame, the range from 100 to 150 gives 100, 120 and
            // 140. The sum is unsigned because a step beyond an end close to the largest int64_t
            // would overflow a signed one.
            const uint64_t step = static_cast<uint64_t>(args.every) * static_cast<uint64_t>(d);
            for (uint64_t t = static_cast<uint64_t>(from); t < static_cast<uint64_t>(to);
                 t += step) {
                times.push_back(static_cast<int64_t>(t));
                // Stops a huge range as soon as the limit is passed, instead of filling memory
                // first. The same test after the range then reports it.
                if (times.size() > kMaxRenderFrames)
                    break;
            }
        }
        // times collects all --at arguments, so the limit applies to their total and not to each
        // range.
        if (times.size() > kMaxRenderFrames) {
            throw ProgramError(kExitUsage, "--at asks for more than " +
                                               std::to_string(kMaxRenderFrames) +
                                               " frames; use --every or a shorter range");
        }
    }
    return times;
}

// The divisor of a --resolution name.
int32_t ResolutionDivisor(const std::string& name) {
    // A picture at "half" is asked for with divisor 2. Names not listed here count as full, so the
    // list offered by the options has to match this one.
    return name == "eighth" ? 8 : name == "quarter" ? 4 : name == "half" ? 2 : 1;
}

int RunRender(const SessionOptions& options, const RenderArguments& args, RenderSettings settings,
              std::ostream& out, std::ostream& err) {
    // The two tests are equal both when neither option is given and when both are, so one
    // comparison refuses either case.
    if (args.outPattern.empty() == args.outDir.empty())
        throw ProgramError(kExitUsage, "render needs one of --out PATTERN and --out-dir DIR");
    // The pattern and the file type are checked before the session is made, so a mistyped option
    // is reported without loading the plug-in.
    const bool numbered = !args.outPattern.empty() && CheckFramePattern(args.outPattern);
    if (!args.outPattern.empty() && ImageTypeOf(args.outPattern).empty()) {
        throw ProgramError(kExitUsage, "--out " + args.outPattern +
                                           ": the file name must end in .png, .jpg or .jpeg");
    }
    settings.resolution = ResolutionDivisor(args.resolution);
    HostSession session(options);
    WarnUpdate(session, err);
    const int64_t end = SequenceEnd(ReadSegmentTable(session.System(), false));
    const std::vector<int64_t> times = RenderTimesOf(args, session, end);
    // How many frames there are is known only once the times are resolved against the sequence. A
    // fixed name is fine for one frame, but with more each picture would overwrite the last.
    if (!args.outPattern.empty() && !numbered && times.size() > 1) {
        throw ProgramError(kExitUsage, "--out " + args.outPattern + " names one file for " +
                                           std::to_string(times.size()) +
                                           " frames: put %06d where the frame number goes");
    }
    const int64_t d = session.Format().frameDuration;
    FrameNaming naming;
    if (!args.outDir.empty()) {
        EnsureFolder(args.outDir);
        naming = InFolder(args.outDir, d);
    } else {
        const std::string pattern = args.outPattern;
        naming = [pattern, d](int64_t time) {
            // The number is that of the frame containing the time. Without a frame duration the
            // ticks themselves are written, which avoids a division by zero.
            return ExpandFramePattern(pattern, d > 0 ? time / d : time);
        };
    }
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    const RenderedSet set =
        RenderTimes(session, settings, times, naming, out, err, {}, args.json ? &frames : nullptr);
    // In this mode RenderTimes has collected the records and printed no lines, so out receives one
    // document.
    if (args.json) {
        nlohmann::ordered_json doc;
        doc["frames"] = std::move(frames);
        doc["rendered"] = set.rendered;
        doc["failed"] = set.failed;
        out << doc.dump(2) << "\n";
    }
    return Finish(session, err, set.failed == 0 ? kExitOk : kExitFramesFailed);
}

int RunContactSheet(const SessionOptions& options, const std::string& file, int max,
                    const std::string& resolution, std::ostream& out, std::ostream& err) {
    if (ImageTypeOf(file).empty()) {
        throw ProgramError(kExitUsage,
                           "--out " + file + ": the file name must end in .png, .jpg or .jpeg");
    }
    HostSession session(options);
    WarnUpdate(session, err);
    const int64_t d = session.Format().frameDuration;
    const SegmentTable table = ReadSegmentTable(session.System(), false);
    // The count before thinning, kept for the summary: 300 samples cut to 200 are reported as "200
    // segment(s) of 300 (--max 200)".
    const size_t segments = SampleTimes(table, d).size();
    if (segments == 0) {
        throw ProgramError(kExitInput,
                           "the sequence has no segment before its open end: no contact sheet");
    }
    const std::vector<int64_t> times = SheetTimes(table, d, static_cast<size_t>(max));
    ContactSheetBuilder sheet(static_cast<int32_t>(times.size()));
    // Receives the line RenderTimes writes for each frame and is then dropped, as this command
    // prints only its summary.
    std::ostringstream quiet;
    RenderSettings settings;
    settings.resolution = ResolutionDivisor(resolution);
    // The empty naming writes no frame files; the pictures reach the sheet through the sink, one
    // at a time as they are rendered.
    const RenderedSet set = RenderTimes(
        session, settings, times, {}, quiet, err, [&](size_t index, const FrameResult& frame) {
            AddToSheet(sheet, index, frame, session.Format().Timecode());
        });
    EnsureParentFolder(file);
    WriteImageFile(file, sheet.Sheet());
    out << "contact sheet of " << set.rendered << " segment(s)";
    if (set.rendered < segments)
        out << " of " << segments << " (--max " << max << ")";
    out << " -> " << file << "\n";
    return Finish(session, err, set.failed == 0 ? kExitOk : kExitFramesFailed);
}

// What `play` is asked for beyond the session.
struct PlayArguments {
    std::string from, to;
    int loops = 1;
    // Needed because loops is 1 both by default and after --loop 1, and the two differ when a
    // duration is given: the first repeats until the time is up, the second plays once.
    bool loopGiven = false;
    double duration = 0;
    std::string threads = "1";
    int lookahead = 0;
    bool realtime = false;
    double cancelRate = 0;
    double failRate = 0;
    double noFrameRate = 0;
    double lateRate = 0;
    int lateMs = 200;
    int replaceEvery = 0;
    uint64_t seed = 0;
    std::string cancelOutcome = "fail";
    std::string resolution = "full";
    bool json = false;
};

// "all" or 0: one thread per core; otherwise 1 to 256.
int PlayThreads(const std::string& text) {
    // hardware_concurrency may answer 0 when the number of cores is unknown; one thread is used
    // then.
    if (text == "all" || text == "0")
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int threads = 0;
    // At most three digits reach stoi, so it cannot throw. Text such as "-4", "2x" or "1000"
    // leaves threads at 0 and ends in the usage error below.
    bool digits = !text.empty() && text.size() <= 3;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        threads = std::stoi(text);
    if (threads < 1 || threads > 256) {
        throw ProgramError(kExitUsage, "bad --threads \"" + text +
                                           "\": expected 1 to 256, or 0 or all for every core");
    }
    return threads;
}

int RunPlay(const SessionOptions& options, const PlayArguments& args, std::ostream& out,
            std::ostream& err) {
    const int threads = PlayThreads(args.threads);
    // Before any work, so that a signal during loading is a stop too.
    const InterruptScope interrupts;
    // A copy, since the thread count and the assert setting are changed for this command only. A
    // host thread count of 0 or less stands for "not given": the option itself accepts 1 to 256.
    SessionOptions quiet = options;
    // As many host render threads as player threads, unless asked otherwise.
    if (quiet.hostThreads <= 0)
        quiet.hostThreads = threads;
    // Every frame the host hands over must be released by the time the session ends.
    const int64_t buffersBefore = VF::LiveQPixCount();
    // Both counters are read before the session exists and again after it has ended, so only the
    // difference counts and objects alive earlier do no harm.
    const int64_t framesBefore = VF::LiveVideoFrameCount();
    quiet.quietAsserts = true;
    HostSession session(quiet);
    WarnUpdate(session, err);
    const int64_t end = SequenceEnd(ReadSegmentTable(session.System(), false));
    // Either --to or --duration bounds the playback, so the open end is refused only when both are
    // absent.
    if (end == std::numeric_limits<int64_t>::max() && args.to.empty() && args.duration <= 0) {
        throw ProgramError(kExitUsage,
                           "the sequence's last segment runs to the largest time, which would "
                           "take years to play: give --to or --duration");
    }
    PlayOptions play;
    play.from = args.from.empty() ? 0 : TimeInSequence(args.from, session, end, false);
    play.to = args.to.empty() ? end : TimeInSequence(args.to, session, end, true);
    if (play.to < play.from) {
        throw ProgramError(kExitUsage, "--to " + args.to + " lies before --from " + args.from);
    }
    // A duration alone loops the range until the time is up.
    play.loops = args.duration > 0 && !args.loopGiven ? 0 : args.loops;
    play.duration = args.duration;
    play.threads = threads;
    play.lookahead = args.lookahead;
    play.realtime = args.realtime;
    play.cancelRate = args.cancelRate;
    play.replaceEvery = args.replaceEvery;
    play.seed = args.seed;
    play.progress = &err;
    // IsTerminal looks at the process's standard error, which says nothing about err when the
    // caller passed another stream; hence the comparison of addresses first.
    play.progressBar = &err == &std::cerr && IsTerminal(stderr);
    RandomFaults faults;
    // The same seed goes to the player's random withdrawals and to the host's faults, so one
    // --seed sets both.
    faults.seed = args.seed;
    faults.failRate = args.failRate;
    faults.noFrameRate = args.noFrameRate;
    faults.lateRate = args.lateRate;
    faults.lateMax = std::chrono::milliseconds(args.lateMs);
    session.Renderer().SetRandomFaults(faults);
    // "fail" is the remaining case and has no comparison of its own; the option's list of names
    // keeps other texts out.
    session.Renderer().SetCancelOutcome(args.cancelOutcome == "deliver"    ? CancelOutcome::Deliver
                                        : args.cancelOutcome == "no-frame" ? CancelOutcome::NoFrame
                                                                           : CancelOutcome::Fail);
    // The player gets the address of the flag. InterruptScope was declared before the session and
    // the renderer, so it is destroyed after them and covers the whole run.
    play.stop = &InterruptScope::Flag();
    RenderSettings settings;
    settings.resolution = ResolutionDivisor(args.resolution);
    FrameRenderer renderer(session, settings);
    const PlaySummary summary = Play(session, renderer, play);
    // The JSON form has to wait until the checks below are done, because their results go into the
    // same document.
    if (!args.json)
        PrintPlaySummary(out, summary);

    std::vector<std::string> problems = PlayProblems(summary);
    // Has to come before the two counts below, since buffers and frames the session still holds
    // would otherwise be taken for leftovers.
    const std::vector<std::string> hostProblems = session.End();
    for (const std::string& problem : hostProblems)
        err << "kiln-host: host problem: " << problem << "\n";
    // A difference in either direction is a problem: a count of 3 before and 5 after is reported
    // as 2 still alive, and a negative one means that objects from before the run are gone.
    if (const int64_t left = VF::LiveQPixCount() - buffersBefore; left != 0)
        problems.push_back(std::to_string(left) + " host frame buffer(s) still alive");
    if (const int64_t left = VF::LiveVideoFrameCount() - framesBefore; left != 0)
        problems.push_back(std::to_string(left) + " video frame(s) still alive");
    for (const std::string& problem : problems)
        err << "kiln-host: check failed: " << problem << "\n";
    const size_t failedChecks = problems.size() + hostProblems.size();
    if (args.json) {
        nlohmann::ordered_json doc = PlaySummaryJson(summary);
        doc["hostThreads"] = quiet.hostThreads;
        doc["playerThreads"] = threads;
        nlohmann::ordered_json checks = nlohmann::ordered_json::array();
        for (const std::string& problem : problems)
            checks.push_back(problem);
        for (const std::string& problem : hostProblems)
            checks.push_back(problem);
        doc["failedChecks"] = std::move(checks);
        out << doc.dump(2) << "\n";
    } else {
        out << "checks: "
            << (failedChecks == 0 ? std::string("passed")
                                  : std::to_string(failedChecks) + " failed")
            << "\n";
    }
    // A failed check takes precedence over a signal: an interrupted run that also left problems
    // returns kExitFramesFailed, and kExitInterrupted is returned only when the checks passed.
    if (failedChecks != 0)
        return kExitFramesFailed;
    return InterruptScope::Signal() != 0 ? kExitInterrupted : kExitOk;
}

// The demo's media nodes and the test movie each reads with demo --media: small numbered
// movies in the codecs the host reads, scaled to the demo's frame by the host's conversion.
struct DemoMovie {
    const char* node;
    const char* file;
    // Held as an int because the enum comes from a header included only with
    // KILN_HAS_DECODED_MEDIA, while this struct is compiled in every build.
    int codec;  // media::TestCodec
    int32_t width, height;
};
constexpr int32_t kDemoMovieFrames = 96;

// Writes the demo's test movies into `dir` and beside them the demo document whose media nodes
// name them (relative URLs); returns the document's path.
std::string WriteDemoMedia(const SessionOptions& options, const std::string& dir,
                           std::ostream& out) {
    // The path returned by this function replaces the sequence path in RunDemo, so a document
    // given by the user would be dropped without a word.
    if (!options.sequencePath.empty()) {
        throw ProgramError(kExitUsage,
                           "demo --media renders the built-in demo sequence; give no SEQUENCE");
    }
#if defined(KILN_HAS_DECODED_MEDIA)
    using media::TestCodec;
    // The first column has to match the names or keys of media nodes in the demo document; an
    // entry that matches none still gives a movie, but no node reads it.
    const DemoMovie movies[] = {
        {"interview", "interview.mp4", static_cast<int>(TestCodec::H264), 320, 180},
        {"broll", "broll.mov", static_cast<int>(TestCodec::ProRes), 320, 180},
        {"city", "city.mov", static_cast<int>(TestCodec::DNxHR), 320, 180},
        {"camera1", "camera1.mkv", static_cast<int>(TestCodec::FFV1), 320, 180},
        {"camera2", "camera2.avi", static_cast<int>(TestCodec::MJPEG), 320, 180},
        {"camera3", "camera3.mp4", static_cast<int>(TestCodec::H264), 320, 180},
        {"camera4", "camera4.mov", static_cast<int>(TestCodec::ProRes), 320, 180},
        {"uhdMedia", "uhd.mp4", static_cast<int>(TestCodec::H264), 640, 360},
    };
    EnsureFolder(dir);
    for (const DemoMovie& movie : movies) {
        media::TestMovieOptions written;
        written.codec = static_cast<TestCodec>(movie.codec);
        written.width = movie.width;
        written.height = movie.height;
        written.frameCount = kDemoMovieFrames;
        const std::string path = OutputPath(dir, movie.file);
        const media::WriteResult result = media::WriteTestMovie(path, written);
        // The first failure ends the command. Movies written before it stay in the folder, and no
        // demo.json is written that would refer to a missing one.
        if (!result.ok)
            throw ProgramError(kExitOutput, "cannot write " + path + ": " + result.error);
    }
    // Every media node the table names gets its movie; offline and nested media stay so.
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(DemoDocumentText());
    // A std::function, because the lambda calls itself by this name to go down the document.
    const std::function<void(nlohmann::ordered_json&, const std::string&)> visit =
        [&](nlohmann::ordered_json& value, const std::string& key) {
            if (value.is_array()) {
                // Items of an array have no key, so a media node found there is matched by its own
                // "name" alone.
                for (nlohmann::ordered_json& item : value)
                    visit(item, std::string());
                return;
            }
            if (!value.is_object())
                return;
            if (value.value("type", std::string()) == "Media" && !value.contains("nested")) {
                // A node without a "name" goes by the key it is stored under: a media object under
                // "city" gets city.mov.
                const std::string name = value.value("name", key);
                for (const DemoMovie& movie : movies) {
                    // Creates "properties" if the node has none. The bare file name is enough
                    // because demo.json is written into the same folder as the movies.
                    if (name == movie.node)
                        value["properties"]["Host::MediaURL"] = movie.file;
                }
            }
            for (auto& [childKey, child] : value.items())
                visit(child, childKey);
        };
    visit(document, std::string());
    const std::string path = OutputPath(dir, "demo.json");
    errno = 0;
    std::ofstream file(path, std::ios::binary);
    file << document.dump(2) << "\n";
    file.flush();
    if (!file)
        throw ProgramError(kExitOutput, "cannot write " + path + SystemReason());
    out << "test media: " << std::size(movies) << " movie(s) of " << kDemoMovieFrames
        << " frames and the demo sequence over them in " << dir << ":\n  " << path << "\n\n";
    return path;
#else
    (void)dir;
    (void)out;
    throw ProgramError(kExitUsage,
                       "demo --media needs a kiln-host built with FFmpeg's libraries; this one "
                       "draws synthetic media only");
#endif
}

int RunDemo(const SessionOptions& options, const std::string& dir, const std::string& mediaDir,
            std::ostream& out, std::ostream& err) {
    // A copy, so that the path of the generated document can replace the sequence path; without
    // --media the options are used as given.
    SessionOptions demo = options;
    if (!mediaDir.empty())
        demo.sequencePath = WriteDemoMedia(options, mediaDir, out);
    HostSession session(demo);
    WarnUpdate(session, err);
    const int64_t d = session.Format().frameDuration;
    const SegmentTable table = ReadSegmentTable(session.System(), false);
    PrintTable(session, table, false, out);
    EnsureFolder(dir);
    {
        // The block closes the file before rendering starts, so the table is complete on disk even
        // if rendering is broken off by an exception.
        const std::string json = OutputPath(dir, "segments.json");
        std::ofstream file(json, std::ios::binary);
        file << SegmentTableJson(table, session.Format(), session.TimelineID(),
                                 session.TimelineName(), session.System().GetSegmentsHash())
                    .dump(2)
             << "\n";
        file.flush();
        if (!file)
            throw ProgramError(kExitOutput, "cannot write " + json + SystemReason());
    }
    out << "\nrendering one frame of each segment:\n";
    const std::vector<int64_t> times = SheetTimes(table, d, kMaxSheetCells);
    ContactSheetBuilder builder(static_cast<int32_t>(times.size()));
    const RenderedSet set =
        RenderTimes(session, RenderSettings(), times, InFolder(dir, d), out, err,
                    [&](size_t index, const FrameResult& frame) {
                        AddToSheet(builder, index, frame, session.Format().Timecode());
                    });
    const std::string sheet = OutputPath(dir, "contact-sheet.png");
    WritePng(sheet, builder.Sheet());
    // Failed frames are subtracted because RenderTimes writes no file for them, although they have
    // a black cell in the sheet.
    out << "\nwrote " << set.rendered - set.failed << " frame(s), the contact sheet and "
        << "the segment table to " << dir << ":\n  " << sheet << "\n  "
        << OutputPath(dir, "segments.json") << "\n";
    return Finish(session, err, set.failed == 0 ? kExitOk : kExitFramesFailed);
}

// Loads, starts, reads and stops the plug-in, then reports the host's suite and handle
// accounting: the quick check that everything is wired.
int RunCheck(const SessionOptions& options, std::ostream& out) {
    HostSession session(options);
    out << "plug-in: " << session.Plugin().Path() << "\nentry points:\n";
    for (const std::string& name : session.Plugin().EntryPointNames())
        out << "  " << name << "\n";
    // These lines report what the session's construction has already done. An exception there
    // leaves the function before anything is printed.
    out << "Initialize: done\nCreateRenderSystem: timeline " << session.TimelineID() << "\n";
    out << "UpdateTimeline: " << session.UpdateResult() << "\n";
    const SegmentTable table = ReadSegmentTable(session.System(), false);
    out << table.rows.size() << " segment record(s)\n";
    // The session is ended here and not by Finish, because the problems go to out as part of the
    // report.
    const std::vector<std::string> problems = session.End();
    out << "Terminate: done\n";
    Host& host = session.HostInstance();
    std::string why;
    // Judged only after End, since suites that are held until the plug-in terminates would
    // otherwise count as not released. The session object itself still exists, so its host can be
    // asked.
    const bool balanced = host.SuitesBalanced(&why);
    size_t acquired = 0;
    for (const SuiteEvent& event : host.SuiteEvents())
        acquired += event.acquire ? 1 : 0;
    out << "suites: " << acquired << " acquired, "
        << (balanced ? "every one released once" : "NOT balanced: " + why) << "\n";
    if (problems.empty())
        out << "handles: all released\n";
    for (const std::string& problem : problems)
        out << "problem: " << problem << "\n";
    // The exit code follows the problems returned by End; the balance of the suites is printed
    // above but not tested here.
    return problems.empty() ? kExitOk : kExitFramesFailed;
}

}  // namespace

int RunProgram(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Options keep references to the variables they are bound to and fill them during parse. Those
    // variables are therefore declared at the level of this function, where they live until the
    // command has run.
    CLI::App app{"Stand-in host for the Kiln render plug-in: loads " KILN_PLUGIN_FILE_NAME
                 " through its exported entry points and drives it over a sequence document "
                 "(the built-in demo sequence when none is given).",
                 "kiln-host"};
    app.footer(kFooter);
    // Lets global options such as --plugin stand after the command's name as well. Subcommands
    // take over this setting when they are added, so it has to be made before them, and so does
    // the one for Windows-style options.
    app.fallthrough();
    // Paths start with '/' on Windows too: never read them as options.
    app.allow_windows_style_options(false);
    // No command at all passes the parser, so that --version works alone and a missing command
    // gets its own message further down.
    app.require_subcommand(0, 1);

    SessionOptions session;
    app.add_option("--plugin", session.pluginPath,
                   "The plug-in library (default: " + DefaultPluginPath() + ")");
    app.add_option("--sequence-format", session.otioFormat,
                   "Sequence format for .otio files that give none, e.g. 1920x1080@24")
        ->type_name("WxH[@RATE]");
    app.add_flag("--keep-hidden-cuts", session.keepHiddenCuts,
                 "OpenTimelineIO: cut a segment at every edit, also where what shows does not "
                 "change (for looking into a timeline's layout)");
    bool version = false;
    app.add_flag("--version", version, "Print the program's version");
    app.add_flag("--quiet", gQuiet, "Print no notes and warnings");
    // Held in MiB for the help text and the option: the byte limit is shifted down by 20 bits here
    // and the result shifted up again after parsing.
    uint64_t maxFileMegabytes = kDefaultFileSizeLimit >> 20;
    app.add_option("--max-file-size", maxFileMegabytes,
                   "Largest sequence or timeline file read, in MiB")
        ->type_name("MIB")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 24))
        ->capture_default_str();
    app.add_option("--sequence", session.sequencePath,
                   "The sequence file, as the SEQUENCE argument of the commands");
    app.add_option("--timeline", session.timelineID,
                   "Timeline ID to render (default: the document's first)");
    app.add_flag("--alternate-acquire", session.alternateAcquire,
                 "Have the render system acquire segment lists by their top-level and nested "
                 "variants");
    app.add_option("--qualifier", session.acquireQualifier,
                   "Text passed with every segment-list acquisition");
    // An option bound to a list would go on taking words, so in "--trace Timeline.AddSegments:10
    // segments" it would take the command too. Without extra arguments each --trace takes one
    // value and is repeated for more.
    app.add_option("--trace", session.traces,
                   "Enable a trace category, e.g. Timeline.AddSegments:10 (repeatable)")
        ->type_name("CATEGORY[:LEVEL]")
        ->allow_extra_args(false);
    app.add_option("--accelerated", session.accelerated,
                   "Make an accelerated renderer with this display name active");
    app.add_flag("--transmit-grid", session.transmitGrid,
                 "Multicam transmits its grid view rather than the program picture");
    // The range starts at 1, which leaves values below it to mean "not given"; RunPlay depends on
    // that.
    app.add_option("--host-threads", session.hostThreads, "Render threads of the host")
        ->check(CLI::Range(1, 256));
    app.add_option("--host-cache", session.hostCacheMegabytes,
                   "Bound of the host's frame cache in MiB (default 256; 0: no frame is cached)")
        ->type_name("MIB")
        ->check(CLI::Range(0, 1 << 20));
    app.add_flag("--synthetic", session.syntheticMedia,
                 "Draw every media's synthetic picture, even where it names a file");
    app.add_flag("--burn-in", session.burnIn,
                 "Draw the synthetic label box (name, frame, source frame) over decoded media");
    // From the host's render threads, one at a time.
    session.mediaNotices = [&err](const MediaNotice& notice) {
        // Failures are printed even with --quiet; only the milder notices are suppressed. The
        // callback refers to err, so the caller's stream has to outlive the session.
        if (notice.failure) {
            err << "kiln-host: media error: " << notice.text << "\n";
        } else if (!gQuiet) {
            err << "kiln-host: warning: " << notice.text << "\n";
        }
    };

    // Every command gets its own positional argument, all bound to the field that --sequence fills
    // as well, so the commands need not know which form was used.
    const auto addSequence = [&](CLI::App* command) {
        command->add_option("sequence", session.sequencePath,
                            "Sequence document (docs/sequence-format.md) or .otio file "
                            "(docs/otio-import.md); default: the built-in demo");
    };

    bool detailed = false, json = false, fullTable = false;
    std::string then;
    CLI::App* segments = app.add_subcommand("segments", "Print the segment table");
    addSequence(segments);
    segments->add_flag("--detailed", detailed, "The detailed map (nested segments overlaid)");
    segments->add_flag("--json", json, "Machine-readable output");
    segments->add_flag("--full", fullTable,
                       "Every column: ticks, offsets, segment IDs and the statistics");
    segments
        ->add_option("--then", then,
                     "Then update the same render system to this sequence, as after an edit, "
                     "and say how many segment trees were reused and built")
        ->type_name("SEQUENCE");

    std::string outDir, outFile;
    RenderArguments renderArgs;
    RenderSettings settings;
    std::string pixelFormat = "bgra";
    // Shared by render, play and contact-sheet. A name added here also needs a case in
    // ResolutionDivisor, which otherwise treats it as full.
    const std::vector<std::string> resolutions = {"full", "half", "quarter", "eighth"};
    const char* resolutionHelp =
        "Size frames are asked for, as a fraction of the sequence's: full, half, quarter or "
        "eighth (a draft)";
    CLI::App* render = app.add_subcommand("render", "Render frames to picture files");
    addSequence(render);
    // One value for each --at, so that in "--at 10 clip.json" the second word is read as the
    // sequence and not as another time.
    render
        ->add_option("--at", renderArgs.at,
                     "Time of a frame, or A..B for the frames from A up to B, B not included "
                     "(repeatable)")
        ->required()
        ->type_name("TIME|A..B")
        ->allow_extra_args(false);
    // The lower limit of 1 matters to RenderTimesOf, where a step of 0 would add the same time
    // again and again.
    render->add_option("--every", renderArgs.every, "In a range, every Nth frame")
        ->check(CLI::Range(1, 1 << 30))
        ->capture_default_str();
    render
        ->add_option("--out", renderArgs.outPattern,
                     "File name pattern, %06d standing for the frame number, ending in .png "
                     "or .jpg (e.g. frames/shot-%06d.png)")
        ->type_name("PATTERN");
    render->add_option("--out-dir", renderArgs.outDir, "Folder for frame-NNNNNN.png files")
        ->type_name("DIR");
    render->add_option("--resolution", renderArgs.resolution, resolutionHelp)
        ->check(CLI::IsMember(resolutions))
        ->capture_default_str();
    render->add_flag("--describe", settings.describe,
                     "Also write the frame store's description text beside each picture (.txt)");
    render
        ->add_option("--pixel-format", pixelFormat,
                     "Pixel format to request (bgra, argb, vuya, VUYA, ...)")
        ->capture_default_str();
    render->add_flag("--any-pixel-format", settings.acceptFormatList,
                     "Let the host choose from the plug-in's list of pixel formats");
    render->add_flag("--json", renderArgs.json, "A JSON summary of the frames instead of lines");

    PlayArguments playArgs;
    CLI::App* play = app.add_subcommand("play", "Play a range as a player would and summarise");
    addSequence(play);
    play->add_option("--from", playArgs.from, "First time (default: the start)")->type_name("TIME");
    play->add_option("--to", playArgs.to,
                     "End of the range, exclusive (default: the sequence's end)")
        ->type_name("TIME");
    // The option object is kept because only its count tells, after parsing, whether --loop was
    // given.
    CLI::Option* loopOption =
        play->add_option("--loop", playArgs.loops, "Play the range this many times")
            ->check(CLI::Range(1, 1000));
    play->add_option("--duration", playArgs.duration,
                     "Play for this many seconds, looping the range (with --loop: whichever "
                     "ends first)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.001, 1e7));
    play->add_option("--threads", playArgs.threads,
                     "Threads preparing frames; 0 or all: one per core")
        ->type_name("N|all")
        ->capture_default_str();
    // 0 is refused here because the field's initial 0 means that the option was not given.
    play->add_option("--lookahead", playArgs.lookahead,
                     "Frames requested ahead (default: 2 x threads + 2)")
        ->check(CLI::Range(1, 1000));
    play->add_flag("--realtime", playArgs.realtime,
                   "Keep to the sequence's rate; late frames are dropped and cancelled");
    play->add_option("--cancel-rate", playArgs.cancelRate,
                     "Share of the requests withdrawn at random before their turn (half of "
                     "them requested again)")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    play->add_option("--fail-rate", playArgs.failRate,
                     "Share of the host's renders that fail (half of them handing a frame over "
                     "anyway)")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    play->add_option("--no-frame-rate", playArgs.noFrameRate,
                     "Share of the host's other renders that succeed without a frame")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    play->add_option("--late-rate", playArgs.lateRate,
                     "Share of the host's renders delivered late (1 ms to --late-ms)")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    play->add_option("--late-ms", playArgs.lateMs, "Longest delay of a late delivery")
        ->type_name("MAX")
        ->check(CLI::Range(1, 5000))
        ->capture_default_str();
    play->add_option("--replace-every", playArgs.replaceEvery,
                     "Replace the render system (the old one as predecessor) after every N "
                     "prepared frames, while other threads render with the old one")
        ->type_name("N")
        ->check(CLI::Range(0, 100000000));
    play->add_option("--cancel-outcome", playArgs.cancelOutcome,
                     "What a host render does when a cancel reaches it: fail, no-frame (succeed "
                     "without a frame) or deliver (as if not cancelled)")
        ->check(CLI::IsMember({"fail", "no-frame", "deliver"}))
        ->capture_default_str();
    play->add_option("--resolution", playArgs.resolution, resolutionHelp)
        ->check(CLI::IsMember(resolutions))
        ->capture_default_str();
    play->add_flag("--json", playArgs.json, "The summary as JSON");
    play->add_option("--seed", playArgs.seed, "Seed of the random withdrawals and host faults")
        ->type_name("N")
        ->capture_default_str();

    int sheetMax = 200;
    CLI::App* sheet = app.add_subcommand("contact-sheet", "One picture: a frame of each segment");
    addSequence(sheet);
    sheet->add_option("--out", outFile, "The picture to write (.png, .jpg or .jpeg)")->required();
    // The limit of at least 1 keeps the cast to size_t in RunContactSheet from turning a negative
    // number into a huge one. The help text and the check use the same constant.
    sheet
        ->add_option("--max", sheetMax,
                     "At most this many frames, spread over the segments (1 to " +
                         std::to_string(kMaxSheetCells) + ")")
        ->check(CLI::Range(1, static_cast<int>(kMaxSheetCells)))
        ->capture_default_str();
    std::string sheetResolution = "full";
    sheet->add_option("--resolution", sheetResolution, resolutionHelp)
        ->check(CLI::IsMember(resolutions))
        ->capture_default_str();

    CLI::App* demo = app.add_subcommand(
        "demo", "Table, frames and contact sheet of the demo sequence (or SEQUENCE) into a folder");
    addSequence(demo);
    demo->add_option("--out-dir", outDir, "Folder for the files")->required()->type_name("DIR");
    std::string demoMedia;
    demo->add_option("--media", demoMedia,
                     "Write small test movies into DIR and render the demo over them, decoded")
        ->type_name("DIR");

    CLI::App* check =
        app.add_subcommand("check", "Start and stop the plug-in and report the host's accounting");
    addSequence(check);

    ReportArguments reportArgs;
    CLI::App* report = app.add_subcommand(
        "report", "A self-contained HTML page of the timeline's segments, with thumbnails");
    addSequence(report);
    report->add_option("--out-dir", reportArgs.outDir, "Folder for index.html and its pictures")
        ->required()
        ->type_name("DIR");
    report
        ->add_option("--then", reportArgs.then,
                     "Then update to this sequence and show which segments were reused and "
                     "rebuilt")
        ->type_name("SEQUENCE");

    ExportArguments exportArgs;
    CLI::App* exporting = app.add_subcommand(
        "export", "Render every frame through the plug-in into a movie or image sequence");
    addSequence(exporting);
    // Not marked as required, because whether --out is needed depends on --plan and --chunk, which
    // the parser does not relate to it.
    exporting->add_option("--out", exportArgs.out,
                          "The movie (.mov, .mp4, .mkv; video only) or image pattern "
                          "(frames/%06d.png); required except with --plan and --chunk");
    exporting
        ->add_option("--codec", exportArgs.codec,
                     "h264, prores, dnxhr or ffv1 (default: prores in .mov, h264 in .mp4, "
                     "ffv1 in .mkv)")
        ->check(CLI::IsMember({"h264", "prores", "dnxhr", "ffv1", "png"}));
    exporting->add_option("--crf", exportArgs.crf, "H.264 constant quality")
        ->check(CLI::Range(0, 51))
        ->capture_default_str();
    exporting->add_option("--bitrate", exportArgs.bitrate, "H.264 bits per second (not --crf)")
        ->check(CLI::Range(1LL, 1LL << 40));
    exporting->add_option("--preset", exportArgs.preset, "H.264 preset (ultrafast ... veryslow)")
        ->capture_default_str();
    exporting->add_option("--profile", exportArgs.profile,
                          "ProRes profile (proxy, lt, standard, hq, 4444) or DNxHR profile (lb, "
                          "sq, hq, hqx, 444)");
    exporting
        ->add_option("--range", exportArgs.range,
                     "Frames from A up to B, B not included (default: the whole sequence)")
        ->type_name("A..B");
    exporting
        ->add_option("--colour-range", exportArgs.colourRange,
                     "Y'CbCr range written and tagged: limited (default) or full")
        ->check(CLI::IsMember({"limited", "full"}));
    exporting
        ->add_option("--threads", exportArgs.threads,
                     "Frames rendered at once ahead of the encoder (default: one per core)")
        ->check(CLI::Range(0, 256));
    exporting->add_flag("--keep-going", exportArgs.keepGoing,
                        "Write black for a frame that fails, list it, and go on");
    exporting->add_flag("--json", exportArgs.json, "A JSON summary");
    exporting
        ->add_option("--fail-rate", exportArgs.failRate,
                     "Share of the host's renders that fail, to try failure handling")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    exporting->add_option("--seed", exportArgs.seed, "Seed of --fail-rate")->type_name("N");
    ChunkArguments chunkArgs;
    exporting
        ->add_option("--chunks", chunkArgs.dir,
                     "Export in chunks cut at segment boundaries, each encoded to a file of DIR "
                     "and joined without re-encoding; chunks whose content did not change are "
                     "reused")
        ->type_name("DIR");
    exporting
        ->add_option("--chunk-seconds", chunkArgs.chunkSeconds,
                     "Target length of a chunk; chunks last from half to twice as long")
        ->type_name("S")
        ->check(CLI::Range(0.001, 86400.0))
        ->capture_default_str();
    // Chunks are counted from 0, and the accepted range excludes the initial -1, which therefore
    // always means that no chunk was named.
    exporting
        ->add_option("--chunk", chunkArgs.chunk, "Encode chunk N of the plan alone (a farm task)")
        ->type_name("N")
        ->check(CLI::Range(0, 1 << 30));
    exporting->add_flag("--plan", chunkArgs.plan,
                        "Write the chunk list as JSON, with the command of each chunk");
    exporting->add_option("--plan-out", chunkArgs.planOut, "The file for --plan")
        ->type_name("FILE");
    exporting->add_flag("--join", chunkArgs.join,
                        "Join the chunks into --out; refused while one is not done");

    // No arguments: what the program does and how to ask it.
    if (argc <= 1) {
        out << app.help();
        return kExitOk;
    }

    // CLI11 reports requests for help as exceptions derived from ParseError, so their handlers
    // must come before the general one. Behind it, --help would be printed as an error and return
    // kExitUsage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "kiln-host: " << e.what() << " (see kiln-host --help)\n";
        return kExitUsage;
    }

    // Set before any command opens a file. The largest accepted value, 2^24 MiB, becomes 2^44
    // bytes, so the shift cannot overflow 64 bits.
    SetFileSizeLimit(maxFileMegabytes << 20);
    // Answered after parsing, so a wrong argument beside --version is still a usage error, and
    // before the commands, so a command named with it does not run.
    if (version) {
        out << "kiln-host " KILN_VERSION "\n";
        return kExitOk;
    }
    // Without arguments get_subcommands returns the commands found on the command line, not all
    // those declared.
    if (app.get_subcommands().empty()) {
        err << "kiln-host: say what to do: segments, render, play, contact-sheet, export, report, "
               "demo or check "
               "(see kiln-host --help)\n";
        return kExitUsage;
    }
    // ProgramError brings its own exit code and so needs its handler first; other exceptions are
    // printed alike and return kExitFramesFailed. The session is local to the command, so it is
    // already destroyed when a handler runs.
    try {
        if (segments->parsed())
            return RunSegments(session, detailed, json, fullTable, then, out, err);
        if (render->parsed()) {
            // The name is translated only when render was chosen, and an unknown one is thrown as
            // a ProgramError, which the handler below turns into a usage error.
            settings.pixelFormat = ParsePixelFormat(pixelFormat);
            return RunRender(session, renderArgs, settings, out, err);
        }
        if (play->parsed()) {
            // Has to be set between parsing and RunPlay, which sees only the arguments and not the
            // option object.
            playArgs.loopGiven = loopOption->count() > 0;
            return RunPlay(session, playArgs, out, err);
        }
        if (sheet->parsed())
            return RunContactSheet(session, outFile, sheetMax, sheetResolution, out, err);
        if (demo->parsed())
            return RunDemo(session, outDir, demoMedia, out, err);
        if (exporting->parsed())
            return RunExportCommand(session, exportArgs, chunkArgs, out, err);
        if (report->parsed())
            return RunReport(session, reportArgs, out, err);
        // The parser allows at most one command and every other one has returned above, so what
        // remains is check. A new command needs its own test before this line.
        return RunCheck(session, out);
    } catch (const ProgramError& e) {
        err << "kiln-host: " << e.what() << "\n";
        return e.Code();
    } catch (const std::exception& e) {
        err << "kiln-host: " << e.what() << "\n";
        return kExitFramesFailed;
    }
}

}  // namespace refhost::program
