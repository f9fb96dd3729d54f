/*
 * Brings up a host around one plug-in and one timeline, carries it through edits and render-system
 * replacements, and takes it down again. The constructor's order matters: the sequence, the
 * library, the backends and the installed suites come before the plug-in's Initialize, and the
 * render system comes last. End undoes this once, and the destructor calls it when nobody else
 * has. Edit keeps the render system and changes the model under it, while ReplaceRenderSystem
 * keeps the model and changes the render system. The current render system is handed out as a
 * shared reference taken under a mutex, so renders finish with the one they began with.
 */
#include "ReferenceHost/Program/HostSession.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "BE/Utils.h"
#include "ReferenceHost/Common/ContentHash.h"
#include "ReferenceHost/Plugin/DynamicLibrary.h"
#include "ReferenceHost/Program/ProgramError.h"
#include "VideoSegmentSuite.h"
#include "ReferenceHost/Program/SequenceSource.h"
#include "ReferenceHost/Render/RenderBackends.h"
#include "ReferenceHost/Render/RenderService.h"
#include "ReferenceHost/Suites/SuiteBackends.h"
#include "SegmentInfo.h"
#include "zubcore/Assert.h"
#include "zubcore/Trace.h"

#if defined(KILN_HAS_DECODED_MEDIA)
#include "ReferenceHost/Render/DecodedMedia.h"
#endif

namespace refhost::program {
namespace {

// Counts the plug-in's frame-cache lookups on the way to the renderer's cache.
class CountingCacheBackend : public QPixCacheBackend {
public:
    // The counters are shared because the backend moves into the host while the session goes on
    // reading them.
    CountingCacheBackend(std::unique_ptr<QPixCacheBackend> inner,
                         std::shared_ptr<std::atomic<uint64_t>> lookups,
                         std::shared_ptr<std::atomic<uint64_t>> hits)
        : inner_(std::move(inner)), lookups_(std::move(lookups)), hits_(std::move(hits)) {}

    // Passes the inner answer through unchanged. A hit needs both result 0 and a non-null handle;
    // a 0 with a null frame counts as a lookup only.
    int32_t FindFrame(Host& host, const char* frameKeyText, QPixHandle* frame) override {
        const int32_t result = inner_->FindFrame(host, frameKeyText, frame);
        lookups_->fetch_add(1, std::memory_order_relaxed);
        if (result == 0 && frame != nullptr && *frame != nullptr) {
            hits_->fetch_add(1, std::memory_order_relaxed);
        }
        return result;
    }

private:
    std::unique_ptr<QPixCacheBackend> inner_;
    std::shared_ptr<std::atomic<uint64_t>> lookups_;
    std::shared_ptr<std::atomic<uint64_t>> hits_;
};

// The roots of the render system's segment records, gaps left out, walked from time 0 by each
// record's end.
std::vector<InterfaceRef<IRenderNode>> SegmentRoots(RenderSystem& system) {
    // Ends the walk even if the render system keeps answering with ever later ends.
    constexpr size_t kMaxRecords = 1000000;
    std::vector<InterfaceRef<IRenderNode>> roots;
    int64_t time = 0;
    for (size_t i = 0; i < kMaxRecords; ++i) {
        SegmentInfo info;
        if (system.GetSegmentInfo(time, info, false) != 0)
            break;
        if (!info.segmentID.IsNull() && info.root)
            roots.push_back(info.root);
        // A record that does not move time forward would repeat forever, and an end of INT64_MAX
        // leaves nothing after it. With records 0 to 100 and 100 to 250, the lookups are at 0, 100
        // and 250.
        if (info.end <= time || info.end == INT64_MAX)
            break;
        time = info.end;
    }
    return roots;
}

// Decodes UTF-8 to UTF-16 well enough for display names; malformed bytes become U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Stays in force for a byte that can start no sequence, such as a stray 0x80; with length
        // 1, decoding resumes at the very next byte.
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            // The text ends inside a sequence: the lead byte alone becomes U+FFFD, and the bytes
            // after it are looked at on their own.
            if (i + length > text.size()) {
                length = 1;
            } else {
                // The mask leaves 5, 4 or 3 payload bits for lengths 2, 3 and 4, and each
                // following byte adds 6. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
                code = c & (0x3F >> (length - 1));
                for (size_t k = 1; k < length; ++k) {
                    const unsigned char next = static_cast<unsigned char>(text[i + k]);
                    // Only the lead byte is consumed here, so a valid character that interrupts a
                    // broken sequence is still decoded.
                    if ((next & 0xC0) != 0x80) {
                        code = 0xFFFD;
                        length = 1;
                        break;
                    }
                    code = code << 6 | (next & 0x3F);
                }
            }
        }
        // Code points beyond 16 bits need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // splits into D83D and DE00.
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            // Four-byte sequences can encode values up to 0x1FFFFF, so those past the Unicode
            // limit are replaced here.
            out += static_cast<char16_t>(code > 0x10FFFF ? 0xFFFD : code);
        }
        i += length;
    }
    return out;
}

#if defined(KILN_HAS_DECODED_MEDIA)
// Where relative media names of the sequence at `path` count from: its folder (the working
// folder for the built-in demo).
std::string MediaFolderFor(const std::string& path) {
    // The error_code overloads turn a file-system failure into an empty folder name instead of an
    // exception. The path is normalised as text only, without resolving links.
    std::error_code error;
    const std::filesystem::path absolute =
        path.empty() ? std::filesystem::current_path(error)
                     : std::filesystem::absolute(std::filesystem::path(path), error).parent_path();
    return error ? std::string() : absolute.lexically_normal().string();
}

std::shared_ptr<DecodedMedia> MakeDecodedMedia(const SessionOptions& options) {
    MediaMessageSink sink;
    if (options.mediaNotices) {
        // The callback is copied into the sink, which may be called long after the caller's
        // options are gone. Without a callback the sink stays empty.
        sink = [notices = options.mediaNotices](const MediaMessage& message) {
            notices({message.kind == MediaMessage::Kind::Failed, message.text});
        };
    }
    return std::make_shared<DecodedMedia>(MediaFolderFor(options.sequencePath), std::move(sink));
}
#endif

}  // namespace

std::string DefaultPluginPath() {
    const std::filesystem::path exe = ExecutablePath();
    if (exe.empty())
        return KILN_PLUGIN_FILE_NAME;
    const std::filesystem::path dir = exe.parent_path();
    // The installed layout may name the library folder differently from the build's.
#if defined(KILN_PLUGIN_DIR_FROM_PROGRAM)
    const std::filesystem::path installed =
        dir / KILN_PLUGIN_DIR_FROM_PROGRAM / KILN_PLUGIN_FILE_NAME;
    // With an error_code, a folder that cannot be examined counts as absent and the search falls
    // through to the path below.
    std::error_code error;
    if (std::filesystem::exists(installed, error))
        return installed.string();
#endif
    // This last choice is not checked for existence; a missing library shows when the constructor
    // loads it.
    return (dir / ".." / "lib" / KILN_PLUGIN_FILE_NAME).string();
}

void EnableTraceSetting(const std::string& setting) {
    std::string category = setting;
    int level = zubcore::kTraceLevelAll;
    // The last colon separates the level, so a category may contain colons: "A:B:3" gives category
    // "A:B" and level 3. Without a colon the level stays at everything.
    const size_t colon = setting.rfind(':');
    if (colon != std::string::npos) {
        category = setting.substr(0, colon);
        const std::string levelText = setting.substr(colon + 1);
        // Nine digits are at most 999999999, which fits an int, so std::stoi below cannot
        // overflow. A colon with nothing after it is refused as well.
        bool digits = !levelText.empty() && levelText.size() <= 9;
        for (char c : levelText)
            digits = digits && c >= '0' && c <= '9';
        if (!digits) {
            throw ProgramError(kExitUsage, "bad trace setting \"" + setting +
                                               "\": expected CATEGORY or CATEGORY:LEVEL with a "
                                               "whole-number level");
        }
        level = std::stoi(levelText);
    }
    // Catches an empty setting as well as one like ":3".
    if (category.empty()) {
        throw ProgramError(kExitUsage, "bad trace setting \"" + setting + "\": no category");
    }
    zubcore::EnableTrace(category.c_str(), level);
}

HostSession::HostSession(const SessionOptions& options)
    : cacheCounts_(std::make_shared<CacheCounts>()) {
    // Comes first, so that tracing is already on for the rest of the start and a bad setting fails
    // before any file is opened.
    for (const std::string& trace : options.traces)
        EnableTraceSetting(trace);

    if (!options.otioFormat.empty()) {
        try {
            importOptions_.format = ParseOtioFormat(options.otioFormat);
        } catch (const std::invalid_argument& e) {
            throw ProgramError(kExitUsage,
                               "bad --sequence-format \"" + options.otioFormat + "\": " + e.what());
        }
    }
    OtioImportReport report;
    // The import options are kept in a member because Edit imports later files with the same ones.
    importOptions_.keepHiddenCuts = options.keepHiddenCuts;
    model_ = LoadSequence(options.sequencePath, importOptions_, &report);
    importWarnings_ = report.warnings;
    importNotes_ = report.notes;
    if (model_->Timelines().empty()) {
        throw ProgramError(kExitInput, "the sequence has no timeline");
    }
    const SequenceModel::Timeline* timeline = &model_->Timelines().front();
    // An ID from the options wins, then the top timeline the importer reported; when both are 0,
    // the first timeline chosen above stands.
    const uint32_t wanted = options.timelineID != 0 ? options.timelineID : report.topTimelineID;
    if (wanted != 0) {
        const auto index = model_->FindTimeline(wanted);
        if (!index) {
            // A --timeline that names none is a bad argument; a file whose own top timeline is
            // missing is a bad input.
            throw ProgramError(options.timelineID != 0 ? kExitUsage : kExitInput,
                               "the sequence has no timeline " + std::to_string(wanted));
        }
        timeline = &model_->Timelines()[*index];
    }
    timelineID_ = timeline->id;
    timelineName_ = timeline->name;

    const std::string pluginPath =
        options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
    try {
        plugin_ = std::make_unique<PluginLibrary>(pluginPath);
    } catch (const PluginLoadError& e) {
        throw ProgramError(kExitPlugin, e.what());
    }

    // Assertion reports are counted either way; quiet runs summarise them instead.
    const bool quiet = options.quietAsserts;
    // `quiet` is captured by value because the sink stays installed after the constructor returns.
    // The 7 is the length of "ASSERT " with its space.
    zubcore::SetTraceSink([quiet](const char* text) {
        if (quiet && std::strncmp(text, "ASSERT ", 7) == 0)
            return;
        std::fputs(text, stderr);
    });
    // The count is not reset for a session, so AssertReports subtracts this starting value.
    assertsAtStart_ = zubcore::AssertReportCount();

    // The renderer's backends, with the frame cache counted on the way.
    SuiteBackends backends = MakeRenderBackends();
    // Points at one counter but shares ownership of the whole CacheCounts, so the counters last as
    // long as the backend that writes them.
    auto lookups = std::shared_ptr<std::atomic<uint64_t>>(cacheCounts_, &cacheCounts_->lookups);
    auto hits = std::shared_ptr<std::atomic<uint64_t>>(cacheCounts_, &cacheCounts_->hits);
    backends.qpixCache =
        std::make_unique<CountingCacheBackend>(std::move(backends.qpixCache), lookups, hits);
    // The renderer is reached through the host, so the backends have to be in place before the
    // Renderer() calls below.
    host_.SetBackends(std::move(backends));
    if (options.hostThreads > 0) {
        Renderer().SetRenderThreads(static_cast<size_t>(options.hostThreads));
    }
    // A negative size keeps the default. 0 sets a bound of zero and also turns filling off; 256
    // becomes 256 << 20 = 268435456 bytes.
    if (options.hostCacheMegabytes >= 0) {
        Renderer().SetFrameCacheBytes(static_cast<size_t>(options.hostCacheMegabytes) << 20);
        Renderer().SetFrameCacheFill(options.hostCacheMegabytes > 0);
    }
    if (!options.accelerated.empty()) {
        // The ID is hashed from the display name, so one name keeps one ID and different names are
        // told apart.
        ContentHash id;
        id.Text("accelerated renderer").Text(options.accelerated);
        Renderer().SetAcceleratedRenderer(id.GuidString(), Utf16FromUtf8(options.accelerated));
    }
    BE::Utils::SetMulticamTransmitGridView(options.transmitGrid);
#if defined(KILN_HAS_DECODED_MEDIA)
    if (!options.syntheticMedia) {
        media_ = MakeDecodedMedia(options);
        Renderer().SetMediaSource(media_);
        Renderer().SetMediaBurnIn(options.burnIn);
    }
#endif

    // The plug-in gets the basic suite in Initialize and may call back at once, so the model and
    // the suites go in first.
    host_.SetModel(model_);
    host_.Install();
    plugin_->Initialize(host_.BasicSuite());
    // Tells End that a Terminate is owed; before this point there is none to make.
    initialized_ = true;
    // Kept so that ReplaceRenderSystem can create its successor with the same arguments.
    alternateAcquire_ = options.alternateAcquire;
    acquireQualifier_ = options.acquireQualifier;
    system_ = plugin_->CreateRenderSystem(static_cast<int>(timelineID_), alternateAcquire_,
                                          acquireQualifier_.c_str(), 0,
                                          boost::shared_ptr<RenderSystem>());
    if (!system_) {
        // The destructor does not run for an object whose constructor throws, so the started
        // plug-in has to be shut down here.
        End();
        throw ProgramError(kExitPlugin, "the plug-in made no render system");
    }
    // Comes before ReadFormat, which asks the render system for the format of the sequence it has
    // just read.
    updateResult_ = system_->UpdateTimeline();
    ReadFormat(*timeline);
}

boost::shared_ptr<RenderSystem> HostSession::SystemRef() const {
    // The lock covers just the copying of the pointer; calls on the render system itself run
    // outside it.
    std::lock_guard<std::mutex> lock(systemMutex_);
    return system_;
}

int32_t HostSession::ReplaceRenderSystem() {
    // Held for the whole replacement, so two callers cannot both build on the same predecessor.
    // systemMutex_ is taken only briefly inside, which lets SystemRef go on answering during the
    // slow creation and update.
    std::lock_guard<std::mutex> serial(replaceMutex_);
    const boost::shared_ptr<RenderSystem> previous = SystemRef();
    boost::shared_ptr<RenderSystem> next = plugin_->CreateRenderSystem(
        static_cast<int>(timelineID_), alternateAcquire_, acquireQualifier_.c_str(), 0, previous);
    // Nothing has been swapped yet, so after this exception the session goes on with its current
    // render system.
    if (!next)
        throw ProgramError(kExitPlugin, "the plug-in made no render system to replace the last");
    const int32_t result = next->UpdateTimeline();
    {
        std::lock_guard<std::mutex> lock(systemMutex_);
        // The old system is released through `next` and `previous` after this lock is given up, so
        // its destruction cannot hold up SystemRef.
        system_.swap(next);
    }
    replacements_.fetch_add(1);
    // `next` now holds the old system; users that took a reference keep it alive.
    return result;
}

void HostSession::ReadFormat(const SequenceModel::Timeline& timeline) {
    // The answers go into locals first, so a failing call cannot leave format_ half written.
    int32_t rect[4] = {0, 0, 0, 0};
    zubmediatypes::PixelAspectRatio par;
    int64_t frameDuration = 0;
    int32_t fieldType = 0;
    if (SystemRef()->GetSequenceFormat(rect, par, frameDuration, fieldType) == 0) {
        std::memcpy(format_.frameRect, rect, sizeof rect);
        format_.pixelAspectRatio = par;
        format_.frameDuration = frameDuration;
        format_.fieldType = fieldType;
    } else {
        // The render system reported no format, so the values come from the document's timeline.
        std::memcpy(format_.frameRect, timeline.frameRect, sizeof rect);
        format_.pixelAspectRatio =
            zubmediatypes::PixelAspectRatio(static_cast<uint32_t>(timeline.parNumerator),
                                            static_cast<uint32_t>(timeline.parDenominator));
        format_.frameDuration = timeline.frameDuration;
        format_.fieldType = timeline.fieldType;
    }
    // GetSequenceFormat does not deliver these two, so they come from the document in either case.
    format_.timecodeStart = timeline.startTime;
    format_.dropFrame = timeline.dropFrame;
}

EditReport HostSession::Edit(const std::string& path) {
    OtioImportReport report;
    // The new sequence is loaded and checked in a local; an exception up to here leaves the
    // session on its old model.
    std::shared_ptr<const SequenceModel> next = LoadSequence(path, importOptions_, &report);
    const std::optional<size_t> index = next->FindTimeline(timelineID_);
    if (!index) {
        throw ProgramError(kExitInput, path + " has no timeline " + std::to_string(timelineID_) +
                                           " to update the render system to");
    }
    EditReport edit;
    edit.importWarnings = report.warnings;
    // Held across the update, so that a tree kept from before is told by its root.
    const boost::shared_ptr<RenderSystem> system = SystemRef();
    // These references keep the old roots alive through the update, so a new tree cannot receive
    // an old one's address and pass for reused.
    const std::vector<InterfaceRef<IRenderNode>> before = SegmentRoots(*system);
    const char* segmentSuite = SuiteName(SuiteId::VideoSegment);
    // The host's count keeps running, so `built` is a difference: 12 acquisitions before and 15
    // after give 3.
    const size_t acquisitions =
        host_.CountCalls(segmentSuite, kVideoSegmentSuite_AcquireSegmentNode);
    earlierModels_.push_back(model_);
    model_ = std::move(next);
#if defined(KILN_HAS_DECODED_MEDIA)
    // Moved before the update, so that relative media names in the new sequence count from its own
    // folder.
    if (media_)
        media_->SetFolder(MediaFolderFor(path));
#endif
    host_.SetModel(model_);
    edit.updateResult = system->UpdateTimeline();
    edit.built =
        host_.CountCalls(segmentSuite, kVideoSegmentSuite_AcquireSegmentNode) - acquisitions;
    // Counts records and not distinct trees: a root that serves two records after the edit adds 2,
    // while the break keeps a root listed twice in `before` from counting double.
    for (const InterfaceRef<IRenderNode>& root : SegmentRoots(*system)) {
        for (const InterfaceRef<IRenderNode>& old : before) {
            if (old.Get() == root.Get()) {
                ++edit.reused;
                break;
            }
        }
    }
    // `index` was found in `next`, which is now model_, so it still fits.
    const SequenceModel::Timeline& timeline = model_->Timelines()[*index];
    timelineName_ = timeline.name;
    ReadFormat(timeline);
    return edit;
}

HostSession::~HostSession() {
    if (ended_)
        return;
    // An exception leaving a destructor would end the program, so a failure is only printed.
    try {
        End();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kiln-host: ending the session failed: %s\n", e.what());
    }
}

RenderService& HostSession::Renderer() {
    return RenderServiceOf(host_);
}

std::vector<MediaNotice> HostSession::MediaNotices() const {
    std::vector<MediaNotice> notices;
#if defined(KILN_HAS_DECODED_MEDIA)
    // Without decoded media there is no source of messages, and the list stays empty.
    if (media_) {
        for (const MediaMessage& message : media_->Messages())
            notices.push_back({message.kind == MediaMessage::Kind::Failed, message.text});
    }
#endif
    return notices;
}

uint64_t HostSession::CacheLookups() const {
    return cacheCounts_->lookups.load();
}
uint64_t HostSession::CacheHits() const {
    return cacheCounts_->hits.load();
}
uint64_t HostSession::AssertReports() const {
    return zubcore::AssertReportCount() - assertsAtStart_;
}

std::vector<std::string> HostSession::End() {
    if (ended_)
        return {};
    // Set before the work starts, so that if a step throws, the destructor does not run the
    // shutdown a second time.
    ended_ = true;
    // Completions call into the plug-in, so they all come back before it is terminated.
    Renderer().WaitIdle(std::chrono::seconds(30));
    {
        std::lock_guard<std::mutex> lock(systemMutex_);
        // Drops only the session's own reference. Jobs and other holders of SystemRef must have
        // let go by now too, because the plug-in is terminated next.
        system_.reset();
    }
    if (initialized_)
        plugin_->Terminate();
    // Read after Terminate, so that what the plug-in releases while shutting down is not reported,
    // and before the host is uninstalled.
    std::vector<std::string> problems = host_.HandleProblems();
    host_.Uninstall();
    zubcore::SetTraceSink(nullptr);
    return problems;
}

}  // namespace refhost::program
