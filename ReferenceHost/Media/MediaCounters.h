// The counters a MediaLibrary shares with its readers.
#pragma once

#include <atomic>
#include <cstdint>

namespace refhost::media {

struct MediaCounters {
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> framesDecoded{0};
    std::atomic<uint64_t> framesShown{0};
    std::atomic<uint64_t> readersOpened{0};
    std::atomic<uint64_t> peakReadersPerFile{0};
};

}  // namespace refhost::media
