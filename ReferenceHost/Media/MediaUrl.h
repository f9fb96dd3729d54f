// Turning a media reference's target_url into a local path.
#pragma once

#include <string>

namespace refhost::media {

struct ResolvedUrl {
    bool ok = false;
    std::string path;   ///< absolute, lexically normalised local path when ok
    std::string error;  ///< why the URL names no local file, quoting it
};

/// Resolves `url` as a timeline in `timelineFolder` refers to it:
///   "/abs/file.mov"                      the path itself
///   "file:///a%20b.mov", "file://localhost/a.mov"
///                                        the path, percent-decoded
///   "clips/a.mov", "file:clips/a.mov"    relative to `timelineFolder` (not the working
///                                        directory), percent-decoded only in the file: form
/// Any other scheme ("http:", "s3:", ...) or a file:// URL on another host is unresolvable. The
/// file need not exist; opening it reports that.
ResolvedUrl ResolveMediaUrl(const std::string& url, const std::string& timelineFolder);

}  // namespace refhost::media
