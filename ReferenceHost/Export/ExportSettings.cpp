/*
 * Turns the text of export options into values and codecs into display names. The parsers return
 * false on bad text and write their output only on success, so a caller's preset value survives a
 * failure.
 */
#include "ReferenceHost/Export/ExportSettings.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace refhost::exporting {

// The match is exact and case-sensitive; empty text selects Default.
bool ParseVideoCodec(const std::string& text, VideoCodec* codec) {
    static const struct {
        const char* name;
        VideoCodec codec;
    } kNames[] = {{"", VideoCodec::Default},      {"h264", VideoCodec::H264},
                  {"prores", VideoCodec::ProRes}, {"dnxhr", VideoCodec::DnxHR},
                  {"ffv1", VideoCodec::Ffv1},     {"png", VideoCodec::Png}};
    for (const auto& entry : kNames) {
        if (text == entry.name) {
            *codec = entry.codec;
            return true;
        }
    }
    return false;
}

// These names are for display: "H.264" is not accepted by ParseVideoCodec, which wants "h264".
const char* VideoCodecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Default:
            return "default";
        case VideoCodec::H264:
            return "H.264";
        case VideoCodec::ProRes:
            return "ProRes";
        case VideoCodec::DnxHR:
            return "DNxHR";
        case VideoCodec::Ffv1:
            return "FFV1";
        case VideoCodec::Png:
            return "PNG";
    }
    return "unknown";
}

namespace {

// A positive decimal integer that fits int32_t, digits only.
bool ParsePositive(const std::string& text, int32_t* value) {
    // INT32_MAX has ten digits, and any ten digits fit a long long, so strtoll cannot overflow.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    for (char c : text) {
        // The cast matters: isdigit is undefined for a negative char.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (parsed <= 0 || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

// "30000/1001" gives 30000 and 1001, "25" gives 25/1; "1/2/3" fails because "2/3" is not all
// digits. The fraction is not reduced.
bool ParseRational(const std::string& text, Rational* value) {
    const size_t slash = text.find('/');
    Rational parsed;
    if (slash == std::string::npos) {
        parsed.den = 1;
        if (!ParsePositive(text, &parsed.num)) {
            return false;
        }
    } else if (!ParsePositive(text.substr(0, slash), &parsed.num) ||
               !ParsePositive(text.substr(slash + 1), &parsed.den)) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace refhost::exporting
