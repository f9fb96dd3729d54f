// Reading OpenTimelineIO documents: the root, compositions and their items, transitions,
// effects and media. Everything is checked where it stands, so that an error names the JSON
// pointer of the offending element; the reading stops at the first error and hands nothing
// out.
#include "ReferenceHost/Otio/OtioReader.h"

#include "ReferenceHost/Common/PercentDecoding.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ReferenceHost/Otio/OtioJson.h"
#include "ReferenceHost/Otio/OtioSchemas.h"
#include "ReferenceHost/Otio/OtioTime.h"
#include "ReferenceHost/Sequence/JsonPointer.h"

namespace refhost {
namespace otio {

namespace {

// Bounds the recursion of both FindTimelines and ReadItem. The outermost collection or stack is
// depth 0, so depth 64 still passes and depth 65 fails.
constexpr int kMaxCompositionDepth = 64;
// Compared with the absolute value of a time_scalar, so it limits reverse speeds too. The error
// text in ReadEffects spells the bound out as a literal and has to change along with it.
constexpr double kMaxTimeScalar = 1e6;

// Turns one parsed JSON tree into a Document. Control runs from ReadRoot to ReadTimeline and then
// back and forth between ReadItem and ReadChildren, one depth step per composition. Methods pass
// the JSON pointer of their element down as an argument, and Fail throws, so a half-built tree is
// destroyed by its unique_ptrs. The base class keeps a reference to the source string, which must
// outlive the reader.
class Reader : private JsonValues {
public:
    Reader(const std::string& source, std::vector<std::string>* warnings)
        : JsonValues(source, warnings) {}

    // Accepts two shapes of root: a Timeline is read directly, while a SerializableCollection is
    // searched first. The pointer found by the search is passed on, so errors inside a nested
    // timeline are still named from the root of the document.
    Document ReadRoot(const json& root) {
        const Schema schema = SchemaOf(root, "");
        if (schema.name == "Timeline")
            return ReadTimeline(root, "");
        if (schema.name == "SerializableCollection") {
            const json* timeline = nullptr;
            std::string pointer;
            size_t count = 0;
            FindTimelines(root, "", 0, &timeline, &pointer, &count);
            if (timeline == nullptr) {
                Fail("/children", "expected a Timeline somewhere in the collection");
            }
            if (count > 1) {
                // The count covers nested collections as well, because FindTimelines goes on
                // searching after the first hit. The other timelines are only counted; their
                // content is not checked.
                Warn(pointer, "the collection holds " + std::to_string(count) +
                                  " timelines; only this first one is imported");
            }
            return ReadTimeline(*timeline, pointer);
        }
        Fail("/OTIO_SCHEMA",
             "expected a Timeline or a SerializableCollection at the root, not " + schema.text);
    }

private:
    Schema SchemaOf(const json& v, const std::string& pointer) const {
        // The qualification is needed: inside the class the plain name SchemaOf finds this member,
        // which hides the namespace function. Passing *this lets that function report errors
        // through the same source and warnings.
        return otio::SchemaOf(*this, v, pointer);
    }

    // --- the document

    void FindTimelines(const json& collection, const std::string& pointer, int depth,
                       const json** first, std::string* firstPointer, size_t* count) const {
        // Walks the collection depth-first in list order. The three output pointers are shared by
        // the whole recursion, so the count runs across all levels and the first timeline met in
        // document order wins.
        if (depth > kMaxCompositionDepth) {
            Fail(pointer, "expected collections nested at most " +
                              std::to_string(kMaxCompositionDepth) + " deep");
        }
        const json* children = List(collection, "children", pointer, true);
        if (children == nullptr)
            return;
        for (size_t i = 0; i < children->size(); ++i) {
            const json& child = (*children)[i];
            std::string name;
            int version = 0;
            // The order of these tests matters: contains comes before indexing because operator[]
            // on a const json must not be given a missing key, and is_string comes before get
            // because get throws nlohmann's own exception on another type instead of a
            // DocumentError.
            if (!child.is_object() || !child.contains("OTIO_SCHEMA") ||
                !child["OTIO_SCHEMA"].is_string() ||
                !SplitSchema(child["OTIO_SCHEMA"].get<std::string>(), &name, &version)) {
                continue;  // opaque data in a bin
            }
            if (name == "Timeline") {
                // Only the step from 0 to 1 stores the result; later timelines just raise the
                // count. A timeline that is first in the third child of the root gets the pointer
                // "/children/2/children/0".
                if (++*count == 1) {
                    *first = &child;
                    *firstPointer = ChildPointer(ChildPointer(pointer, "children"), i);
                }
            } else if (name == "SerializableCollection") {
                FindTimelines(child, ChildPointer(ChildPointer(pointer, "children"), i), depth + 1,
                              first, firstPointer, count);
            }
        }
    }

    Document ReadTimeline(const json& v, const std::string& pointer) const {
        Document document;
        document.name = OptionalString(v, "name", pointer);
        // Require insists that the key is there, but a null value gets through and is handled
        // below as an empty timeline.
        const json& tracks = Require(v, "tracks", pointer, "the timeline's Stack");
        const std::string tracksPointer = ChildPointer(pointer, "tracks");
        if (tracks.is_null()) {
            Warn(tracksPointer, "null tracks: the timeline is empty");
            // Document promises a stack that is never null, so an empty one is built here. Its
            // trimmed range stays at zero length.
            document.stack = std::make_unique<Item>();
            document.stack->kind = Item::Kind::Stack;
            document.stack->pointer = tracksPointer;
        } else {
            // ReadItem would accept any composable here, a Clip for instance, so the top element
            // is narrowed to a Stack first.
            if (SchemaOf(tracks, tracksPointer).name != "Stack") {
                Fail(ChildPointer(tracksPointer, "OTIO_SCHEMA"),
                     "expected a Stack, not " + SchemaOf(tracks, tracksPointer).text);
            }
            document.stack = ReadItem(tracks, tracksPointer, 0);
        }
        if (const json* start = Find(v, "global_start_time")) {
            // With null or no key, startRate stays unset and startTime stays 0. A start that is
            // written as zero can thus still be told from none by startRate.
            if (!start->is_null()) {
                const std::string at = ChildPointer(pointer, "global_start_time");
                const Time time = RationalTime(*start, at);
                document.startTime = time.ticks;
                document.startRate = RateUse{time.rate, at};
            }
        }
        document.format = FormatMetadata(v, pointer);
        if (const json* metadata = Find(v, "metadata")) {
            // Depth 0 stands for the metadata object itself, which is what limits the skipping of
            // "kiln" in DropFrameTimecode to a key directly inside it.
            document.dropFrameTimecode =
                DropFrameTimecode(*metadata, ChildPointer(pointer, "metadata"), 0);
        }
        return document;
    }

    // The pointer of the first value in `v` (outside our own "kiln" metadata) that writes a
    // timecode the drop-frame way: a text "HH:MM:SS;FF" (the semicolon before the frames is
    // the drop-frame mark), or a "displayformat" of "DF" as FCP XML writes it.
    static std::string DropFrameTimecode(const json& v, const std::string& pointer, int depth) {
        // Values nested more than eight levels below the metadata are passed over silently. This
        // search only looks for a hint, so reaching the limit is not an error.
        if (depth > 8)
            return "";
        if (v.is_string())
            return IsDropFrameText(v.get_ref<const std::string&>()) ? pointer : "";
        if (v.is_array()) {
            for (size_t i = 0; i < v.size(); ++i) {
                const std::string found =
                    DropFrameTimecode(v[i], ChildPointer(pointer, i), depth + 1);
                if (!found.empty())
                    return found;
            }
        } else if (v.is_object()) {
            // nlohmann::json keeps object keys sorted by default, so the first match among an
            // object's members is the first by key, not by place in the file.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (depth == 0 && it.key() == "kiln")
                    continue;
                const std::string at = ChildPointer(pointer, it.key());
                // Tested before descending, because the text "DF" is no timecode and the recursive
                // call would return nothing for it. A displayformat with another value is still
                // searched like any other member.
                if (it.key() == "displayformat" && it->is_string() &&
                    it->get_ref<const std::string&>() == "DF") {
                    return at;
                }
                const std::string found = DropFrameTimecode(*it, at, depth + 1);
                if (!found.empty())
                    return found;
            }
        }
        return "";
    }

    static bool IsDropFrameText(const std::string& text) {
        // H:MM:SS;FF or HH:MM:SS;FF, the hours' separators ':' or ';'.
        const size_t n = text.size();
        // Ten characters have a one-digit hour and eleven a two-digit hour; nothing else can
        // match.
        if (n != 10 && n != 11)
            return false;
        for (size_t i = 0; i < n; ++i) {
            // Counting from the end puts the separators in the same places for both lengths. In
            // "01:00:00;00" the characters at index 8, 5 and 2 are 3, 6 and 9 from the end; in
            // "1:00:00;00" they are at index 7, 4 and 1.
            const size_t fromEnd = n - i;  // 3, 6, 9: separators
            const char c = text[i];
            if (fromEnd == 3) {
                if (c != ';')
                    return false;
            } else if (fromEnd == 6 || fromEnd == 9) {
                if (c != ':' && c != ';')
                    return false;
            } else if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    }

    // Reads one item with everything below it. What is common to all kinds comes first, then the
    // switch sets trimmed, which ReadChildren in the parent uses as the item's length. Transitions
    // do not come through here, since ReadChildren branches them off.
    std::unique_ptr<Item> ReadItem(const json& v, const std::string& pointer, int depth) const {
        const Schema schema = SchemaOf(v, pointer);
        auto item = std::make_unique<Item>();
        item->pointer = pointer;
        // The chain below takes whatever is not a Clip, Gap or Stack as a Track, so foreign
        // schemas have to be turned away before it.
        if (!HasRole(schema, SchemaRole::Composable)) {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 "expected a Clip, Gap, Stack, Track or Transition, not " + schema.text);
        }
        if (schema.name == "Clip") {
            item->kind = Item::Kind::Clip;
        } else if (schema.name == "Gap") {
            item->kind = Item::Kind::Gap;
        } else if (schema.name == "Stack") {
            item->kind = Item::Kind::Stack;
        } else {
            item->kind = Item::Kind::Track;
        }
        // Only compositions recurse, so only they are limited; a clip directly inside a
        // composition at depth 64 is itself at depth 65 and is accepted.
        if (item->IsComposition() && depth > kMaxCompositionDepth) {
            Fail(pointer, "expected compositions nested at most " +
                              std::to_string(kMaxCompositionDepth) + " deep");
        }
        item->name = OptionalString(v, "name", pointer);
        item->enabled = OptionalBool(v, "enabled", pointer, true);
        ReadEffects(v, pointer, *item);
        // Markers are checked for their schema and then dropped; nothing of them reaches the item.
        ReadMarkers(v, pointer);
        Rate rangeRate;
        // Absent and null both give an unset range here. The rate is copied to the item only when
        // a range was read, so rangeRate never holds a default rate.
        const std::optional<Range> sourceRange =
            OptionalRange(v, "source_range", pointer, &rangeRate);
        if (sourceRange)
            item->rangeRate = rangeRate;

        switch (item->kind) {
            case Item::Kind::Clip: {
                // The media has to be read before the length is settled, because its
                // available_range stands in for a missing source_range.
                ReadClipMedia(v, pointer, schema.version, *item);
                if (sourceRange) {
                    item->trimmed = *sourceRange;
                    const std::optional<Range>& available = item->media.available;
                    // This is a warning and not an error, and the range is kept as written. With
                    // media available over [0, 100), a source_range starting at 90 with duration
                    // 20 ends at 110 and is reported.
                    if (available && (sourceRange->start < available->start ||
                                      sourceRange->End() > available->End())) {
                        Warn(pointer,
                             "the source_range reaches outside the media's "
                             "available_range");
                    }
                } else if (item->media.available) {
                    item->trimmed = *item->media.available;
                } else {
                    Fail(ChildPointer(pointer, "source_range"),
                         "expected a source_range, or media with an available_range, to give "
                         "the clip a length");
                }
                // ReadMedia can leave the name empty, as for a MissingReference without a name,
                // and media that was never read has none either. This step is what keeps the rule
                // that Media::name is not empty after reading.
                if (item->media.name.empty()) {
                    item->media.name = item->name.empty() ? "clip" : item->name;
                }
                break;
            }
            case Item::Kind::Gap: {
                // The key is looked up again because sourceRange cannot tell absent from null, and
                // a gap treats them differently: absent means length zero with a warning, null is
                // an error.
                const json* range = Find(v, "source_range");
                if (range == nullptr) {
                    Warn(pointer, "a gap without source_range has length zero");
                } else if (range->is_null()) {
                    Fail(ChildPointer(pointer, "source_range"),
                         "expected a TimeRange giving the gap its length, not null");
                } else {
                    // sourceRange holds a value here, since the two cases that leave it unset were
                    // handled above.
                    item->trimmed = *sourceRange;
                }
                break;
            }
            case Item::Kind::Track:
                // The comparison is exact, case included; a track of another kind is read in full
                // but marked as not video.
                item->video = RequiredString(v, "kind", pointer, "the track's kind") == "Video";
                // The children must be read before trimmed is set, because ReadChildren computes
                // the available length that serves as the range when no source_range is given.
                ReadChildren(v, pointer, *item, depth);
                item->trimmed = sourceRange ? *sourceRange : Range{0, item->available};
                if (sourceRange && item->video && item->enabled && WindowShowsNothing(*item)) {
                    Warn(pointer, "the source_range of track \"" + item->name +
                                      "\" covers none of its clips; the track shows nothing");
                }
                break;
            case Item::Kind::Stack:
                ReadChildren(v, pointer, *item, depth);
                item->trimmed = sourceRange ? *sourceRange : Range{0, item->available};
                break;
        }
        return item;
    }

    // True when the track has something that shows but its window [trimmed) meets none of it.
    static bool WindowShowsNothing(const Item& track) {
        // The window and the children's positions are both in the track's own time, so they can be
        // compared directly. ReadItem must have set trimmed before this is called.
        const int64_t from = track.trimmed.start;
        const int64_t to = track.trimmed.End();
        bool showsSomething = false;
        for (const Child& child : track.children) {
            // Starts as an empty span at the child's position. A transition widens it to both
            // sides of its cut, a visible item extends it by its length, and a gap or disabled
            // item leaves it empty so that it is skipped below.
            int64_t start = child.position;
            int64_t end = child.position;
            if (child.transition) {
                start -= child.transition->inOffset;
                end += child.transition->outOffset;
            } else if (child.item->enabled && child.item->kind != Item::Kind::Gap) {
                end += child.item->trimmed.duration;
            }
            if (start == end)
                continue;
            showsSomething = true;
            // Both ranges are half-open, so touching ends do not meet: for a clip over [0, 100)
            // and a window over [100, 150), 100 < 100 is false and the clip counts as outside.
            if (start < to && from < end)
                return false;
        }
        // False for a track that is empty or holds only gaps, so the caller does not warn where
        // there was nothing to show anyway.
        return showsSomething;
    }

    void ReadEffects(const json& v, const std::string& pointer, Item& item) const {
        const json* effects = List(v, "effects", pointer, false);
        if (effects == nullptr)
            return;
        const std::string listPointer = ChildPointer(pointer, "effects");
        for (size_t i = 0; i < effects->size(); ++i) {
            const json& e = (*effects)[i];
            const std::string at = ChildPointer(listPointer, i);
            const Schema schema = SchemaOf(e, at);
            if (!HasRole(schema, SchemaRole::Effect)) {
                Fail(ChildPointer(at, "OTIO_SCHEMA"),
                     "expected an Effect, TimeEffect, LinearTimeWarp or FreezeFrame, not " +
                         schema.text);
            }
            Effect effect;
            effect.matchName = RequiredString(e, "effect_name", at, "the effect's name");
            effect.name = OptionalString(e, "name", at);
            effect.pointer = at;
            const bool enabled = OptionalBool(e, "enabled", at, true);
            double scalar = 1.0;
            // The scalar is read and checked before the enabled test, so a disabled time effect
            // with a bad time_scalar still fails. A FreezeFrame must carry the field as well,
            // although its value is not used.
            if (schema.name == "LinearTimeWarp" || schema.name == "FreezeFrame") {
                const std::string scalarAt = ChildPointer(at, "time_scalar");
                scalar = Number(Require(e, "time_scalar", at, "a speed factor"), scalarAt);
                if (std::fabs(scalar) > kMaxTimeScalar) {
                    Fail(scalarAt, "expected a time_scalar from -1000000 to 1000000");
                }
            }
            if (!enabled)
                continue;
            if (schema.name == "Effect") {
                item.effects.push_back(std::move(effect));
                continue;
            }
            // Several time effects fold into one speed, but only one pointer is kept for them:
            // that of the first enabled one.
            if (item.timeEffectPointer.empty())
                item.timeEffectPointer = at;
            if (schema.name == "TimeEffect") {
                Warn(at, "a TimeEffect of unknown mapping is taken as no change of time");
            } else if (schema.name == "FreezeFrame") {
                item.frozen = true;
            } else {
                // Warps multiply, so 2.0 followed by 0.5 gives 1.0. hasTimeWarp is still set then,
                // which tells such an item from one without a warp.
                item.timeScalar *= scalar;
                item.hasTimeWarp = true;
            }
        }
        // These two steps make frozen and a zero timeScalar imply each other. A warp of 0 sets
        // frozen, and a FreezeFrame next to a warp of 2.0 brings the scalar down to 0.
        if (item.timeScalar == 0.0)
            item.frozen = true;
        if (item.frozen)
            item.timeScalar = 0.0;
    }

    void ReadMarkers(const json& v, const std::string& pointer) const {
        const json* markers = List(v, "markers", pointer, false);
        if (markers == nullptr)
            return;
        for (size_t i = 0; i < markers->size(); ++i) {
            const std::string at = ChildPointer(ChildPointer(pointer, "markers"), i);
            const Schema schema = SchemaOf((*markers)[i], at);
            if (schema.name != "Marker") {
                Fail(ChildPointer(at, "OTIO_SCHEMA"), "expected a Marker, not " + schema.text);
            }
        }
    }

    void ReadClipMedia(const json& v, const std::string& pointer, int version, Item& item) const {
        // Version 1 of the Clip schema has a single media_reference; other versions are read as a
        // dictionary of references with an active key.
        if (version == 1) {
            const json* reference = Find(v, "media_reference");
            if (reference == nullptr || reference->is_null()) {
                // The media keeps its default kind, Missing, and only gets a pointer so that later
                // checks can name the place.
                item.media.pointer = ChildPointer(pointer, "media_reference");
                return;
            }
            item.media = ReadMedia(*reference, ChildPointer(pointer, "media_reference"));
            return;
        }
        const json* references = Dictionary(v, "media_references", pointer, true);
        const std::string key =
            RequiredString(v, "active_media_reference_key", pointer, "the key of the media used");
        const std::string referencesPointer = ChildPointer(pointer, "media_references");
        // Set before the search, so it remains as the location when the active key is absent or
        // its value is null. When media is read, ReadMedia's result replaces it with the exact
        // pointer.
        item.media.pointer = referencesPointer;
        bool found = false;
        if (references != nullptr) {
            for (auto it = references->begin(); it != references->end(); ++it) {
                const std::string at = ChildPointer(referencesPointer, it.key());
                if (it.key() == key) {
                    found = true;
                    // A null under the active key counts as found, so the clip gets this one
                    // warning and not the one after the loop as well.
                    if (it->is_null()) {
                        Warn(at, "a null media reference is read as missing media");
                    } else {
                        item.media = ReadMedia(*it, at);
                    }
                } else {
                    MediaKind(*it, at);  // alternatives are not used, but must be media
                }
            }
        }
        if (!found) {
            Warn(referencesPointer,
                 "no media under the active key \"" + key + "\"; the clip's media is missing");
        }
    }

    Media::Kind MediaKind(const json& v, const std::string& pointer) const {
        const Schema schema = SchemaOf(v, pointer);
        // The last return below takes everything that is not one of the three named kinds as a
        // generator, which holds only because other roles fail here.
        if (!HasRole(schema, SchemaRole::Media)) {
            Fail(ChildPointer(pointer, "OTIO_SCHEMA"),
                 "expected an ExternalReference, MissingReference, ImageSequenceReference or "
                 "GeneratorReference, not " +
                     schema.text);
        }
        if (schema.name == "ExternalReference")
            return Media::Kind::External;
        if (schema.name == "MissingReference")
            return Media::Kind::Missing;
        if (schema.name == "ImageSequenceReference")
            return Media::Kind::ImageSequence;
        return Media::Kind::Generator;
    }

    Media ReadMedia(const json& v, const std::string& pointer) const {
        Media media;
        media.kind = MediaKind(v, pointer);
        media.pointer = pointer;
        media.name = OptionalString(v, "name", pointer);
        Rate rangeRate;
        // The image rate has three sources, each overriding the one before: the rate the
        // available_range's duration is written in, an image sequence's own rate, and the frame
        // duration from the "kiln" metadata.
        media.available = OptionalRange(v, "available_range", pointer, &rangeRate);
        if (media.available)
            media.format.frameDuration = rangeRate.FrameDuration();
        std::string fallbackName;
        switch (media.kind) {
            case Media::Kind::External:
                media.url = RequiredString(v, "target_url", pointer, "the media's URL");
                fallbackName = FileName(media.url);
                break;
            case Media::Kind::Missing:
                break;
            case Media::Kind::ImageSequence:
                ReadImageSequence(v, pointer, media, &fallbackName);
                break;
            case Media::Kind::Generator:
                fallbackName =
                    RequiredString(v, "generator_kind", pointer, "the kind of generator");
                // Called only for its check that the parameters are present and a dictionary; the
                // result is not kept.
                Dictionary(v, "parameters", pointer, true);
                if (fallbackName.empty())
                    fallbackName = "generator";
                break;
        }
        // The fallback comes from the file name, the image pattern or the generator kind. For
        // missing media it is empty, and ReadItem fills in the clip's name instead.
        if (media.name.empty())
            media.name = fallbackName;
        // Only the four fields below are taken over. A field type, drop-frame flag or pointer in
        // the media's metadata does not reach media.format.
        const PartialFormat metadata = FormatMetadata(v, pointer);
        if (metadata.width)
            media.format.width = metadata.width;
        if (metadata.height)
            media.format.height = metadata.height;
        if (metadata.frameDuration)
            media.format.frameDuration = metadata.frameDuration;
        if (metadata.pixelAspect)
            media.format.pixelAspect = metadata.pixelAspect;
        return media;
    }

    void ReadImageSequence(const json& v, const std::string& pointer, Media& media,
                           std::string* fallbackName) const {
        const std::string base =
            RequiredString(v, "target_url_base", pointer, "the folder of the images");
        const std::string prefix = RequiredString(v, "name_prefix", pointer, "a file name prefix");
        const std::string suffix = RequiredString(v, "name_suffix", pointer, "a file name suffix");
        // The range is far inside int64_t, so the negation further down that drops the sign cannot
        // overflow.
        const int64_t startFrame =
            Integer(Require(v, "start_frame", pointer, "the first file's number"),
                    ChildPointer(pointer, "start_frame"), -1000000000000LL, 1000000000000LL);
        const int64_t step =
            Integer(Require(v, "frame_step", pointer, "the step between file numbers"),
                    ChildPointer(pointer, "frame_step"), 1, 1000000);
        const int64_t padding =
            Integer(Require(v, "frame_zero_padding", pointer, "the count of digits"),
                    ChildPointer(pointer, "frame_zero_padding"), 0, 32);
        const std::string rateAt = ChildPointer(pointer, "rate");
        const std::optional<Rate> rate =
            SnapRate(Number(Require(v, "rate", pointer, "the image rate"), rateAt));
        // SnapRate may give no rate at all, so that is tested before the rate is asked whether it
        // can serve as a frame rate. FrameDuration is called only after both tests.
        if (!rate || !rate->IsFrameRate())
            Fail(rateAt, "expected a frame rate from 0.001 to 1000000");
        media.format.frameDuration = rate->FrameDuration();
        media.images.folder = base;
        media.images.prefix = prefix;
        media.images.suffix = suffix;
        media.images.startFrame = startFrame;
        media.images.frameStep = step;
        media.images.padding = padding;
        // Kept apart from format.frameDuration, which metadata may still override in ReadMedia;
        // this one stays the rate of the images themselves.
        media.images.frameDuration = rate->FrameDuration();
        const std::string policy =
            RequiredString(v, "missing_frame_policy", pointer, "\"error\", \"black\" or \"hold\"");
        // The policy is validated but not stored in the media.
        if (policy != "error" && policy != "black" && policy != "hold") {
            Fail(ChildPointer(pointer, "missing_frame_policy"),
                 "expected \"error\", \"black\" or \"hold\", not \"" + policy + "\"");
        }
        // The sign is set apart so that the zeros go between it and the digits: frame -5 with
        // padding 4 becomes "-0005". A number with more digits than the padding is left whole.
        std::string digits = std::to_string(startFrame < 0 ? -startFrame : startFrame);
        if (digits.size() < static_cast<size_t>(padding)) {
            digits.insert(0, static_cast<size_t>(padding) - digits.size(), '0');
        }
        media.url = base;
        // An empty folder gets no slash, which would turn a relative name into an absolute path.
        if (!base.empty() && base.back() != '/')
            media.url += '/';
        // With folder "shots", prefix "img.", start 7, padding 4 and suffix ".exr" the URL is
        // "shots/img.0007.exr" and the fallback name "img.####.exr". Padding 0 still shows one
        // "#".
        media.url += prefix + (startFrame < 0 ? "-" : "") + digits + suffix;
        *fallbackName = prefix + std::string(std::max<int64_t>(padding, 1), '#') + suffix;
    }

    // The decoded last path segment of a URL or path.
    static std::string FileName(const std::string& url) {
        // The cut is made before decoding, so an encoded slash (%2F) stays part of the name. A URL
        // ending in a slash gives an empty name, which ReadItem later replaces.
        const size_t slash = url.find_last_of("/\\");
        const std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
        return PercentDecoded(last);
    }

    void ReadChildren(const json& v, const std::string& pointer, Item& composition,
                      int depth) const {
        const json* children = List(v, "children", pointer, true);
        if (children == nullptr)
            return;
        const bool track = composition.kind == Item::Kind::Track;
        const std::string listPointer = ChildPointer(pointer, "children");
        // The running end of the track's items. A stack leaves it at 0, since its children all
        // start together.
        int64_t position = 0;
        for (size_t i = 0; i < children->size(); ++i) {
            const json& c = (*children)[i];
            const std::string at = ChildPointer(listPointer, i);
            Child child;
            if (SchemaOf(c, at).name == "Transition") {
                if (!track) {
                    Fail(at,
                         "expected a Clip, Gap, Stack or Track: a Transition has no meaning "
                         "directly in a Stack");
                }
                child.transition = ReadTransition(c, at);
                // A transition takes no time of its own. For items of 100 and 50 ticks with a
                // transition between them, the positions are 0, 100 (the cut) and 100, and the
                // track is 150 long.
                child.position = position;
            } else {
                child.item = ReadItem(c, at, depth + 1);
                child.position = track ? position : 0;
                const int64_t length = child.item->trimmed.duration;
                if (track) {
                    position += length;
                    // Tested after each item, so that the error names the child that crosses the
                    // limit.
                    if (position > kMaxImportTicks) {
                        Fail(at, "expected a track shorter than about 13 days");
                    }
                } else {
                    // A stack is as long as its longest child.
                    composition.available = std::max(composition.available, length);
                }
            }
            composition.children.push_back(std::move(child));
        }
        if (track) {
            composition.available = position;
            // Runs once all children are in the list, because the rules for a transition look at
            // the neighbours on both sides.
            CheckTransitions(composition);
            const std::vector<Child>& list = composition.children;
            // A transition at either end of the track has no item on its outer side, so that
            // offset adds length. With items totalling 150, a leading in_offset of 10 and a
            // trailing out_offset of 5, the content is 165 long. A lone transition is both front
            // and back and adds both offsets.
            if (!list.empty() && list.front().transition) {
                composition.available += list.front().transition->inOffset;
            }
            if (!list.empty() && list.back().transition) {
                composition.available += list.back().transition->outOffset;
            }
        }
    }

    std::unique_ptr<Transition> ReadTransition(const json& v, const std::string& pointer) const {
        auto t = std::make_unique<Transition>();
        t->pointer = pointer;
        t->name = OptionalString(v, "name", pointer);
        t->type = RequiredString(v, "transition_type", pointer, "the transition's type");
        t->enabled = OptionalBool(v, "enabled", pointer, true);
        // The two arrays run in parallel: keys[k] names the field that fills targets[k]. Index 0
        // must stay in_offset, because the transition's rate is taken from it.
        const char* const keys[] = {"in_offset", "out_offset"};
        int64_t* const targets[] = {&t->inOffset, &t->outOffset};
        for (int k = 0; k < 2; ++k) {
            const std::string at = ChildPointer(pointer, keys[k]);
            const Time time = RationalTime(Require(v, keys[k], pointer, "a RationalTime"), at);
            *targets[k] = time.ticks;
            if (k == 0)
                t->rate = time.rate;
            if (*targets[k] < 0)
                Fail(at, "expected an offset of zero or more");
        }
        return t;
    }

    // The rules OTIO states for transitions but does not enforce; a file breaking them has
    // overlapping items, which no layout can show.
    void CheckTransitions(const Item& track) const {
        // Offsets are compared with the trimmed durations of the neighbouring items, so those
        // items must already have been read.
        const std::vector<Child>& children = track.children;
        for (size_t i = 0; i < children.size(); ++i) {
            const Transition* t = children[i].transition.get();
            if (t == nullptr)
                continue;
            // Comes before the enabled test, so disabled transitions may not be adjacent either.
            // It also guarantees that the previous child is an item, which the later checks
            // dereference.
            if (i > 0 && children[i - 1].transition) {
                Fail(t->pointer, "expected an item between two transitions");
            }
            if (!t->enabled)
                continue;
            if (i > 0 && t->inOffset > children[i - 1].item->trimmed.duration) {
                Fail(ChildPointer(t->pointer, "in_offset"),
                     "expected an in_offset no longer than the outgoing item");
            }
            // The next child may be a transition, which has no item to dereference; the next round
            // of the loop then reports the pair.
            if (i + 1 < children.size() && children[i + 1].item &&
                t->outOffset > children[i + 1].item->trimmed.duration) {
                Fail(ChildPointer(t->pointer, "out_offset"),
                     "expected an out_offset no longer than the incoming item");
            }
            // Both transitions eat into the item between them. With an item of 20 ticks and a
            // previous out_offset of 12, an in_offset of 8 just fits, while 10 makes 22 and fails.
            // A disabled earlier transition takes nothing.
            if (i >= 2 && children[i - 2].transition && children[i - 2].transition->enabled &&
                children[i - 2].transition->outOffset + t->inOffset >
                    children[i - 1].item->trimmed.duration) {
                Fail(ChildPointer(t->pointer, "in_offset"),
                     "expected transitions that do not overlap inside the item between them");
            }
        }
    }
};

}  // namespace

Document ReadDocument(const std::string& text, const std::string& source,
                      std::vector<std::string>* warnings) {
    // The timeline pointer that FindTimelines stores points into this tree, so the tree has to
    // live until ReadRoot returns. The Document owns its strings and items and refers to nothing
    // in it.
    const json root = ParseJson(text, source, warnings);
    return Reader(source, warnings).ReadRoot(root);
}

// Scans the keys of the root object without parsing the text, and stops at the first match, so
// text that is broken or cut off later can still give true. Nested keys do not count: {"a":
// {"OTIO_SCHEMA": "x"}} gives false.
bool HasOtioSchemaKey(const std::string& text) {
    size_t i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
    };
    // Reads a string starting at its opening quote; false when it is not closed.
    const auto readString = [&](std::string* out) {
        ++i;
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\')
                ++i;
            // The index is tested again because a text ending in a backslash has just moved it
            // past the end.
            if (i < text.size() && out != nullptr)
                out->push_back(text[i]);
            ++i;
        }
        if (i >= text.size())
            return false;
        ++i;
        return true;
    };
    // A UTF-8 byte order mark may come before the opening brace.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    skipSpace();
    if (i >= text.size() || text[i] != '{')
        return false;
    ++i;
    while (true) {
        skipSpace();
        // Also the way out for an empty object, where a closing brace stands in place of a key.
        if (i >= text.size() || text[i] != '"')
            return false;
        std::string key;
        if (!readString(&key))
            return false;
        if (key == "OTIO_SCHEMA")
            return true;
        // Skip the value up to the next top-level comma.
        int depth = 0;
        // Begins right after the key, so the colon is passed over like any other character. In
        // {"a": [1, 2], "b": 3} the comma inside the list is at depth 1 and ignored; the one after
        // the bracket ends the value.
        while (true) {
            if (i >= text.size())
                return false;
            const char c = text[i];
            // Strings are skipped whole, so that commas and brackets inside them are not counted.
            // readString has already moved past the closing quote, hence the continue.
            if (c == '"') {
                if (!readString(nullptr))
                    return false;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            if (c == '}' || c == ']') {
                // A closing bracket at depth 0 belongs to the root object itself, so there are no
                // more keys to look at.
                if (depth == 0)
                    return false;
                --depth;
            }
            // Moves on before the comma test, so that after the break the next round starts behind
            // the comma.
            ++i;
            if (c == ',' && depth == 0)
                break;
        }
    }
}

}  // namespace otio
}  // namespace refhost
