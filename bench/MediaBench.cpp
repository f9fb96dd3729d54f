// The media module's figures for bench/media and the frame-number helpers bench/export uses.
//   kiln-bench-media pictures W H N [FIRST]  N numbered test pictures (FIRST, FIRST + 1, ...),
//                                            raw B G R A, on stdout
//   kiln-bench-media numbers W H             the number of each raw B G R A frame on stdin
//   kiln-bench-media decode FILE             every frame in order: the reader alone, the reader
//                                            held to slice threads, then a MediaLibrary render
//                                            into bgra at the file's size
//   kiln-bench-media cuts ORDER N L SEED FILE...
//                                            N cuts of L frames (ORDER inorder|random) played
//                                            in order through one MediaLibrary; the JSON lists
//                                            the cuts as decodelist reads them
//   kiln-bench-media convert FILE PIXEL N    one decoded frame converted N times, against a copy
//   kiln-bench-media decodelist LIST [slice] decodes the cuts of LIST (lines "FILE FIRST FRAMES")
//                                            in order, one reader per file, no conversion;
//                                            "slice" holds the readers to slice threads
// Everything but pictures and numbers prints one JSON object.
#include "ReferenceHost/Media/FrameConverter.h"
#include "ReferenceHost/Media/MediaCounters.h"
#include "ReferenceHost/Media/MediaLibrary.h"
#include "ReferenceHost/Media/MovieReader.h"
#include "ReferenceHost/Media/TestMedia.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace refhost::media;
using json = nlohmann::ordered_json;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// CPU time of the whole process, all threads together, so it can exceed wall time: four threads
// busy for one second add four seconds.
double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Marked noreturn so that callers can go on as if the check had passed. It leaves through
// std::exit, so objects local to the callers are not destroyed.
[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "kiln-bench-media: " << what << "\n";
    std::exit(1);
}

// The middle of frame k: safe from rounding at either edge of its interval.
int64_t FrameTime(int64_t k, const MediaInfo& info) {
    // Doubling both sides expresses the half frame in integers. At 25/1 frames per second, frame 3
    // gives 7 * kTicksPerSecond / 50, which is 3.5 frame lengths. The division comes last, so the
    // result is rounded only once.
    return (2 * k + 1) * kTicksPerSecond * info.rateDen / (2 * static_cast<int64_t>(info.rateNum));
}

MediaInfo ProbeOrFail(MediaLibrary& library, const std::string& path) {
    const ProbeResult probe = library.Probe(MediaSourceRef::Movie(path));
    if (!probe.ok)
        Fail(probe.error);
    return probe.info;
}

json Stats(const MediaStats& s) {
    return {{"seeks", s.seeks},
            {"framesDecoded", s.framesDecoded},
            {"framesShown", s.framesShown},
            {"readersOpened", s.readersOpened}};
}

int Pictures(int32_t width, int32_t height, int32_t count, int32_t first) {
    // The cast comes first so that the product is formed in size_t and not in 32-bit integers.
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    for (int32_t n = 0; n < count; ++n) {
        DrawTestPicture(bgra.data(), width, height, width * 4, first + n);
        // A short write, for instance to a closed pipe, ends the run with status 1 and no message.
        if (std::fwrite(bgra.data(), 1, bgra.size(), stdout) != bgra.size())
            return 1;
    }
    // The last pictures may still sit in the stdio buffer, so a write error can show up only here.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Numbers(int32_t width, int32_t height) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    // The stream has no headers, so width and height must match the sender's or the frames are cut
    // at the wrong places. Reading stops at the first incomplete frame, and a partial one at the
    // end is dropped without an error.
    while (std::fread(bgra.data(), 1, bgra.size(), stdin) == bgra.size())
        std::printf("%d\n", DecodeFrameNumber(bgra.data(), width, height, width * 4));
    return 0;
}

// The thread settings are those the reader reports after opening, not those asked for. Times are
// seconds for the whole file.
struct DecodeRun {
    MediaInfo info;
    int threads = 0;
    bool frameThreads = false;
    double wall = 0, cpu = 0;
};

// Every frame of `path` in order through one reader, timed from the first frame after opening.
DecodeRun DecodeAll(const std::string& path, MovieReader::Threads threads) {
    MediaCounters counters;
    std::string error;
    // Opened before the clocks are read, so the cost of opening the file and its decoder is not in
    // the figures.
    std::unique_ptr<MovieReader> reader = MovieReader::Open(path, &counters, &error, threads);
    if (!reader)
        Fail(path + ": " + error);
    DecodeRun run;
    run.info = reader->info();
    run.threads = reader->decoderThreads();
    run.frameThreads = reader->frameThreads();
    const double wall = Now(), cpu = CpuNow();
    for (int64_t k = 0; k < run.info.frameCount; ++k) {
        int64_t start = 0, duration = 0;
        // Only whether a frame came back matters here; the picture, its start and its duration are
        // ignored, which leaves conversion out of the decode figures.
        if (!reader->FrameAt(FrameTime(k, run.info), &start, &duration, &error))
            Fail(path + ": frame " + std::to_string(k) + ": " + error);
    }
    run.wall = Now() - wall;
    run.cpu = CpuNow() - cpu;
    return run;
}

int Decode(const std::string& path) {
    // Each pass opens its own reader and starts at frame 0, so neither inherits decoder state from
    // the other. Their threads and times are reported side by side.
    const DecodeRun run = DecodeAll(path, MovieReader::Threads::Default);
    const DecodeRun slice = DecodeAll(path, MovieReader::Threads::SliceOnly);
    const MediaInfo& info = run.info;
    const int64_t frames = info.frameCount;

    // A fresh library with nothing probed beforehand, so whatever it sets up on the first render
    // counts as render time.
    MediaLibrary library;
    // The output has the file's own size, so the render pass involves no change of size, and a row
    // takes width * 4 bytes.
    const OutputFormat out{info.width, info.height, FourCC("bgra")};
    std::vector<uint8_t> pixels(static_cast<size_t>(info.width) * info.height * 4);
    const MediaSourceRef source = MediaSourceRef::Movie(path);
    const double wall = Now(), cpu = CpuNow();
    for (int64_t k = 0; k < frames; ++k) {
        const FrameResult r =
            library.Render(source, FrameTime(k, info), out, pixels.data(), info.width * 4);
        if (!r.ok)
            Fail(r.error);
    }
    const double renderWall = Now() - wall, renderCpu = CpuNow() - cpu;
    // The times are totals, to be divided by frames for a cost per frame. The gap between
    // renderSeconds and decodeSeconds is what the library adds around the decoder.
    const json doc = {{"file", path},
                      {"codec", info.codec},
                      {"pixelFormat", info.pixelFormat},
                      {"width", info.width},
                      {"height", info.height},
                      {"frames", frames},
                      {"decoderThreads", run.threads},
                      {"threadType", run.frameThreads ? "frame" : "slice"},
                      {"decodeSeconds", run.wall},
                      {"decodeCpuSeconds", run.cpu},
                      {"sliceDecoderThreads", slice.threads},
                      {"sliceDecodeSeconds", slice.wall},
                      {"sliceDecodeCpuSeconds", slice.cpu},
                      {"renderSeconds", renderWall},
                      {"renderCpuSeconds", renderCpu},
                      {"renderStats", Stats(library.stats())}};
    std::cout << doc.dump() << "\n";
    return 0;
}

// Needs at least one file, which main ensures by asking for six arguments: the code below divides
// by the number of files and reads infos[0].
int Cuts(const std::string& order, int32_t cuts, int32_t length, uint32_t seed,
         const std::vector<std::string>& files) {
    MediaLibrary library;
    std::vector<MediaInfo> infos;
    for (const std::string& f : files)
        infos.push_back(ProbeOrFail(library, f));
    // Taken after the probes, so that what they cost the counters can be subtracted from the
    // result.
    const MediaStats before = library.stats();
    // A fixed seed repeats the same cuts from run to run. The distribution's algorithm is left to
    // the standard library, so another library may place them elsewhere.
    std::mt19937 random(seed);
    // Rounded up, so that the files visited first have room for the extra cut: 10 cuts over 3
    // files give (10 + 2) / 3 = 4 stretches each.
    const int32_t perFile =
        (cuts + static_cast<int32_t>(files.size()) - 1) / static_cast<int32_t>(files.size());
    const OutputFormat out{320, 180, FourCC("bgra")};
    std::vector<uint8_t> pixels(320 * 180 * 4);
    int64_t wrong = 0;
    json list = json::array();
    const double wall = Now(), cpu = CpuNow();
    for (int32_t i = 0; i < cuts; ++i) {
        // The files take turns, so with more than one file each cut also changes file.
        const size_t f = static_cast<size_t>(i) % files.size();
        const int64_t available = infos[f].frameCount;
        int64_t first = 0;
        // Any other word for the order is handled as random.
        if (order == "inorder") {
            // Cut j of this file lies in the j-th of perFile equal stretches, at a random
            // place in it: always later than the cut before, not on a GOP boundary.
            const int64_t stretch = available / perFile;
            // A cut must fit inside its stretch, or it could run into the next one and the range
            // below would be negative. With 1000 frames and 4 stretches each has 250, so cuts of
            // up to 250 frames pass.
            if (stretch < length)
                Fail("files too short for " + std::to_string(cuts) + " cuts");
            // With 3 files, cut 7 is taken from file 1 and has j = 2. For a stretch of 250 and a
            // length of 50 it starts between 500 and 700 and ends by 750.
            const int64_t j = i / static_cast<int64_t>(files.size());
            first =
                j * stretch + std::uniform_int_distribution<int64_t>(0, stretch - length)(random);
        } else {
            first = std::uniform_int_distribution<int64_t>(0, available - length)(random);
        }
        // The format DecodeList reads, which lets the same cuts be decoded again without the
        // library. Paths must contain no white space, since the reader splits on it.
        list.push_back(files[f] + " " + std::to_string(first) + " " + std::to_string(length));
        const MediaSourceRef source = MediaSourceRef::Movie(files[f]);
        for (int64_t k = first; k < first + length; ++k) {
            const FrameResult r =
                library.Render(source, FrameTime(k, infos[f]), out, pixels.data(), 320 * 4);
            if (!r.ok)
                Fail(r.error);
            // Relies on files whose frame k shows the number k, as pictures writes them when FIRST
            // is 0. A mismatch is counted and does not stop the run. The check lies inside the
            // timed loop, so its small cost is part of the seconds.
            if (DecodeFrameNumber(pixels.data(), 320, 180, 320 * 4) != k)
                ++wrong;
        }
    }
    const double seconds = Now() - wall, cpuSeconds = CpuNow() - cpu;
    MediaStats s = library.stats();
    // The probes' share is taken off these three counters, while readersOpened stays the total
    // since the library was made.
    s.seeks -= before.seeks;
    s.framesDecoded -= before.framesDecoded;
    s.framesShown -= before.framesShown;
    // Codec and intraOnly are taken from the first file, so they describe the run only when the
    // files are of one kind.
    const json doc = {{"order", order},
                      {"cuts", cuts},
                      {"length", length},
                      {"codec", infos[0].codec},
                      {"intraOnly", infos[0].intraOnly},
                      {"seconds", seconds},
                      {"cpuSeconds", cpuSeconds},
                      {"wrongFrames", wrong},
                      {"stats", Stats(s)},
                      {"list", list}};
    std::cout << doc.dump() << "\n";
    return 0;
}

int Convert(const std::string& path, const std::string& pixel, int32_t iterations) {
    MediaCounters counters;
    std::string error;
    std::unique_ptr<MovieReader> reader = MovieReader::Open(path, &counters, &error);
    if (!reader)
        Fail(path + ": " + error);
    int64_t start = 0, duration = 0;
    // The same decoded frame serves all conversions, so the timed loops contain no decoding.
    const AVFrame* frame = reader->FrameAt(FrameTime(0, reader->info()), &start, &duration, &error);
    if (!frame)
        Fail(error);
    // Checked before the four characters are indexed below.
    if (pixel.size() != 4)
        Fail("pixel code must have four characters");
    const char code[5] = {pixel[0], pixel[1], pixel[2], pixel[3], 0};
    const OutputFormat out{reader->info().width, reader->info().height, FourCC(code)};
    // Four bytes a pixel, whatever the pixel code, so the code must name a format that fits in
    // rows of width * 4 bytes.
    const size_t bytes = static_cast<size_t>(out.width) * out.height * 4;
    std::vector<uint8_t> pixels(bytes), source(bytes, 7), copy(bytes);
    FrameConverter converter;
    // One conversion first, so that the timed ones reuse the converter's contexts as a reader does.
    std::string failed = converter.Convert(*frame, out, pixels.data(), out.width * 4);
    // Convert reports failure through a text, and an empty one means success. Only this first
    // result is checked; the timed calls repeat it with the same arguments.
    if (!failed.empty())
        Fail(failed);
    double t = Now();
    for (int32_t i = 0; i < iterations; ++i)
        converter.Convert(*frame, out, pixels.data(), out.width * 4);
    const double convertSeconds = (Now() - t) / iterations;
    // The copy of an equally large buffer is the yardstick: a conversion has to write at least
    // that much memory.
    t = Now();
    for (int32_t i = 0; i < iterations; ++i) {
        // Changing one byte per round and printing a byte of the copy as check keeps the copies
        // from being optimised away as repeated or unused work.
        source[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
        std::memcpy(copy.data(), source.data(), bytes);
    }
    const double copySeconds = (Now() - t) / iterations;
    const json doc = {{"file", path},
                      {"pixelFormat", reader->info().pixelFormat},
                      {"pixelCode", pixel},
                      {"width", out.width},
                      {"height", out.height},
                      {"convertSeconds", convertSeconds},
                      {"copySeconds", copySeconds},
                      {"check", copy[bytes / 2]}};
    std::cout << doc.dump() << "\n";
    return 0;
}

int DecodeList(const std::string& listPath, MovieReader::Threads threads) {
    FILE* list = std::fopen(listPath.c_str(), "r");
    if (!list)
        Fail(listPath + ": cannot open");
    MediaCounters counters;
    // Readers stay open until the end, so a cut that returns to a file continues with the reader,
    // and the position, it left there.
    std::map<std::string, std::unique_ptr<MovieReader>> readers;
    char path[4096];
    long long first = 0, frames = 0;
    int64_t shown = 0;
    std::string error;
    // The clocks start before any reader is open, so opening the files is part of these seconds,
    // unlike in DecodeAll.
    const double wall = Now(), cpu = CpuNow();
    // The width 4095 leaves room for the closing zero in path. The first line that does not yield
    // all three fields ends the loop quietly, so the frames count in the output shows whether the
    // whole list was read.
    while (std::fscanf(list, "%4095s %lld %lld", path, &first, &frames) == 3) {
        // Looking up a new path inserts an empty pointer, and the reference lets the line below
        // store the opened reader in the map. On later cuts the pointer is set and nothing is
        // opened.
        std::unique_ptr<MovieReader>& reader = readers[path];
        if (!reader && !(reader = MovieReader::Open(path, &counters, &error, threads)))
            Fail(std::string(path) + ": " + error);
        for (long long k = first; k < first + frames; ++k, ++shown) {
            int64_t start = 0, duration = 0;
            if (!reader->FrameAt(FrameTime(k, reader->info()), &start, &duration, &error))
                Fail(std::string(path) + ": frame " + std::to_string(k) + ": " + error);
        }
    }
    std::fclose(list);
    // All readers share one set of counters, so seeks and framesDecoded are sums over all files.
    // Comparing framesDecoded with frames shows how many were decoded only to reach the start of a
    // cut.
    const json doc = {{"frames", shown},
                      {"seconds", Now() - wall},
                      {"cpuSeconds", CpuNow() - cpu},
                      {"seeks", counters.seeks.load()},
                      {"framesDecoded", counters.framesDecoded.load()}};
    std::cout << doc.dump() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Text that is not a number becomes 0 here, without an error. An index past the end throws,
    // which the handler below turns into a message.
    const auto number = [&](size_t i) { return std::atoi(args.at(i).c_str()); };
    try {
        // Each branch checks the argument count before it reads further arguments, and a wrong
        // count falls through to the usage text.
        if ((args.size() == 4 || args.size() == 5) && args[0] == "pictures")
            return Pictures(number(1), number(2), number(3), args.size() == 5 ? number(4) : 0);
        if (args.size() == 3 && args[0] == "numbers")
            return Numbers(number(1), number(2));
        if (args.size() == 2 && args[0] == "decode")
            return Decode(args[1]);
        if (args.size() >= 6 && args[0] == "cuts") {
            // The files are all arguments from the sixth on, in the order in which the cuts rotate
            // through them.
            return Cuts(args[1], number(2), number(3), static_cast<uint32_t>(number(4)),
                        std::vector<std::string>(args.begin() + 5, args.end()));
        }
        if ((args.size() == 2 || (args.size() == 3 && args[2] == "slice")) &&
            args[0] == "decodelist") {
            return DecodeList(args[1], args.size() == 3 ? MovieReader::Threads::SliceOnly
                                                        : MovieReader::Threads::Default);
        }
        if (args.size() == 4 && args[0] == "convert")
            return Convert(args[1], args[2], number(3));
    } catch (const std::exception& e) {
        // Exceptions from the libraries end like other failures, with one line on stderr and
        // status 1.
        Fail(e.what());
    }
    std::cerr << "usage: kiln-bench-media pictures W H N [FIRST] | numbers W H | decode FILE |\n"
                 "       cuts inorder|random N LENGTH SEED FILE... | convert FILE PIXEL N |\n"
                 "       decodelist LIST [slice]\n";
    // Status 2 marks a wrong command line, so a script can tell it from a failed run, which gives
    // 1.
    return 2;
}
