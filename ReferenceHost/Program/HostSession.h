// One run of the stand-in host with the plug-in: loads the sequence and the plug-in library,
// installs a host with the renderer, starts the plug-in through its exported entry points,
// creates the render system for one timeline and reads the sequence through it. Ending the
// session waits for the host's renders, drops the render system, terminates the plug-in and
// reports what the host's accounting found. Built with FFmpeg, the host decodes the files its
// media nodes name (ReferenceHost/Render/DecodedMedia.h) unless asked for synthetic pictures;
// relative names count from the sequence file's folder. The render system may be replaced while
// other threads render with it: each holds its own reference (SystemRef), so an old one lives on
// until its last user lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Program/TimeText.h"
#include "ReferenceHost/Plugin/PluginLibrary.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "RenderSystem.h"
#include "zubmediatypes/PixelAspectRatio.h"

namespace refhost {
class DecodedMedia;
class RenderService;
}  // namespace refhost

namespace refhost::program {

/// A message about a media file.
struct MediaNotice {
    bool failure = false;  ///< a frame failed to decode (else: the file is offline)
    std::string text;      ///< names the file (and, for a failure, the time)
};

/// How a session is set up; the defaults give the built-in demo with the built plug-in.
struct SessionOptions {
    std::string pluginPath;           ///< empty: DefaultPluginPath()
    std::string sequencePath;         ///< empty: the built-in demo sequence
    std::string otioFormat;           ///< "WIDTHxHEIGHT[@RATE]" for .otio files without one
    bool keepHiddenCuts = false;      ///< .otio: a segment at every edit, also hidden ones
    uint32_t timelineID = 0;          ///< 0: the document's first timeline
    bool alternateAcquire = false;    ///< render-system argument: how lists are acquired
    std::string acquireQualifier;     ///< render-system argument: text passed with each list
    std::vector<std::string> traces;  ///< "Category[:Level]" each
    std::string accelerated;          ///< display name of an active accelerated renderer
    bool transmitGrid = false;        ///< multicam transmits its grid view
    int hostThreads = 0;              ///< render threads of the host; 0 keeps its default
    int hostCacheMegabytes = -1;      ///< bound of the host's frame cache; -1 keeps its default
    bool quietAsserts = false;        ///< count assertion reports without printing them
    /// Media nodes show their synthetic pictures even where they name a file (the only
    /// pictures of a host built without FFmpeg).
    bool syntheticMedia = false;
    bool burnIn = false;  ///< the synthetic label box over decoded media
    /// Told of offline media files (once each) and of media frames that failed, from the
    /// host's render threads, one at a time.
    std::function<void(const MediaNotice&)> mediaNotices;
};

/// The sequence format the render system reports.
struct SequenceFormat {
    int32_t frameRect[4] = {0, 0, 0, 0};
    zubmediatypes::PixelAspectRatio pixelAspectRatio;
    int64_t frameDuration = 0;
    int32_t fieldType = 0;
    int64_t timecodeStart = 0;  ///< the timeline's own timecode of time 0, in ticks
    bool dropFrame = false;     ///< its timecode counts drop-frame
    int32_t Width() const { return frameRect[2] - frameRect[0]; }
    /// How the timeline's times read as timecode.
    TimecodeStyle Timecode() const { return {frameDuration, timecodeStart, dropFrame}; }
    int32_t Height() const { return frameRect[3] - frameRect[1]; }
};

/// What updating the render system to another sequence did (HostSession::Edit).
struct EditReport {
    int32_t updateResult = 0;  ///< what the second UpdateTimeline answered
    size_t built = 0;          ///< segment trees built: root-node acquisitions (segment slot 7)
    size_t reused = 0;         ///< records after the edit whose tree was there before it
    std::vector<std::string> importWarnings;  ///< the importer's warnings about the new file
};

/// libKiln.so in the lib folder beside the running program's bin folder (Kiln.dll in the
/// program's own folder on Windows), as the build and the installation lay them out.
std::string DefaultPluginPath();

/// Applies one "Category[:Level]" setting to the trace facility; throws
/// ProgramError(kExitUsage) for a level that is not a whole number.
void EnableTraceSetting(const std::string& setting);

class HostSession {
public:
    /// Starts everything (see above). Throws ProgramError: kExitInput for a missing file or
    /// invalid document or an unknown timeline, kExitUsage for a bad OTIO format text, kExitPlugin
    /// for a missing library, entry point or render system, kExitUsage for a bad trace setting.
    explicit HostSession(const SessionOptions& options);
    /// Ends the session if End() was not called.
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    /// The current render system; for use where no other thread may replace it meanwhile.
    RenderSystem& System() { return *SystemRef(); }
    /// A reference to the current render system that keeps it alive after a replacement.
    boost::shared_ptr<RenderSystem> SystemRef() const;
    const PluginLibrary& Plugin() const { return *plugin_; }
    const SequenceModel& Model() const { return *model_; }
    Host& HostInstance() { return host_; }
    RenderService& Renderer();
    uint32_t TimelineID() const { return timelineID_; }
    /// The timeline's name in the document ("" when it has none).
    const std::string& TimelineName() const { return timelineName_; }
    /// The importer's warnings about an .otio file.
    const std::vector<std::string>& ImportWarnings() const { return importWarnings_; }
    /// What the importer says it chose (the rate and why).
    const std::vector<std::string>& ImportNotes() const { return importNotes_; }
    /// Whether media nodes that name a file show its decoded pictures.
    bool DecodesMedia() const { return media_ != nullptr; }
    /// The media messages so far (the first thousand).
    std::vector<MediaNotice> MediaNotices() const;
    /// What the first UpdateTimeline answered.
    int32_t UpdateResult() const { return updateResult_; }
    /// The format the render system reports (the document's when it reports none).
    const SequenceFormat& Format() const { return format_; }

    /// Frame-cache lookups the plug-in made and how many found a frame.
    uint64_t CacheLookups() const;
    uint64_t CacheHits() const;
    /// Assertion reports made since the session started.
    uint64_t AssertReports() const;

    /// Hands the sequence in `path` to the host and updates the same render system again, as
    /// a host does after an edit; Model(), Format() and TimelineName() then describe it.
    /// Trees reused from the earlier sequence still hold its node IDs, so its model stays
    /// alive with the session. Throws ProgramError(kExitInput) like the constructor, also
    /// when the new sequence has no timeline of the session's ID.
    EditReport Edit(const std::string& path);

    /// Replaces the render system, as a host does when it makes a new one for the sequence:
    /// the new one is created with the current one as its predecessor (so it starts from its
    /// segment trees) and updated, then becomes current. Safe while other threads render with
    /// the old one. Returns what the new one's UpdateTimeline answered; throws
    /// ProgramError(kExitPlugin) when the plug-in makes none. Serialised with itself.
    int32_t ReplaceRenderSystem();
    /// Render systems replaced since the session started.
    uint64_t Replacements() const { return replacements_.load(); }

    /// Waits for the host's renders, drops the render system, terminates the plug-in and
    /// uninstalls the host; returns the host's handle and suite-balance problems. Once only.
    std::vector<std::string> End();

private:
    struct CacheCounts {
        std::atomic<uint64_t> lookups{0};
        std::atomic<uint64_t> hits{0};
    };

    void ReadFormat(const SequenceModel::Timeline& timeline);

    std::shared_ptr<const SequenceModel> model_;
    std::vector<std::shared_ptr<const SequenceModel>> earlierModels_;
    std::shared_ptr<DecodedMedia> media_;  // null: synthetic media
    OtioImportOptions importOptions_;
    std::unique_ptr<PluginLibrary> plugin_;
    Host host_;
    std::shared_ptr<CacheCounts> cacheCounts_;
    mutable std::mutex systemMutex_;  // guards system_ itself, not the render system
    boost::shared_ptr<RenderSystem> system_;
    std::mutex replaceMutex_;
    std::atomic<uint64_t> replacements_{0};
    bool alternateAcquire_ = false;
    std::string acquireQualifier_;
    uint32_t timelineID_ = 0;
    std::string timelineName_;
    std::vector<std::string> importWarnings_;
    std::vector<std::string> importNotes_;
    int32_t updateResult_ = 0;
    SequenceFormat format_;
    uint64_t assertsAtStart_ = 0;
    bool initialized_ = false;
    bool ended_ = false;
};

}  // namespace refhost::program
