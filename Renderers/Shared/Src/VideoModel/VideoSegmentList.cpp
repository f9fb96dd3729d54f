/*
 * Keeps one host segment list from construction to destruction and passes queries on to the
 * segment suite. The constructor picks the acquire call and records whether it worked; the queries
 * then use the stored list ID or, for sequence properties, the timeline ID. The suite is fetched
 * again for each call, and a query without it returns kResultFailure.
 */
#include "VideoModel/VideoSegmentList.h"

#include "HostResults.h"
#include "HostSuites/HostSuites.h"
#include "MF/MediaFramework.h"

VideoSegmentList::VideoSegmentList(uint32_t timelineID, int32_t variant, const char* qualifier)
    : timelineID_(timelineID) {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return;
    // The three acquire calls share one signature, so the variant only selects a pointer and the
    // call and its status check stand in one place.
    int32_t (*acquire)(uint32_t, const char*, uint32_t*) = nullptr;
    switch (variant) {
        case 0:
            acquire = segments->AcquireSegments;
            break;
        case 1:
            acquire = segments->AcquireSegmentsForTopLevel;
            break;
        case 2:
            acquire = segments->AcquireSegmentsForNested;
            break;
        default:
            return;
    }
    valid_ = acquire(timelineID, qualifier, &segmentsID_) == 0;
    // A host may have written an ID before it failed; that list is not ours to release.
    if (!valid_)
        segmentsID_ = 0;
}

VideoSegmentList::~VideoSegmentList() {
    ReleaseSegments();
}

// The ID is cleared even when the suite is gone, so the release is not tried again. IsValid is
// left as it was and still tells how the acquisition went.
void VideoSegmentList::ReleaseSegments() {
    if (segmentsID_ == 0)
        return;
    if (const VideoSegmentSuite* segments = GetVideoSegmentSuite()) {
        segments->ReleaseSegments(segmentsID_);
    }
    segmentsID_ = 0;
}

int32_t VideoSegmentList::GetListHash(char* hash) const {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return kResultFailure;
    return segments->GetSegmentsHash(segmentsID_, hash);
}

int32_t VideoSegmentList::GetSegmentCount(int32_t& count) const {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return kResultFailure;
    // The host's status is not passed on: a result of 0 means only that the suite was there.
    segments->GetSegmentCount(segmentsID_, &count);
    return 0;
}

int32_t VideoSegmentList::GetSegmentInfo(int32_t index, int64_t& start, int64_t& end,
                                         int64_t& offset, char* hash) const {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return kResultFailure;
    segments->GetSegmentInfo(segmentsID_, index, &start, &end, &offset, hash);
    return 0;
}

int32_t VideoSegmentList::GetSequenceProperties(int32_t* frameRect,
                                                zubmediatypes::PixelAspectRatio& par,
                                                int64_t& frameDuration, int32_t& fieldType) const {
    const VideoSegmentSuite* segments = GetVideoSegmentSuite();
    if (segments == nullptr)
        return kResultFailure;
    // A 1:1 ratio is the preset should the host write none.
    int32_t numerator = 1;
    int32_t denominator = 1;
    int32_t hostFieldType = 0;
    frameDuration = 0;
    const int32_t status = segments->GetVideoSequenceProperties(
        timelineID_, frameRect, &numerator, &denominator, &frameDuration, &hostFieldType);
    // Conversion comes before the status is looked at, so the outputs are overwritten on failure
    // too.
    par.SetValue(static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator));
    fieldType = MF::SDKToBEFieldType(hostFieldType);
    return status == 0 ? 0 : kResultFailure;
}
