/*
 * Exports a movie in chunks that separate processes can encode, that are kept between runs and
 * that are joined at the end. RunExportCommand sends a request without a chunk folder to the plain
 * export and gives the others to ChunkedExport, whose Run checks the options, opens the session,
 * plans, and then prints the plan or encodes and joins. Processes share state through the chunk
 * folder: a key names a chunk's movie, manifest and lock file, and a chunk counts as done when its
 * manifest agrees with its movie. Processes working on one export must therefore arrive at the
 * same plan.
 */
#include "ReferenceHost/Program/ChunkExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReferenceHost/Program/ChunkPlan.h"
#include "ReferenceHost/Program/FrameRenderer.h"
#include "ReferenceHost/Program/Interrupts.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "ReferenceHost/Program/SegmentTable.h"
#include "ReferenceHost/Program/TimeText.h"
#include "ReferenceHost/Render/RenderService.h"

#if defined(KILN_HAS_EXPORT)
#include "ReferenceHost/Export/JoinChunks.h"
#include "ReferenceHost/Export/MovieWriter.h"
#endif

#if defined(__unix__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace refhost::program {

#if !defined(KILN_HAS_EXPORT)

// Without KILN_HAS_EXPORT there is no chunked path, so the request goes to RunExport and the chunk
// arguments are not looked at.
int RunExportCommand(const SessionOptions& options, const ExportArguments& args,
                     const ChunkArguments&, std::ostream& out, std::ostream& err) {
    return RunExport(options, args, out, err);
}

#else

namespace {

namespace fs = std::filesystem;
using namespace refhost::exporting;
using Clock = std::chrono::steady_clock;

// The codec a chunked export writes: --codec, else the default of --out's container (ProRes,
// QuickTime's default, without --out, so that the tasks of a farm agree with the join).
VideoCodec ChunkCodec(const ExportArguments& args) {
    VideoCodec codec = VideoCodec::Default;
    if (!ParseVideoCodec(args.codec, &codec)) {
        throw ProgramError(
            kExitUsage, "unknown --codec \"" + args.codec + "\"; known: h264, prores, dnxhr, ffv1");
    }
    if (codec == VideoCodec::Png)
        throw ProgramError(kExitUsage, "--chunks writes movies; PNG is for image sequences");
    // A codec named with --codec wins over the extension: --codec prores with --out a.mp4 stays
    // ProRes here, and Plan then checks whether the two fit together.
    if (codec != VideoCodec::Default)
        return codec;
    const std::string extension = fs::path(args.out).extension().string();
    if (extension == ".mkv")
        return VideoCodec::Ffv1;
    if (extension == ".mp4")
        return VideoCodec::H264;
    return VideoCodec::ProRes;
}

// Turns the codec back into a word for --codec, so each word must be one that ParseVideoCodec
// accepts. ProRes takes the default branch; ChunkCodec has already resolved Default and refused
// Png.
const char* CodecOption(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "h264";
        case VideoCodec::DnxHR:
            return "dnxhr";
        case VideoCodec::Ffv1:
            return "ffv1";
        default:
            return "prores";
    }
}

// QuickTime holds every codec here but FFV1, which goes in Matroska.
std::string ChunkExtension(VideoCodec codec) {
    return codec == VideoCodec::Ffv1 ? ".mkv" : ".mov";
}

// Describes the encoding in one line that goes into both the chunk's key and its manifest. A
// setting that alters the encoded bytes has to appear here, or chunks made with its old value
// would be reused. The thread count is left out, so tasks with different --threads values get the
// same text.
std::string EncoderText(const ExportSettings& s, const std::string& extension) {
    std::ostringstream text;
    text << VideoCodecName(s.codec) << " in " << extension << " " << s.width << "x" << s.height
         << " rate " << s.frameRate.num << "/" << s.frameRate.den << " aspect " << s.pixelAspect.num
         << ":" << s.pixelAspect.den << " range "
         << (s.range == ColorRange::Full ? "full" : "limited") << " closed-gop "
         << (s.closedGop ? 1 : 0);
    // Values that belong to one codec are written for that codec alone, so a new --crf changes the
    // text of H.264 chunks and leaves that of ProRes chunks as it was.
    if (s.codec == VideoCodec::H264)
        text << " crf " << s.crf << " bitrate " << s.bitrate << " preset " << s.preset;
    if (s.codec == VideoCodec::ProRes)
        text << " profile " << s.proresProfile;
    if (s.codec == VideoCodec::DnxHR)
        text << " profile " << s.dnxhrProfile;
    return text.str();
}

// Makes one word survive a POSIX shell unchanged. Words made only of the listed characters stay
// bare to keep commands readable; an empty word must be quoted, or the shell would drop it.
std::string ShellQuoted(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                                                "XYZ0123456789_-+=./:,@%") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

std::string ShellLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + ShellQuoted(word);
    return line;
}

// This program as a farm node would start it: the running kiln-host, or "kiln-host" on the
// path when the code runs inside another program (the tests).
std::string ProgramPath() {
#if defined(__linux__)
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && self.filename() == "kiln-host")
        return self.string();
#endif
    return "kiln-host";
}

// Commands in the plan may be started from another working folder, so their paths are made
// absolute. If that fails, the path is passed on as it was given.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// The words that start a session like this one's, then "export".
std::vector<std::string> SessionWords(const SessionOptions& o) {
    // Options still at their defaults are left out of the command. For the host cache the unset
    // value is negative, so an explicit 0 is passed on.
    std::vector<std::string> words{ProgramPath()};
    if (!o.pluginPath.empty())
        words.insert(words.end(), {"--plugin", Absolute(o.pluginPath)});
    if (!o.otioFormat.empty())
        words.insert(words.end(), {"--sequence-format", o.otioFormat});
    if (o.timelineID != 0)
        words.insert(words.end(), {"--timeline", std::to_string(o.timelineID)});
    if (o.alternateAcquire)
        words.push_back("--alternate-acquire");
    if (!o.acquireQualifier.empty())
        words.insert(words.end(), {"--qualifier", o.acquireQualifier});
    if (!o.accelerated.empty())
        words.insert(words.end(), {"--accelerated", o.accelerated});
    if (o.transmitGrid)
        words.push_back("--transmit-grid");
    if (o.hostThreads != 0)
        words.insert(words.end(), {"--host-threads", std::to_string(o.hostThreads)});
    if (o.hostCacheMegabytes >= 0)
        words.insert(words.end(), {"--host-cache", std::to_string(o.hostCacheMegabytes)});
    words.push_back("export");
    if (!o.sequencePath.empty())
        words.push_back(Absolute(o.sequencePath));
    return words;
}

// The options that decide the plan and the chunks' bytes.
std::vector<std::string> ExportWords(const ExportArguments& a, const ChunkArguments& c,
                                     VideoCodec codec) {
    // The resolved codec is written out even when the user gave none. A --chunk command carries no
    // --out, so with --out a.mp4 the join would pick H.264 while the task, left to choose for
    // itself, would pick ProRes and compute other keys.
    std::vector<std::string> words{"--chunks", Absolute(c.dir), "--codec", CodecOption(codec)};
    std::ostringstream seconds;
    // Seventeen significant digits bring a double back exactly when it is parsed again. With the
    // default of six, 10.0100001 would be passed as 10.01, and a task could cut the chunks
    // elsewhere.
    seconds.precision(17);
    seconds << c.chunkSeconds;
    words.insert(words.end(), {"--chunk-seconds", seconds.str()});
    // These options matter to H.264 alone. The bitrate is passed only when it is above zero.
    if (codec == VideoCodec::H264) {
        words.insert(words.end(), {"--crf", std::to_string(a.crf), "--preset", a.preset});
        if (a.bitrate > 0)
            words.insert(words.end(), {"--bitrate", std::to_string(a.bitrate)});
    }
    if (!a.profile.empty())
        words.insert(words.end(), {"--profile", a.profile});
    if (a.colourRange != "limited")
        words.insert(words.end(), {"--colour-range", a.colourRange});
    if (!a.range.empty())
        words.insert(words.end(), {"--range", a.range});
    if (a.threads > 0)
        words.insert(words.end(), {"--threads", std::to_string(a.threads)});
    return words;
}

// One entry of the plan. The index is its position in plan_ and the number that --chunk takes; the
// three paths share one stem and begin with the chunk folder as the user gave it.
struct PlannedChunk {
    int index = 0;
    FrameSpan span;
    std::string key;
    std::string file;      // chunk-<key>.<ext> in DIR
    std::string manifest;  // chunk-<key>.json
    std::string lock;      // chunk-<key>.lock
};

// The end is exclusive: first 48 with count 24 gives "48..72", and the next chunk starts at 72.
std::string FramesText(const FrameSpan& span) {
    return std::to_string(span.first) + ".." + std::to_string(span.first + span.count);
}

std::string ChunkName(const PlannedChunk& chunk) {
    return "chunk " + std::to_string(chunk.index) + " (frames " + FramesText(chunk.span) + ")";
}

// Why the chunk is not done, or "" when it is.
std::string ChunkProblem(const PlannedChunk& chunk) {
    // The manifest is written last, so without it the movie proves nothing, even if it is there.
    // The tests run from cheap to costly, with the checksum at the end.
    std::ifstream in(chunk.manifest);
    if (!in)
        return fs::exists(chunk.file) ? "its manifest is missing" : "its file is missing";
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(in);
    } catch (const std::exception&) {
        return "its manifest is not valid JSON";
    }
    // A field that is absent or not a string reads as empty, so a damaged manifest leads to a
    // reason in the result and not to an exception.
    auto text = [&](const char* name) {
        const auto it = manifest.find(name);
        return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A missing number reads as -1, which no file size can equal.
    auto number = [&](const char* name) {
        const auto it = manifest.find(name);
        return it != manifest.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{-1};
    };
    // The key stands for everything the chunk was made from. The manifest's index, first frame and
    // encoder text are not compared here.
    if (text("key") != chunk.key)
        return "its manifest names another key";
    if (number("frameCount") != chunk.span.count)
        return "its manifest names another frame count";
    // Only the file name is compared, so a chunk folder reached by another path still counts as
    // done.
    if (text("file") != fs::path(chunk.file).filename().string())
        return "its manifest names another file";
    std::error_code error;
    const auto size = fs::file_size(chunk.file, error);
    if (error)
        return "its file is missing";
    // Catches a truncated or replaced movie without working out its checksum.
    if (static_cast<int64_t>(size) != number("size"))
        return "its file has " + std::to_string(size) + " bytes, its manifest says " +
               std::to_string(number("size"));
    if (FileChecksum(chunk.file) != text("checksum"))
        return "its file's checksum differs from its manifest's";
    return {};
}

// Writes `text` to `path` through a temporary file renamed into place.
void WriteFileAtomically(const std::string& path, const std::string& text) {
    // The temporary file lies beside its target, so the rename stays on one file system and, on
    // POSIX, replaces the old file in one step: a reader sees the old text or the new, not half of
    // it. The process id keeps two writing processes apart.
    const std::string temporary = path + ".partial-" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        // Buffered text may fail only when it reaches the disk, for example when that is full, so
        // the flush comes before the test. The block then closes the stream before the rename.
        file.flush();
        if (!file) {
            std::remove(temporary.c_str());
            throw ProgramError(kExitOutput, "cannot write '" + temporary + "'");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw ProgramError(kExitOutput, "cannot rename '" + temporary + "' into place");
    }
}

// An exclusive lock on a chunk's lock file while it lives.
class ChunkLock {
public:
    // Waits until no other process holds the chunk. The lock belongs to the open descriptor, so
    // the system also releases it if the process dies; the lock file itself stays in the folder.
    explicit ChunkLock(const std::string& path) {
#if defined(__unix__)
        // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding
        // the lock after this object is gone.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw ProgramError(kExitOutput, "cannot create the lock file '" + path + "'");
        while (flock(fd_, LOCK_EX) != 0) {
            // A signal can interrupt the wait without anything being wrong with the lock, so EINTR
            // tries again.
            if (errno != EINTR) {
                // The destructor does not run for an object whose constructor throws, so the
                // descriptor is closed by hand.
                close(fd_);
                throw ProgramError(kExitOutput, "cannot lock '" + path + "'");
            }
        }
#else
        (void)path;
#endif
    }
    ~ChunkLock() {
#if defined(__unix__)
        // Closing the descriptor releases the lock.
        if (fd_ >= 0)
            close(fd_);
#endif
    }
    // A copy would close the same descriptor a second time and end the lock early.
    ChunkLock(const ChunkLock&) = delete;
    ChunkLock& operator=(const ChunkLock&) = delete;

private:
    int fd_ = -1;
};

// What one chunk's encoding came to.
struct ChunkOutcome {
    bool reused = false;
    bool ok = true;
    // Set for a cancelled encoding without an error of its own. It comes with ok false and leads
    // Run to the exit code for interruption.
    bool interrupted = false;
    std::string error;
    double seconds = 0;
};

// Carries one command from its options to its exit code. Run fills the members in order: the
// session first, then the codec, settings and plan through Plan, and the renderer only when there
// are chunks to encode.
class ChunkedExport {
public:
    ChunkedExport(const SessionOptions& options, const ExportArguments& args,
                  const ChunkArguments& chunks)
        : options_(options), args_(args), chunks_(chunks) {}

    int Run(std::ostream& out, std::ostream& err);

private:
    void Plan();
    ChunkOutcome Encode(const PlannedChunk& chunk);
    nlohmann::ordered_json PlanJson() const;
    std::vector<std::string> ChunkCommand(int index) const;
    int Finish(int code, std::ostream& err);

    SessionOptions options_;
    ExportArguments args_;
    ChunkArguments chunks_;
    std::unique_ptr<HostSession> session_;
    // Built on *session_ and declared after it, so that it is destroyed first when an exception
    // ends the run.
    std::unique_ptr<FrameRenderer> renderer_;
    VideoCodec codec_ = VideoCodec::Default;
    ExportSettings settings_;
    std::string extension_;
    FrameSpan range_;
    std::vector<PlannedChunk> plan_;
};

// Fills codec_, settings_, range_ and plan_ from the options and the open session. The order
// matters: the codec decides the settings and the extension, and both go into each key.
void ChunkedExport::Plan() {
    codec_ = ChunkCodec(args_);
    ExportArguments resolved = args_;
    resolved.codec = CodecOption(codec_);
    settings_ = ExportSettingsOf(resolved, session_->Format());
    // In a closed GOP no frame refers to pictures outside it, so a chunk can be decoded without
    // its neighbours and joined to them.
    settings_.closedGop = true;
    // A farm task given N threads keeps to N cores: the encoder too.
    settings_.threads = std::max(0, args_.threads);
    extension_ = ChunkExtension(codec_);
    // This name serves only to show the container's extension to the check. Real chunk names also
    // carry a key.
    const std::string probe = (fs::path(chunks_.dir) / ("chunk" + extension_)).string();
    if (const ExportStatus checked = CheckExportSettings(probe, settings_); !checked)
        throw ProgramError(kExitUsage, checked.message);
    if (!args_.out.empty()) {
        // The joined movie must hold the chunks' codec.
        ExportSettings joined = settings_;
        joined.closedGop = false;
        if (const ExportStatus checked = CheckExportSettings(args_.out, joined); !checked)
            throw ProgramError(kExitUsage, checked.message);
    }
    const auto [first, count] = FramesToExport(args_, *session_);
    range_ = {first, count};

    const SequenceFormat& format = session_->Format();
    const int64_t d = format.frameDuration;
    const SegmentTable table = ReadSegmentTable(session_->System(), false);
    std::vector<int64_t> boundaries;
    // Rounds a segment's start up to the first frame that begins at or after it. With frames of
    // 100 ticks, a start of 250 gives 2 + 1 = 3, and a start of 300 gives 3.
    for (const SegmentRow& row : table.rows)
        boundaries.push_back(row.start / d + (row.start % d != 0 ? 1 : 0));
    const double rate = static_cast<double>(settings_.frameRate.num) / settings_.frameRate.den;
    // The chunk length in whole frames: 10 seconds at 30000/1001 is 299.7 frames, which becomes
    // 300.
    const auto target = static_cast<int64_t>(std::llround(chunks_.chunkSeconds * rate));

    // What the keys of all chunks have in common: host version and plug-in identity, encoder text,
    // sequence format and the sequence's folder. A change to one of these is meant to give new
    // keys, and so new files, instead of reusing old chunks.
    ChunkKeyBase base;
    base.build = std::string("kiln-host " KILN_VERSION " plug-in ") +
                 PluginIdentity(session_->Plugin().Path());
    base.encoder = EncoderText(settings_, extension_);
    base.format = FormatText(format);
    if (!options_.sequencePath.empty())
        base.baseFolder = fs::path(Absolute(options_.sequencePath)).parent_path().string();
    const std::vector<FrameSpan> spans = CutChunks(first, count, boundaries, target);
    for (size_t i = 0; i < spans.size(); ++i) {
        PlannedChunk chunk;
        chunk.index = static_cast<int>(i);
        chunk.span = spans[i];
        // The span, the segment table and the model add what belongs to this one chunk.
        chunk.key = ChunkKey(base, spans[i], d, table, session_->Model(), session_->TimelineID());
        const fs::path stem = fs::path(chunks_.dir) / ("chunk-" + chunk.key);
        chunk.file = stem.string() + extension_;
        chunk.manifest = stem.string() + ".json";
        chunk.lock = stem.string() + ".lock";
        plan_.push_back(std::move(chunk));
    }
}

// Builds the command that a farm runs for chunk `index`, or the joining command when the index is
// negative. It works from the options as the user gave them plus the resolved codec, so a task can
// make the same plan again.
std::vector<std::string> ChunkedExport::ChunkCommand(int index) const {
    std::vector<std::string> words = SessionWords(options_);
    for (std::string& word : ExportWords(args_, chunks_, codec_))
        words.push_back(std::move(word));
    if (index >= 0) {
        words.insert(words.end(), {"--chunk", std::to_string(index)});
    } else {
        words.push_back("--join");
        // Only the join writes the final movie, so chunk commands go without --out.
        if (!args_.out.empty())
            words.insert(words.end(), {"--out", Absolute(args_.out)});
    }
    return words;
}

nlohmann::ordered_json ChunkedExport::PlanJson() const {
    nlohmann::ordered_json doc;
    doc["format"] = "kiln-chunk-plan";
    doc["version"] = 1;
    doc["sequence"] = options_.sequencePath.empty() ? "" : Absolute(options_.sequencePath);
    doc["chunksDir"] = Absolute(chunks_.dir);
    doc["out"] = args_.out.empty() ? "" : Absolute(args_.out);
    doc["codec"] = CodecOption(codec_);
    doc["chunkContainer"] = extension_;
    doc["chunkSeconds"] = chunks_.chunkSeconds;
    doc["frameRate"] =
        std::to_string(settings_.frameRate.num) + "/" + std::to_string(settings_.frameRate.den);
    doc["firstFrame"] = range_.first;
    doc["frameCount"] = range_.count;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PlannedChunk& chunk : plan_) {
        nlohmann::ordered_json entry;
        entry["index"] = chunk.index;
        entry["firstFrame"] = chunk.span.first;
        entry["frameCount"] = chunk.span.count;
        entry["frames"] = FramesText(chunk.span);
        entry["key"] = chunk.key;
        entry["file"] = Absolute(chunk.file);
        // The same test that encoding and joining use, made without taking the lock: it tells how
        // things stood when the plan was written, and another process may finish the chunk right
        // after.
        entry["done"] = ChunkProblem(chunk).empty();
        const std::vector<std::string> command = ChunkCommand(chunk.index);
        // The list suits a program that starts processes directly; "shell" holds the same words
        // quoted for a command line.
        entry["command"] = command;
        entry["shell"] = ShellLine(command);
        list.push_back(std::move(entry));
    }
    doc["chunks"] = std::move(list);
    const std::vector<std::string> join = ChunkCommand(-1);
    doc["join"] = {{"command", join}, {"shell", ShellLine(join)}};
    return doc;
}

// Makes one chunk, or finds it done, while holding its lock. The manifest is removed first and
// written last, so a crash at any point between leaves a chunk that ChunkProblem reports as not
// done.
ChunkOutcome ChunkedExport::Encode(const PlannedChunk& chunk) {
    ChunkOutcome outcome;
    const auto started = Clock::now();
    const ChunkLock lock(chunk.lock);
    // Tested only once the lock is held. If two processes want the same chunk, the second waits
    // here, then sees the first one's result and reuses it.
    if (ChunkProblem(chunk).empty()) {
        outcome.reused = true;
        return outcome;
    }
    // The old manifest goes first: from here until the new one is in place the chunk is not done.
    std::remove(chunk.manifest.c_str());
    MovieWriter writer;
    if (const ExportStatus opened = writer.Open(chunk.file, settings_); !opened)
        throw ProgramError(kExitOutput, opened.message);
    const int64_t d = session_->Format().frameDuration;
    const PictureRenderFunction render = [&](int64_t frame, EncoderPicture& picture) {
        return RenderFrameInto(*renderer_, frame, d, picture);
    };
    WindowOptions window;
    // hardware_concurrency() may return 0 when the number is unknown, so at least one worker is
    // asked for.
    window.workers = args_.threads > 0
                         ? args_.threads
                         : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    window.cancel = &InterruptScope::Flag();
    const ExportSummary summary =
        ExportPictures(writer, chunk.span.first, chunk.span.count, render, window);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The frame count is compared as well, so a short movie is refused even if no error was
    // reported.
    if (!summary.status.ok || summary.cancelled || summary.framesWritten != chunk.span.count) {
        // A chunk cut short is never kept: its file is removed and it has no manifest.
        std::remove(chunk.file.c_str());
        outcome.ok = false;
        outcome.interrupted = summary.cancelled && summary.status.ok;
        // The first failed frame says most about the cause, so its message goes before the general
        // status.
        outcome.error = !summary.failedFrames.empty() ? summary.failedFrames.front().message
                        : !summary.status.ok          ? summary.status.message
                                                      : "interrupted";
        return outcome;
    }
    std::error_code error;
    // Size and checksum are taken from the file on disk, because that is what ChunkProblem will
    // compare them with later.
    const auto size = fs::file_size(chunk.file, error);
    const std::string checksum = FileChecksum(chunk.file);
    if (error || checksum.empty())
        throw ProgramError(kExitOutput, "cannot read back '" + chunk.file + "'");
    nlohmann::ordered_json manifest;
    manifest["format"] = "kiln-chunk";
    manifest["version"] = 1;
    manifest["key"] = chunk.key;
    manifest["index"] = chunk.index;
    manifest["firstFrame"] = chunk.span.first;
    manifest["frameCount"] = chunk.span.count;
    manifest["file"] = fs::path(chunk.file).filename().string();
    manifest["size"] = static_cast<int64_t>(size);
    manifest["checksum"] = checksum;
    manifest["encoder"] = EncoderText(settings_, extension_);
    // From this line on the chunk is done. The lock is still held, so a waiting process finds the
    // manifest in place.
    WriteFileAtomically(chunk.manifest, manifest.dump(2) + "\n");
    return outcome;
}

// Works in stages: option checks that need no session, the session and plan, the encoding, the
// join, and last the report and exit code. Plain --chunks encodes and joins; --chunk N does only
// the first and --join only the second.
int ChunkedExport::Run(std::ostream& out, std::ostream& err) {
    const InterruptScope interrupts;
    if (args_.keepGoing) {
        throw ProgramError(kExitUsage,
                           "--keep-going does not go with --chunks: a chunk with black frames "
                           "would be kept as done");
    }
    // Written as a negated comparison so that NaN, which is not greater than zero, is refused too;
    // isfinite refuses infinity.
    if (!(chunks_.chunkSeconds > 0) || !std::isfinite(chunks_.chunkSeconds))
        throw ProgramError(kExitUsage, "--chunk-seconds must be a positive number of seconds");
    const int modes =
        (chunks_.plan ? 1 : 0) + (chunks_.join ? 1 : 0) + (chunks_.chunk >= 0 ? 1 : 0);
    if (modes > 1)
        throw ProgramError(kExitUsage, "--plan, --join and --chunk go one at a time");
    if (modes == 0 && args_.out.empty())
        throw ProgramError(kExitUsage, "--chunks needs --out (or --plan, --chunk N or --join)");
    if (chunks_.join && args_.out.empty())
        throw ProgramError(kExitUsage, "--join needs --out");

    // The changes go into a copy, because ChunkCommand builds its commands from options_ and
    // should repeat the user's cache size, not the one worked out here.
    SessionOptions quiet = options_;
    quiet.quietAsserts = true;
    quiet.hostCacheMegabytes = ExportHostCacheMegabytes(options_);
    session_ = std::make_unique<HostSession>(quiet);
    if (args_.failRate > 0) {
        RandomFaults faults;
        faults.seed = args_.seed;
        faults.failRate = args_.failRate;
        session_->Renderer().SetRandomFaults(faults);
    }
    std::error_code made;
    // A folder that exists already is no error, so several tasks can start with the same one. It
    // has to be there before Encode creates a lock file in it.
    fs::create_directories(chunks_.dir, made);
    if (made || !fs::is_directory(chunks_.dir))
        throw ProgramError(kExitOutput, "cannot make the chunk folder '" + chunks_.dir + "'");
    Plan();

    // Planning ends here, before a renderer exists or a chunk is locked.
    if (chunks_.plan) {
        const std::string text = PlanJson().dump(2) + "\n";
        if (chunks_.planOut.empty())
            out << text;
        else
            WriteFileAtomically(chunks_.planOut, text);
        return Finish(kExitOk, err);
    }

    const auto started = Clock::now();
    // Holds pointers into plan_, which must not grow from here on. With --join it stays empty, so
    // the encoding loop does nothing.
    std::vector<const PlannedChunk*> todo;
    if (chunks_.chunk >= 0) {
        if (static_cast<size_t>(chunks_.chunk) >= plan_.size()) {
            throw ProgramError(kExitUsage, "--chunk " + std::to_string(chunks_.chunk) +
                                               ": the plan has chunks 0.." +
                                               std::to_string(plan_.size() - 1));
        }
        todo.push_back(&plan_[static_cast<size_t>(chunks_.chunk)]);
    } else if (!chunks_.join) {
        for (const PlannedChunk& chunk : plan_)
            todo.push_back(&chunk);
    }

    size_t reused = 0;
    size_t encoded = 0;
    std::vector<bool> reusedFlags(plan_.size(), false);
    std::string failure;
    bool interrupted = false;
    // One renderer serves all the chunks, since they share settings and extension; the first one's
    // file name stands for the rest.
    if (!todo.empty())
        renderer_ = std::make_unique<FrameRenderer>(
            *session_, ExportRenderSettings(todo.front()->file, settings_));
    for (const PlannedChunk* chunk : todo) {
        const ChunkOutcome outcome = Encode(*chunk);
        if (!outcome.ok) {
            // The first failure ends the loop. Chunks finished before it keep their manifests, so
            // the next run reuses them.
            interrupted = outcome.interrupted;
            failure = ChunkName(*chunk) + ": " + outcome.error;
            break;
        }
        (outcome.reused ? reused : encoded) += 1;
        reusedFlags[static_cast<size_t>(chunk->index)] = outcome.reused;
        if (!args_.json) {
            char done[64];
            std::snprintf(done, sizeof done, "encoded in %.2f s", outcome.seconds);
            // Progress goes to err and leaves out to the result. After two reused chunks, a third
            // might read "chunk 2 (frames 600..900) encoded in 12.50 s, 2 reused and 1 encoded of
            // 5 chunk(s)".
            err << ChunkName(*chunk) << " " << (outcome.reused ? "reused" : done) << ", " << reused
                << " reused and " << encoded << " encoded of "
                << (chunks_.chunk >= 0 ? size_t{1} : plan_.size()) << " chunk(s)\n";
        }
    }
    // The renderer goes before Finish ends the session it was built on.
    renderer_.reset();

    // Join: every chunk must be done.
    std::vector<std::string> notDone;
    int64_t framesWritten = 0;
    std::string joinError;
    const bool joining = failure.empty() && chunks_.chunk < 0;
    if (joining) {
        // Chunks encoded a moment ago are tested again with the rest. All problems are gathered
        // before giving up, so one --join names every chunk that still has to be made.
        for (const PlannedChunk& chunk : plan_) {
            const std::string problem = ChunkProblem(chunk);
            if (!problem.empty())
                notDone.push_back(ChunkName(chunk) + ": " + problem + " ('" + chunk.file + "')");
        }
        if (notDone.empty()) {
            std::vector<std::string> files;
            // plan_ is in frame order as CutChunks returned it, and the join takes the files in
            // that order.
            for (const PlannedChunk& chunk : plan_)
                files.push_back(chunk.file);
            const ExportStatus joined = JoinChunks(files, args_.out, &framesWritten);
            if (!joined)
                joinError = joined.message;
            else if (framesWritten != range_.count)
                joinError = "the joined movie holds " + std::to_string(framesWritten) +
                            " frames, not " + std::to_string(range_.count);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // At most one of these three is filled: a failure prevents the join, and chunks that are not
    // done prevent JoinChunks from being called.
    if (!failure.empty())
        err << "kiln-host: " << failure << "\n";
    for (const std::string& missing : notDone)
        err << "kiln-host: cannot join: " << missing << "\n";
    if (!joinError.empty())
        err << "kiln-host: " << joinError << "\n";

    const bool complete = failure.empty() && notDone.empty() && joinError.empty();
    if (args_.json) {
        nlohmann::ordered_json doc;
        doc["out"] = args_.out;
        doc["chunksDir"] = chunks_.dir;
        doc["codec"] = VideoCodecName(codec_);
        doc["frameRate"] =
            std::to_string(settings_.frameRate.num) + "/" + std::to_string(settings_.frameRate.den);
        doc["width"] = settings_.width;
        doc["height"] = settings_.height;
        doc["firstFrame"] = range_.first;
        // A single chunk is expected to hold its own span, any other run the whole range.
        doc["framesExpected"] = chunks_.chunk >= 0
                                    ? plan_[static_cast<size_t>(chunks_.chunk)].span.count
                                    : range_.count;
        doc["framesWritten"] = framesWritten;
        doc["chunks"] = plan_.size();
        doc["chunksReused"] = reused;
        doc["chunksEncoded"] = encoded;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const PlannedChunk* chunk : todo) {
            list.push_back(
                {{"index", chunk->index},
                 {"frames", FramesText(chunk->span)},
                 {"key", chunk->key},
                 {"reused", static_cast<bool>(reusedFlags[static_cast<size_t>(chunk->index)])}});
        }
        doc["chunkList"] = std::move(list);
        doc["seconds"] = seconds;
        doc["complete"] = complete;
        doc["interrupted"] = interrupted;
        if (!complete) {
            // If the other two are empty, notDone is what made the run incomplete, so front() has
            // an element.
            doc["error"] = !failure.empty()     ? failure
                           : !joinError.empty() ? joinError
                                                : "chunks not done: " + notDone.front();
            nlohmann::ordered_json missing = nlohmann::ordered_json::array();
            for (const std::string& text : notDone)
                missing.push_back(text);
            doc["chunksNotDone"] = std::move(missing);
        }
        out << doc.dump(2) << "\n";
    } else if (complete && joining) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "exported %lld frame(s) to %s (%s, %d/%d fps) in %.2f s: %zu chunk(s), "
                      "%zu reused, %zu encoded\n",
                      static_cast<long long>(framesWritten), args_.out.c_str(),
                      VideoCodecName(codec_), settings_.frameRate.num, settings_.frameRate.den,
                      seconds, plan_.size(), reused, encoded);
        out << line;
    } else if (complete) {
        out << ChunkName(*todo.front()) << (reused ? " was done already" : " encoded") << ": "
            << todo.front()->file << "\n";
    } else {
        out << "export stopped: " << (args_.out.empty() ? "the chunk" : args_.out)
            << " was not written\n";
    }
    // An interruption also fills `failure`, so it is tested first to keep its own exit code.
    // Chunks not done come last and count as an input problem: the join was asked for too early.
    if (interrupted)
        return Finish(kExitInterrupted, err);
    if (!failure.empty() || !joinError.empty())
        return Finish(kExitExportStopped, err);
    if (!notDone.empty())
        return Finish(kExitInput, err);
    return Finish(kExitOk, err);
}

// Ends the session and prints what it reports. Such problems turn a success into
// kExitFramesFailed, but do not replace a code that already tells of a failure.
int ChunkedExport::Finish(int code, std::ostream& err) {
    const std::vector<std::string> problems = session_->End();
    for (const std::string& problem : problems)
        err << "kiln-host: host problem: " << problem << "\n";
    return code == kExitOk && !problems.empty() ? kExitFramesFailed : code;
}

}  // namespace

int RunExportCommand(const SessionOptions& options, const ExportArguments& args,
                     const ChunkArguments& chunks, std::ostream& out, std::ostream& err) {
    // Without a folder there are no chunks, so options that make sense only with one are refused
    // instead of being ignored.
    if (chunks.dir.empty()) {
        if (chunks.plan || chunks.join || chunks.chunk >= 0)
            throw ProgramError(kExitUsage, "--plan, --join and --chunk need --chunks DIR");
        if (args.out.empty())
            throw ProgramError(kExitUsage, "--out is required");
        return RunExport(options, args, out, err);
    }
    ChunkedExport run(options, args, chunks);
    return run.Run(out, err);
}

#endif

}  // namespace refhost::program
