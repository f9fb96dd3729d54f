// The part of an OpenTimelineIO timeline that the importer uses, read and checked by
// OtioReader and laid out by OtioFlattener. Times are ticks; every element keeps the JSON
// pointer it came from so that later checks can name it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceHost/Otio/OtioTime.h"

namespace refhost {
namespace otio {

/// A half-open range [start, start + duration) in ticks.
struct Range {
    int64_t start = 0;
    int64_t duration = 0;
    int64_t End() const { return start + duration; }
};

/// The video format of a sequence or of a piece of media; unset fields are not known.
struct PartialFormat {
    std::optional<int32_t> width;
    std::optional<int32_t> height;
    std::optional<int64_t> frameDuration;  ///< ticks
    std::optional<std::pair<int32_t, int32_t>> pixelAspect;
    std::optional<int32_t> fieldType;
    std::optional<bool> dropFrame;  ///< "drop_frame": the timeline's timecode counts drop-frame
    std::string pointer;            ///< of the "kiln" metadata that gave the fields, if any
};

/// The fields of an ImageSequenceReference, as written.
struct ImageSequence {
    std::string folder;  ///< target_url_base
    std::string prefix;
    std::string suffix;
    int64_t startFrame = 0;
    int64_t frameStep = 1;
    int64_t padding = 0;
    int64_t frameDuration = 0;  ///< ticks per image, from its rate
};

/// The active media reference of a clip.
struct Media {
    enum class Kind : uint8_t { External, Missing, ImageSequence, Generator };
    Kind kind = Kind::Missing;
    std::string name;  ///< what its picture is labelled with; never empty after reading
    std::string url;   ///< external file, or the first file of an image sequence
    std::optional<Range> available;
    PartialFormat format;  ///< what the reference tells; width/height/aspect from metadata
    ImageSequence images;  ///< ImageSequence
    std::string pointer;
};

/// The rate a time of the timeline is written in, and where (for choosing the sequence rate).
struct RateUse {
    Rate rate;
    std::string pointer;
};

/// An effect that changes the picture (time effects are folded into the item).
struct Effect {
    std::string matchName;  ///< the effect's effect_name
    std::string name;
    std::string pointer;
};

struct Transition {
    std::string name;
    std::string type;
    int64_t inOffset = 0;
    int64_t outOffset = 0;
    bool enabled = true;
    Rate rate;  ///< that in_offset is written in
    std::string pointer;
};

struct Item;

/// One child of a composition: an item or (in a track) a transition.
struct Child {
    std::unique_ptr<Item> item;
    std::unique_ptr<Transition> transition;
    int64_t position = 0;  ///< in the parent's time: the item's start, or a transition's cut
};

/// A clip, gap, stack or track.
struct Item {
    enum class Kind : uint8_t { Clip, Gap, Stack, Track };
    Kind kind = Kind::Gap;
    std::string name;
    std::string pointer;
    bool enabled = true;
    Range trimmed;  ///< in the item's own time; its duration is its length in the parent
    std::optional<Rate> rangeRate;  ///< that its source_range's duration is written in, if any
    std::vector<Effect> effects;
    double timeScalar = 1.0;   ///< product of its time warps; 0 when frozen
    bool hasTimeWarp = false;  ///< a LinearTimeWarp was applied
    bool frozen = false;       ///< a FreezeFrame (or a zero scalar) holds its first frame
    std::string timeEffectPointer;
    Media media;                  ///< Clip
    bool video = true;            ///< Track: of kind "Video"
    std::vector<Child> children;  ///< Stack, Track
    int64_t available = 0;        ///< Stack, Track: the computed length of the content

    bool IsComposition() const { return kind == Kind::Stack || kind == Kind::Track; }
};

/// A timeline: its top stack and the sequence format its metadata asks for.
struct Document {
    std::string name;
    std::unique_ptr<Item> stack;  ///< never null; an empty stack for "tracks": null
    PartialFormat format;
    std::optional<RateUse> startRate;  ///< of global_start_time, when set
    int64_t startTime = 0;             ///< global_start_time in ticks; 0 when not set
    /// Where the metadata writes a timecode the drop-frame way ("01:00:00;00", or FCP XML's
    /// "displayformat": "DF"); empty when nowhere.
    std::string dropFrameTimecode;
};

}  // namespace otio
}  // namespace refhost
