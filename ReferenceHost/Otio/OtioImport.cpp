/*
 * Reads OpenTimelineIO JSON, settles the sequence format and passes both to the flattener, which
 * fills a builder that then yields the model. A file import only adds the file's text and folder
 * before taking the same path as a text import. Width, height and pixel aspect come from the
 * metadata or else from the caller's options, while the rate can also be read off the times the
 * timeline is written in. Reading, rate choice and flattening add to one list of warnings, which
 * is copied to the report once the model has been built.
 */
#include "ReferenceHost/Otio/OtioImport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ReferenceHost/Common/Utf8Text.h"
#include "ReferenceHost/Otio/OtioFlattener.h"
#include "ReferenceHost/Otio/OtioReader.h"
#include "ReferenceHost/Otio/OtioTime.h"
#include "ReferenceHost/Sequence/FrameLimits.h"
#include "ReferenceHost/Sequence/JsonPointer.h"

namespace refhost {

namespace {

// Takes plain digits only, so signs, spaces and an empty text are refused. The limit of 12
// characters, leading zeros included, keeps strtoll far from overflow. `out` is written only on
// success.
bool ParseWhole(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    if (text.empty() || text.size() > 12)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < low || v > high)
        return false;
    *out = v;
    return true;
}

// How often the timeline's tracks and clips write their times at one rate.
struct RateCount {
    otio::Rate rate;
    size_t count = 0;
    std::string pointer;  ///< of the first time at that rate
};

// Rates are grouped by frame duration in ticks, so two spellings with the same duration share one
// entry. A rate that is no frame rate is not counted. Entries stay in the order in which their
// rates are first met, which TimelineRate relies on to settle ties.
void CountRate(const otio::Rate& rate, const std::string& pointer, std::vector<RateCount>* out) {
    if (!rate.IsFrameRate())
        return;
    const int64_t frame = rate.FrameDuration();
    for (RateCount& count : *out) {
        if (count.rate.FrameDuration() == frame) {
            ++count.count;
            return;
        }
    }
    out->push_back({rate, 1, pointer});
}

// The rates of the source ranges and transitions of what can show: the top stack, its video
// tracks and everything in them. Media ranges tell the media's rate, audio tracks often count
// samples; neither says what the editor cut at.
void CountRates(const otio::Item& item, std::vector<RateCount>* out) {
    if (item.rangeRate)
        CountRate(*item.rangeRate, ChildPointer(item.pointer, "source_range"), out);
    for (const otio::Child& child : item.children) {
        // The transition is tested first; child.item is read only once that is ruled out.
        if (child.transition) {
            CountRate(child.transition->rate, ChildPointer(child.transition->pointer, "in_offset"),
                      out);
        } else if (child.item->kind != otio::Item::Kind::Track || child.item->video) {
            // An audio track is passed over together with everything below it, at any depth.
            CountRates(*child.item, out);
        }
    }
}

// "25", "29.97", "23.976", "12.5".
std::string RateText(const otio::Rate& rate) {
    if (rate.rational && rate.denominator == 1)
        return std::to_string(rate.numerator);
    // Three decimals are printed and trailing zeros dropped: 30000/1001 prints as 29.970 and ends
    // as 29.97.
    char text[32];
    std::snprintf(
        text, sizeof text, "%.3f",
        rate.rational ? static_cast<double>(rate.numerator) / rate.denominator : rate.value);
    std::string out = text;
    // The point stops this loop, so 10.000 becomes "10." here and "10" below, and zeros before the
    // point are kept.
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

// The rate picked, with the reason worded for the import's note. When `rate` is unset,
// frameDuration still holds a usable value.
struct ChosenRate {
    int64_t frameDuration = zubmediatypes::kFrameDuration24;
    std::optional<otio::Rate> rate;  ///< unset: the default
    std::string why;
};

// The sequence's rate when neither the metadata nor the caller gives one: the rate of
// global_start_time, else the one the tracks and clips are written in, the most common when
// they disagree (with a warning), else 24 frames per second.
ChosenRate TimelineRate(const otio::Document& document, std::vector<std::string>* warnings) {
    ChosenRate chosen;
    // A global_start_time whose rate is no frame rate is passed over, and the times of the tracks
    // and clips decide.
    if (document.startRate && document.startRate->rate.IsFrameRate()) {
        chosen.rate = document.startRate->rate;
        chosen.why = "from the timeline's global_start_time";
    } else {
        std::vector<RateCount> counts;
        CountRates(*document.stack, &counts);
        if (counts.empty()) {
            chosen.why = "the default: the timeline's times name no rate";
            return chosen;
        }
        // The first most common, in the order the file writes them.
        const RateCount* best = &counts[0];
        for (const RateCount& count : counts) {
            // The strict comparison keeps the earlier entry on a tie: with 25 and 24 fps counted
            // twice each, the one met first wins.
            if (count.count > best->count)
                best = &count;
        }
        chosen.rate = best->rate;
        chosen.why = "from the times of its tracks and clips";
        if (counts.size() > 1) {
            chosen.why = "the most common rate of the times of its tracks and clips";
            std::string list;
            const RateCount* other = nullptr;
            for (const RateCount& count : counts) {
                list += (list.empty() ? "" : ", ") + RateText(count.rate) + " fps " +
                        std::to_string(count.count) + (count.count == 1 ? " time" : " times");
                // The warning points at the first rate that lost. With at least two entries one of
                // them is not `best`, so `other` is set after the loop. Three times at 25 and one
                // at 24 give the list "25 fps 3 times, 24 fps 1 time" and the pointer of the 24
                // fps time.
                if (other == nullptr && &count != best)
                    other = &count;
            }
            warnings->push_back(other->pointer + ": the tracks and clips are written at " +
                                std::to_string(counts.size()) + " rates (" + list +
                                "); the sequence takes the most common, " + RateText(best->rate) +
                                " fps");
        }
    }
    // Both ways to this line have set a rate; the case without one has already returned with the
    // default duration.
    chosen.frameDuration = chosen.rate->FrameDuration();
    return chosen;
}

// Compares exact tick counts, so a rate merely close to 29.97 or 59.94 does not pass.
bool IsDropFrameRate(int64_t frameDuration) {
    return frameDuration == zubmediatypes::kFrameDuration2997 ||
           frameDuration == zubmediatypes::kFrameDuration5994;
}

}  // namespace

OtioSequenceFormat ParseOtioFormat(const std::string& text) {
    const std::invalid_argument bad("expected WIDTHxHEIGHT@RATE, e.g. 1920x1080@24, not \"" + text +
                                    "\"");
    OtioSequenceFormat format;
    const size_t x = text.find('x');
    const size_t at = text.find('@');
    if (x == std::string::npos)
        throw bad;
    // An '@' in front of the 'x' lands in the width text, where the digit check refuses it, so
    // this length matters only when the '@' comes after the 'x'.
    const std::string height =
        text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1);
    int64_t w = 0;
    int64_t h = 0;
    if (!ParseWhole(text.substr(0, x), 1, kMaxFrameSide, &w) ||
        !ParseWhole(height, 1, kMaxFrameSide, &h)) {
        throw bad;
    }
    format.width = static_cast<int32_t>(w);
    format.height = static_cast<int32_t>(h);
    // A size alone is a complete answer; ImportOtioText tests rateGiven before it uses the frame
    // duration.
    if (at == std::string::npos) {
        format.rateGiven = false;
        return format;
    }
    const std::string rate = text.substr(at + 1);
    const size_t slash = rate.find('/');
    double value = 0;
    if (slash != std::string::npos) {
        int64_t num = 0;
        int64_t den = 0;
        if (!ParseWhole(rate.substr(0, slash), 1, 1000000000, &num) ||
            !ParseWhole(rate.substr(slash + 1), 1, 1000000000, &den)) {
            throw bad;
        }
        // "30000/1001" gives about 29.97003 here, which SnapRate then takes like a decimal rate.
        value = static_cast<double>(num) / static_cast<double>(den);
    } else {
        char* end = nullptr;
        errno = 0;
        value = std::strtod(rate.c_str(), &end);
        // strtod stops at the first character it cannot read, so the end test refuses "24fps", and
        // errno, cleared beforehand, tells of values out of range. An empty text needs its own
        // test because its end equals its start.
        if (rate.empty() || end != rate.c_str() + rate.size() || errno != 0)
            throw bad;
    }
    const std::optional<otio::Rate> snapped = otio::SnapRate(value);
    if (!snapped || !snapped->IsFrameRate())
        throw bad;
    format.frameDuration = snapped->FrameDuration();
    return format;
}

std::shared_ptr<const SequenceModel> ImportOtioFile(const std::string& path,
                                                    const OtioImportOptions& options,
                                                    OtioImportReport* report) {
    // The options are copied because the folder is replaced: a sourceFolder passed in gives way to
    // the folder of `path`.
    OtioImportOptions fromFile = options;
    fromFile.sourceFolder = FolderOfFile(path);
    return ImportOtioText(ReadDocumentFile(path), path, fromFile, report);
}

std::shared_ptr<const SequenceModel> ImportOtioText(const std::string& text,
                                                    const std::string& sourceName,
                                                    const OtioImportOptions& options,
                                                    OtioImportReport* report) {
    // Refused before anything is read, and as an invalid argument rather than a DocumentError,
    // since the caller and not the document is at fault.
    if (options.topTimelineID == 0) {
        throw std::invalid_argument("the top-level timeline ID must not be 0");
    }
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    const otio::Document document = otio::ReadDocument(text, sourceName, &warnings);

    // The timeline's metadata wins, field by field, over the options, and they over what the
    // timeline's times tell and the default.
    const OtioSequenceFormat base = options.format.value_or(OtioSequenceFormat());
    otio::SequenceFormat format;
    format.width = document.format.width.value_or(base.width);
    format.height = document.format.height.value_or(base.height);
    std::string rateWhy;
    if (document.format.frameDuration) {
        format.frameDuration = *document.format.frameDuration;
        rateWhy = "from the timeline's metadata (kiln rate)";
    } else if (options.format && options.format->rateGiven) {
        format.frameDuration = options.format->frameDuration;
        rateWhy = "from the sequence format asked for";
    } else {
        const ChosenRate chosen = TimelineRate(document, &warnings);
        format.frameDuration = chosen.frameDuration;
        rateWhy = chosen.why;
    }
    // The rate for the note is worked back from the frame duration, because the metadata and the
    // options carry only ticks. A duration that does not snap to a rate is shown as "?".
    const std::optional<otio::Rate> rate =
        otio::SnapRate(static_cast<double>(zubmediatypes::kTicksPerSecond) /
                       static_cast<double>(format.frameDuration));
    notes.push_back("rate " + (rate ? RateText(*rate) : std::string("?")) + " fps, " + rateWhy);
    format.parNumerator = base.parNumerator;
    format.parDenominator = base.parDenominator;
    // Both halves are replaced together, so the metadata's numerator is never paired with the
    // caller's denominator.
    if (document.format.pixelAspect) {
        format.parNumerator = document.format.pixelAspect->first;
        format.parDenominator = document.format.pixelAspect->second;
    }
    format.fieldType = document.format.fieldType.value_or(0);
    if (const std::optional<std::string> problem = FrameSizeProblem(format.width, format.height)) {
        // Named where the metadata gave the side; otherwise it is the caller's format.
        std::string where = "/";
        // When the metadata gives two bad sides, the width is the one named.
        if (document.format.width && !IsFrameSide(format.width)) {
            where = ChildPointer(document.format.pointer, "width");
        } else if (document.format.height && !IsFrameSide(format.height)) {
            where = ChildPointer(document.format.pointer, "height");
        }
        throw DocumentError(sourceName, where, *problem);
    }

    otio::FlattenSettings settings;
    settings.format = format;
    settings.topTimelineID = options.topTimelineID;
    settings.source = sourceName;
    settings.keepHiddenCuts = options.keepHiddenCuts;
    settings.startTime = document.startTime;
    // Drop-frame counting exists only at the NTSC rates; anywhere else the mark is a mistake.
    const bool dropFrameAsked =
        document.format.dropFrame.value_or(!document.dropFrameTimecode.empty());
    // A drop_frame entry in the metadata decides even when it is false; only without one does a
    // drop-frame timecode found in the document count. Asking for it at 25 fps turns it off with a
    // warning and does not stop the import.
    settings.dropFrame = dropFrameAsked && IsDropFrameRate(format.frameDuration);
    if (dropFrameAsked && !settings.dropFrame) {
        warnings.push_back(
            (document.format.dropFrame ? ChildPointer(document.format.pointer, "drop_frame")
                                       : document.dropFrameTimecode) +
            ": drop-frame timecode needs 29.97 or 59.94 fps; the timeline's is counted "
            "non-drop-frame");
    }

    SequenceModel::Builder builder(sourceName);
    builder.SetSourceFolder(options.sourceFolder);
    // The flattener holds a reference to the builder and a pointer to the warnings, and both
    // outlive this temporary.
    otio::OtioFlattener(builder, settings, &warnings).Flatten(document);
    std::shared_ptr<const SequenceModel> model = builder.Build();
    // Filled only once the model exists, so an exception above leaves the caller's report as it
    // was. The lists are cleared first, so a reused report holds this import's lines alone.
    if (report != nullptr) {
        // Each line names the file it is about, as the errors do.
        const std::string prefix = EscapeInvalidUtf8(sourceName) + ": ";
        report->topTimelineID = options.topTimelineID;
        report->warnings.clear();
        for (const std::string& warning : warnings)
            report->warnings.push_back(prefix + warning);
        report->notes.clear();
        for (const std::string& note : notes)
            report->notes.push_back(prefix + note);
    }
    return model;
}

}  // namespace refhost
