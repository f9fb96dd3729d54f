// Media nodes' pictures decoded from their files by the host's media module (FFmpeg's
// libraries, ReferenceHost/Media): the MediaPictureSource the host program installs unless it
// is asked for synthetic pictures. Built only with FFmpeg (target kiln_host_decoded_media).
//
// What a media node reads, from its properties:
// - an image sequence when it has "Host::ImageSequenceFolder": the files folder / prefix +
//   (start + k * step, zero-padded) + suffix, one per "Host::ImageSequenceFrameDuration" ticks
//   (the node's "MediaNode::StreamFrameRate" when absent, else 24 a second);
// - else the file "Host::MediaURL" names: a still for an image file name (.png, .jpg, .tif,
//   ...), a movie otherwise.
// URLs and folders are paths or file:// URLs (ResolveMediaUrl); relative ones count from the
// folder of the sequence file the model came from. A node marked "MediaNode::MediaIsOffline",
// and one that names no file, is not handled: it shows its synthetic picture.
//
// Times: the file's picture at media time minus "Host::MediaStart" (0 when absent), frame
// accurately (MediaLibrary.h: media time 0 is the file's first frame shown; before it the
// first frame is held, after the last frame the last).
//
// Outcomes: a URL that names no local file, a file that does not exist or that cannot be
// opened as media is offline: its synthetic picture, and one message per file (the first time
// it is met; it is not tried again). A frame that fails to decode fails the render, with a
// message naming the file and the time, every time. Messages go to the sink as they happen
// (from the host's render threads, one at a time) and are kept (the first kMessageLimit).
//
// One MediaLibrary serves every render thread; it keeps up to `readersPerFile` readers of each
// file open so that neighbouring frames decode on from where a reader is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ReferenceHost/Media/MediaLibrary.h"
#include "ReferenceHost/Media/MediaSource.h"
#include "ReferenceHost/Render/MediaPictureSource.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {

/// The image sequence properties (see above).
constexpr const char* kImageSequenceFolderProperty = "Host::ImageSequenceFolder";
constexpr const char* kImageSequencePrefixProperty = "Host::ImageSequencePrefix";
constexpr const char* kImageSequenceSuffixProperty = "Host::ImageSequenceSuffix";
constexpr const char* kImageSequenceStartFrameProperty = "Host::ImageSequenceStartFrame";
constexpr const char* kImageSequenceFrameStepProperty = "Host::ImageSequenceFrameStep";
constexpr const char* kImageSequencePaddingProperty = "Host::ImageSequencePadding";
constexpr const char* kImageSequenceFrameDurationProperty = "Host::ImageSequenceFrameDuration";

/// What a media node reads, resolved.
struct NodeMedia {
    bool handled = false;   ///< the node names something to read (else NotMedia)
    bool resolved = false;  ///< handled, and `source` is a local file or sequence
    media::MediaSourceRef source;
    int64_t start = 0;  ///< "Host::MediaStart"
    std::string named;  ///< the URL or folder as the node gives it
    std::string error;  ///< why it does not resolve
};

/// The media of `node` (see above); relative names count from `folder`.
NodeMedia ResolveNodeMedia(const SequenceModel::Node& node, const std::string& folder);

/// The folder relative media names of `model` count from: the folder of the file it was
/// loaded from (SequenceModel::SourceFolder()), else (text, standard input) `fallback`.
std::string MediaFolderOf(const SequenceModel& model, const std::string& fallback);

/// Something the decoded media wants said.
struct MediaMessage {
    enum class Kind : uint8_t { Offline, Failed };
    Kind kind = Kind::Offline;
    std::string text;
};
using MediaMessageSink = std::function<void(const MediaMessage&)>;

class DecodedMedia : public MediaPictureSource {
public:
    /// Messages kept by Messages().
    static constexpr size_t kMessageLimit = 1000;

    /// `folder`: where relative names count from for models that do not tell their own.
    explicit DecodedMedia(std::string folder, MediaMessageSink sink = {},
                          size_t readersPerFile = 4);
    ~DecodedMedia() override;
    DecodedMedia(const DecodedMedia&) = delete;
    DecodedMedia& operator=(const DecodedMedia&) = delete;

    bool Handles(const SequenceModel& model, SequenceModel::NodeIndex media) const override;
    MediaPaintResult Paint(const SequenceModel& model, SequenceModel::NodeIndex media,
                           int64_t mediaTime, int32_t width, int32_t height, uint32_t code,
                           uint8_t* pixels, int32_t rowBytes) noexcept override;

    /// Where relative names count from for models that do not tell (after an edit loads a
    /// sequence from elsewhere).
    void SetFolder(std::string folder);
    std::vector<MediaMessage> Messages() const;
    media::MediaStats Stats() const { return library_.stats(); }

private:
    enum class FileState : uint8_t { Unknown, Ready, Offline };

    // Whether the media is ready to render; the first look at a file opens it, and says so
    // once when it is offline.
    bool Ready(const NodeMedia& media);
    void Say(MediaMessage::Kind kind, const std::string& text);

    media::MediaLibrary library_;
    MediaMessageSink sink_;

    mutable std::mutex mutex_;
    std::string folder_;
    std::map<std::string, FileState> files_;  // by MediaSourceRef::Key() or the name given
    std::vector<MediaMessage> messages_;
    std::mutex sayMutex_;  // one message at a time to the sink
};

}  // namespace refhost
