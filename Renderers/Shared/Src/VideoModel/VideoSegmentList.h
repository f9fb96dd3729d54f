// Handle on one host segment list of a timeline; releases the list when destroyed.
#pragma once

#include <cstdint>

#include "zubmediatypes/PixelAspectRatio.h"

/// Owns the host list it acquired. Not copyable.
class VideoSegmentList {
public:
    /// Acquires the timeline's segment list through variant 0, 1 or 2 of the host's acquire
    /// call (segment suite slots 22, 23, 24) with `qualifier`; any other variant acquires
    /// nothing. IsValid tells whether the host gave a list.
    VideoSegmentList(uint32_t timelineID, int32_t variant, const char* qualifier);
    ~VideoSegmentList();
    VideoSegmentList(const VideoSegmentList&) = delete;
    VideoSegmentList& operator=(const VideoSegmentList&) = delete;

    /// Gives the list back to the host once; later calls do nothing.
    void ReleaseSegments();

    /// The list's 36-character GUID text into `hash` (40 bytes); the host's status.
    int32_t GetListHash(char* hash) const;
    /// Number of segments into `count` (kept when the host fails). Returns 0, or
    /// kResultFailure when the segment suite is unavailable.
    int32_t GetSegmentCount(int32_t& count) const;
    /// Times of segment `index` and its hash text (`hash`, 40 bytes). Outputs keep their
    /// presets when the host fails. Returns 0, or kResultFailure without a segment suite.
    int32_t GetSegmentInfo(int32_t index, int64_t& start, int64_t& end, int64_t& offset,
                           char* hash) const;
    /// The timeline's frame rectangle (left, top, right, bottom), pixel aspect ratio, frame
    /// duration in ticks and media-types field type. 0, or kResultFailure when the host
    /// fails, in which case the outputs carry no meaning.
    int32_t GetSequenceProperties(int32_t* frameRect, zubmediatypes::PixelAspectRatio& par,
                                  int64_t& frameDuration, int32_t& fieldType) const;

    uint32_t GetTimelineID() const { return timelineID_; }
    /// The host's list ID, 0 when none is held.
    uint32_t GetSegmentsID() const { return segmentsID_; }
    /// Whether the acquisition succeeded.
    bool IsValid() const { return valid_; }

private:
    uint32_t timelineID_;
    uint32_t segmentsID_ = 0;
    bool valid_ = false;
};
