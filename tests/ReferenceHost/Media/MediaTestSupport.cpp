#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace refhost::media::test {

ScratchDir::ScratchDir() {
    static std::atomic<int> serial{0};
    const std::filesystem::path base = ::testing::TempDir();
    path_ = (base / ("kiln-media-" + std::to_string(::getpid()) + "-" +
                     std::to_string(serial.fetch_add(1))))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int RenderNumber(MediaLibrary& library, const MediaSourceRef& source, int64_t ticks,
                 FrameResult* result, int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    *result = library.Render(source, ticks, OutputFormat{width, height, FourCC("bgra")},
                             pixels.data(), width * 4);
    if (!result->ok)
        return -1;
    return DecodeFrameNumber(pixels.data(), width, height, width * 4);
}

void TruncateFile(const std::string& path, uint64_t bytes) {
    std::filesystem::resize_file(path, bytes);
}

uint64_t FileSize(const std::string& path) {
    return std::filesystem::file_size(path);
}

}  // namespace refhost::media::test
