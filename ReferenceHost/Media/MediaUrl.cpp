/*
 * Turns a URL into a local path by text alone, without looking at the disk. Text without a scheme
 * goes straight to the path step; a file URL first loses its query, fragment and host and is then
 * percent-decoded; other schemes are refused. Both routes end in the same step, which makes the
 * path absolute. Failures come back as a result whose ok is false and whose message quotes the
 * URL.
 */
#include "ReferenceHost/Media/MediaUrl.h"

#include <cctype>
#include <filesystem>

#include "ReferenceHost/Common/PercentDecoding.h"

namespace refhost::media {
namespace {

bool PercentDecode(const std::string& in, std::string* out) {
    return PercentDecodedStrictly(in, out);
}

// The scheme of an RFC 3986 URL, or "" for a plain path. A single letter followed by ':' is
// a drive letter, not a scheme.
std::string SchemeOf(const std::string& url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0])))
        return "";
    for (size_t i = 1; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == ':')
            return i >= 2 ? url.substr(0, i) : "";
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return "";
    }
    return "";
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

ResolvedUrl Fail(const std::string& url, const std::string& why) {
    ResolvedUrl r;
    r.error = "media URL \"" + url + "\": " + why;
    return r;
}

ResolvedUrl Absolute(const std::string& path, const std::string& timelineFolder,
                     const std::string& url) {
    if (path.empty())
        return Fail(url, "names no file");
    std::filesystem::path p(path);
    if (p.is_relative()) {
        if (timelineFolder.empty())
            return Fail(url, "is relative and the timeline's folder is not known");
        p = std::filesystem::path(timelineFolder) / p;
        if (p.is_relative())
            return Fail(url, "is relative to a timeline folder that is itself relative");
    }
    ResolvedUrl r;
    r.ok = true;
    // Folds "." and ".." as text: "/t/x/../a.mov" becomes "/t/a.mov" even where x is a symbolic
    // link.
    r.path = p.lexically_normal().string();
    return r;
}

}  // namespace

ResolvedUrl ResolveMediaUrl(const std::string& url, const std::string& timelineFolder) {
    const std::string scheme = Lower(SchemeOf(url));
    if (scheme.empty())
        return Absolute(url, timelineFolder, url);
    if (scheme != "file")
        return Fail(url, "has the scheme \"" + scheme + ":\", which names no local file");
    // Skips the five characters of "file:", whatever their letter case.
    std::string rest = url.substr(5);
    // Query and fragment are not part of a file's name.
    const size_t cut = rest.find_first_of("?#");
    // Cut before decoding, so that an escaped %3F or %23 stays part of the name.
    if (cut != std::string::npos)
        rest.resize(cut);
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        const std::string host =
            rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && Lower(host) != "localhost")
            return Fail(url, "names the host \"" + host + "\", not this machine");
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    std::string decoded;
    if (!PercentDecode(rest, &decoded))
        return Fail(url, "has a malformed percent escape");
    return Absolute(decoded, timelineFolder, url);
}

}  // namespace refhost::media
