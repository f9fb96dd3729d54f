// Shared pieces of the media tests: a scratch folder and a render that reads back the frame
// number a test picture carries.
#pragma once

#include "ReferenceHost/Media/MediaLibrary.h"
#include "ReferenceHost/Media/TestMedia.h"

#include <cstdint>
#include <string>
#include <vector>

namespace refhost::media::test {

/// A fresh folder under the test temp dir, removed with everything in it at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// Renders `source` at `ticks` as BGRA of the given size and returns the number its picture
/// carries (-1 when none reads); `result` gets the render's outcome.
int RenderNumber(MediaLibrary& library, const MediaSourceRef& source, int64_t ticks,
                 FrameResult* result, int32_t width = 320, int32_t height = 180);

/// `bytes` of the file kept, the rest cut off.
void TruncateFile(const std::string& path, uint64_t bytes);
uint64_t FileSize(const std::string& path);

}  // namespace refhost::media::test
