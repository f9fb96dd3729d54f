/*
 * Paints media nodes from the files their properties name. Paint resolves a node to a media
 * source, has Ready check that source on its first use, and then asks the shared MediaLibrary for
 * the frame; the outcome tells the caller whether to keep the pixels, draw the synthetic picture
 * or fail the render. Render threads share the folder, the per-file states and the kept messages
 * under mutex_, which is not held while files are opened, frames decoded or the sink called.
 * ResolveNodeMedia and Handles must agree on which nodes count as media.
 */
#include "ReferenceHost/Render/DecodedMedia.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <system_error>
#include <utility>

#include "ReferenceHost/Common/TickArithmetic.h"
#include "ReferenceHost/Media/MediaUrl.h"

namespace refhost {

namespace {

namespace fs = std::filesystem;

const std::string* Property(const SequenceModel::Node& node, const char* key) {
    const auto it = node.properties.find(key);
    return it == node.properties.end() ? nullptr : &it->second;
}

std::string Text(const SequenceModel::Node& node, const char* key) {
    const std::string* value = Property(node, key);
    return value != nullptr ? *value : std::string();
}

// The whole text must be one decimal number that fits 64 bits. "12x", " 12", "+12" and an
// overflowing number all give nullopt, just as a missing property does, so the callers' value_or
// defaults cover malformed values too.
std::optional<int64_t> Integer(const SequenceModel::Node& node, const char* key) {
    const std::string* text = Property(node, key);
    int64_t value = 0;
    if (text == nullptr || text->empty())
        return std::nullopt;
    const auto result = std::from_chars(text->data(), text->data() + text->size(), value);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size())
        return std::nullopt;
    return value;
}

// Any non-empty text other than "0" and "false" marks the node offline, so "1" and "true" both do;
// a missing or empty property does not.
bool IsOffline(const SequenceModel::Node& node) {
    const std::string* flag = Property(node, "MediaNode::MediaIsOffline");
    return flag != nullptr && !flag->empty() && *flag != "0" && *flag != "false";
}

bool IsImageFile(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // std::tolower is undefined for negative values, which plain char can hold for non-ASCII
    // bytes; hence the unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* image :
         {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".tga", ".webp", ".dpx", ".exr"}) {
        if (extension == image)
            return true;
    }
    return false;
}

// `ticks` a frame as a frame rate; rates that do not fit 32-bit terms are rounded.
void RateOfDuration(int64_t ticks, int32_t* num, int32_t* den) {
    // Reduces the rate to lowest terms. A frame of kTicksPerSecond / 25 ticks, where that divides
    // evenly, is its own divisor and gives 25 / 1. `ticks` must be above zero, which
    // ResolveNodeMedia's fallbacks ensure.
    const int64_t divisor = std::gcd(media::kTicksPerSecond, ticks);
    const int64_t n = media::kTicksPerSecond / divisor;
    const int64_t d = ticks / divisor;
    if (n <= std::numeric_limits<int32_t>::max() && d <= std::numeric_limits<int32_t>::max()) {
        *num = static_cast<int32_t>(n);
        *den = static_cast<int32_t>(d);
    } else if (!media::FrameRateFromDouble(
                   static_cast<double>(media::kTicksPerSecond) / static_cast<double>(ticks), num,
                   den)) {
        *num = 24;
        *den = 1;
    }
}

}  // namespace

// Leaves one of three states: not handled (offline or nothing named), handled with `error` set
// (the name does not resolve), or handled and resolved with `source` filled in. No media is opened
// here; Ready does that.
NodeMedia ResolveNodeMedia(const SequenceModel::Node& node, const std::string& folder) {
    NodeMedia out;
    if (IsOffline(node))
        return out;
    out.start = Integer(node, kMediaStartProperty).value_or(0);
    // The folder property wins over a media URL, and its mere presence is enough: even an empty
    // value makes the node handled, as it does in Handles.
    if (const std::string* sequenceFolder = Property(node, kImageSequenceFolderProperty)) {
        out.handled = true;
        out.named = *sequenceFolder;
        const media::ResolvedUrl resolved = media::ResolveMediaUrl(*sequenceFolder, folder);
        if (!resolved.ok) {
            out.error = resolved.error;
            return out;
        }
        media::ImageSequence sequence;
        sequence.folder = resolved.path;
        sequence.namePrefix = Text(node, kImageSequencePrefixProperty);
        sequence.nameSuffix = Text(node, kImageSequenceSuffixProperty);
        sequence.startFrame = Integer(node, kImageSequenceStartFrameProperty).value_or(0);
        // Out-of-range numbers are pulled into range and not rejected: a step of 0 or -3 becomes
        // 1, and a padding of 200 becomes 64, which also makes the cast to 32 bits lossless.
        sequence.frameStep =
            std::max<int64_t>(1, Integer(node, kImageSequenceFrameStepProperty).value_or(1));
        sequence.zeroPadding = static_cast<int32_t>(
            std::clamp<int64_t>(Integer(node, kImageSequencePaddingProperty).value_or(0), 0, 64));
        // Each fallback is taken when the value before it is missing, malformed or not positive.
        // The stream frame rate property is read as ticks per frame, not frames per second.
        int64_t duration = Integer(node, kImageSequenceFrameDurationProperty).value_or(0);
        if (duration <= 0)
            duration = Integer(node, "MediaNode::StreamFrameRate").value_or(0);
        if (duration <= 0)
            duration = media::kTicksPerSecond / 24;
        RateOfDuration(duration, &sequence.rateNum, &sequence.rateDen);
        out.source = media::MediaSourceRef::Sequence(std::move(sequence));
        out.resolved = true;
        return out;
    }
    const std::string* url = Property(node, kMediaUrlProperty);
    if (url == nullptr || url->empty())
        return out;
    out.handled = true;
    out.named = *url;
    const media::ResolvedUrl resolved = media::ResolveMediaUrl(*url, folder);
    if (!resolved.ok) {
        out.error = resolved.error;
        return out;
    }
    // The file name's extension alone decides between still and movie; the contents are not looked
    // at.
    out.source = IsImageFile(resolved.path) ? media::MediaSourceRef::Still(resolved.path)
                                            : media::MediaSourceRef::Movie(resolved.path);
    out.resolved = true;
    return out;
}

std::string MediaFolderOf(const SequenceModel& model, const std::string& fallback) {
    return model.SourceFolder().empty() ? fallback : model.SourceFolder();
}

DecodedMedia::DecodedMedia(std::string folder, MediaMessageSink sink, size_t readersPerFile)
    : library_(readersPerFile), sink_(std::move(sink)), folder_(std::move(folder)) {}

DecodedMedia::~DecodedMedia() = default;

// Paint copies folder_ at its start, so renders already under way finish with the old folder.
// States in files_ are kept.
void DecodedMedia::SetFolder(std::string folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = std::move(folder);
}

std::vector<MediaMessage> DecodedMedia::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// Repeats ResolveNodeMedia's tests for a handled node without resolving anything. Change both
// together, or Paint will answer differently from what Handles promised.
bool DecodedMedia::Handles(const SequenceModel& model, SequenceModel::NodeIndex index) const {
    const SequenceModel::Node& node = model.NodeAt(index);
    if (IsOffline(node))
        return false;
    const std::string* url = Property(node, kMediaUrlProperty);
    return (url != nullptr && !url->empty()) ||
           Property(node, kImageSequenceFolderProperty) != nullptr;
}

void DecodedMedia::Say(MediaMessage::Kind kind, const std::string& text) {
    const MediaMessage message{kind, text};
    {
        // mutex_ is released before the sink runs, so a sink may call Messages() and a slow one
        // does not hold up Ready. Past kMessageLimit a message is no longer kept but still reaches
        // the sink.
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.size() < kMessageLimit)
            messages_.push_back(message);
    }
    if (sink_) {
        // Held during the sink call, so the sink must not lead back into Say on the same thread.
        std::lock_guard<std::mutex> say(sayMutex_);
        sink_(message);
    }
}

bool DecodedMedia::Ready(const NodeMedia& node) {
    // The prefix keeps names that failed to resolve apart from the keys of real sources in files_.
    const std::string key = node.resolved ? node.source.Key() : "unresolved:" + node.named;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(key);
        if (it != files_.end() && it->second != FileState::Unknown)
            return it->second == FileState::Ready;
    }
    // Opened outside the lock: other files' renders go on meanwhile. Two threads meeting a
    // new file at once both open it; only the first to finish says it is offline.
    std::string why;
    if (!node.resolved) {
        why = node.error;
    } else if (node.source.kind != media::MediaSourceRef::Kind::ImageSequence) {
        // With an error_code argument the test does not throw; a path that cannot be examined
        // counts as missing. Image sequences skip this test and are judged by the probe alone.
        std::error_code error;
        if (!fs::is_regular_file(node.source.path, error))
            why = node.source.path + ": no such file";
    }
    if (why.empty()) {
        const media::ProbeResult probe = library_.Probe(node.source);
        if (!probe.ok)
            why = probe.error;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new map entry starts as Unknown. If another thread has filled it in meanwhile, that
        // verdict stands and this thread's own result is dropped, so all renders see one state per
        // file.
        FileState& state = files_[key];
        if (state == FileState::Unknown) {
            state = why.empty() ? FileState::Ready : FileState::Offline;
            first = true;
        }
        if (state == FileState::Ready)
            return true;
    }
    // Called after the lock is released, because Say takes mutex_ itself and would deadlock on it.
    if (first)
        Say(MediaMessage::Kind::Offline, "offline media: " + why);
    return false;
}

MediaPaintResult DecodedMedia::Paint(const SequenceModel& model, SequenceModel::NodeIndex index,
                                     int64_t mediaTime, int32_t width, int32_t height,
                                     uint32_t code, uint8_t* pixels, int32_t rowBytes) noexcept {
    MediaPaintResult result;
    try {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            folder = folder_;
        }
        const NodeMedia node = ResolveNodeMedia(model.NodeAt(index), MediaFolderOf(model, folder));
        if (!node.handled)
            return result;
        if (!Ready(node)) {
            result.outcome = MediaPaint::Offline;
            return result;
        }
        // Converts sequence media time to file time: a mediaTime of 1000 with a start of 300 asks
        // the library for 700.
        const media::FrameResult frame =
            library_.Render(node.source, SaturatingSub(mediaTime, node.start),
                            {width, height, code}, pixels, rowBytes);
        if (frame.ok) {
            result.outcome = MediaPaint::Painted;
            return result;
        }
        result.outcome = MediaPaint::Failed;
        result.message = frame.error;
    } catch (const std::exception& e) {
        result.outcome = MediaPaint::Failed;
        result.message = std::string("media node ") + std::to_string(index) + ": " + e.what();
    } catch (...) {
        result.outcome = MediaPaint::Failed;
        result.message = "media node " + std::to_string(index) + ": internal error";
    }
    // Only failures get here; the other outcomes have returned. The separate try is needed because
    // Paint is noexcept: an exception from the sink would otherwise end the program.
    try {
        Say(MediaMessage::Kind::Failed, result.message);
    } catch (...) {
        // The render still fails with its message; only the report of it is lost.
    }
    return result;
}

}  // namespace refhost
