#include "ReferenceHost/Otio/OtioImport.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "ReferenceHost/Otio/OtioFlattener.h"
#include "ReferenceHost/Otio/OtioReader.h"
#include "ReferenceHost/Otio/OtioTime.h"
#include "ReferenceHost/Sequence/FrameLimits.h"
#include "ReferenceHost/Sequence/JsonPointer.h"

namespace refhost {

namespace {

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

}  // namespace

OtioSequenceFormat ParseOtioFormat(const std::string& text) {
    const std::invalid_argument bad("expected WIDTHxHEIGHT@RATE, e.g. 1920x1080@24, not \"" + text +
                                    "\"");
    OtioSequenceFormat format;
    const size_t x = text.find('x');
    const size_t at = text.find('@');
    if (x == std::string::npos)
        throw bad;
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
    if (at == std::string::npos)
        return format;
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
        value = static_cast<double>(num) / static_cast<double>(den);
    } else {
        char* end = nullptr;
        errno = 0;
        value = std::strtod(rate.c_str(), &end);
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
    return ImportOtioText(ReadDocumentFile(path), path, options, report);
}

std::shared_ptr<const SequenceModel> ImportOtioText(const std::string& text,
                                                    const std::string& sourceName,
                                                    const OtioImportOptions& options,
                                                    OtioImportReport* report) {
    if (options.topTimelineID == 0) {
        throw std::invalid_argument("the top-level timeline ID must not be 0");
    }
    std::vector<std::string> warnings;
    const otio::Document document = otio::ReadDocument(text, sourceName, &warnings);

    // The timeline's metadata wins, field by field, over the options and the default.
    const OtioSequenceFormat base = options.format.value_or(OtioSequenceFormat());
    otio::SequenceFormat format;
    format.width = document.format.width.value_or(base.width);
    format.height = document.format.height.value_or(base.height);
    format.frameDuration = document.format.frameDuration.value_or(base.frameDuration);
    format.parNumerator = base.parNumerator;
    format.parDenominator = base.parDenominator;
    if (document.format.pixelAspect) {
        format.parNumerator = document.format.pixelAspect->first;
        format.parDenominator = document.format.pixelAspect->second;
    }
    format.fieldType = document.format.fieldType.value_or(0);
    if (const std::optional<std::string> problem = FrameSizeProblem(format.width, format.height)) {
        // Named where the metadata gave the side; otherwise it is the caller's format.
        std::string where = "/";
        if (document.format.width && !IsFrameSide(format.width)) {
            where = ChildPointer(document.format.pointer, "width");
        } else if (document.format.height && !IsFrameSide(format.height)) {
            where = ChildPointer(document.format.pointer, "height");
        }
        throw DocumentError(sourceName, where, *problem);
    }

    SequenceModel::Builder builder(sourceName);
    otio::OtioFlattener(builder, format, options.topTimelineID, sourceName, &warnings)
        .Flatten(document);
    std::shared_ptr<const SequenceModel> model = builder.Build();
    if (report != nullptr) {
        report->topTimelineID = options.topTimelineID;
        report->warnings = std::move(warnings);
    }
    return model;
}

}  // namespace refhost
