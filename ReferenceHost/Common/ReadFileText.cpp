/*
 * Loads the whole of a regular file, or what is left of an open stdio stream, into a string and
 * reports failures as FileReadError. The path reader checks type and size first, then reads in 64
 * KiB chunks and tests the limit again on each; the stream reader has only that second test. The
 * process-wide limit is fetched once at the start of a read, so a change made during the read does
 * not affect it.
 */
#include "ReferenceHost/Common/ReadFileText.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ReferenceHost/Common/Utf8Text.h"

namespace refhost {

namespace {

std::atomic<uint64_t> gFileSizeLimit{kDefaultFileSizeLimit};

// Builds what(). For CannotRead the path is put inside the reason, which must therefore contain a
// colon: "cannot read: X" becomes "cannot read <path>: X". Without a colon, find gives npos and
// substr throws std::out_of_range.
std::string WhatOf(FileReadError::Kind kind, const std::string& path, const std::string& reason) {
    const std::string shown = EscapeInvalidUtf8(path);
    if (kind == FileReadError::Kind::CannotRead)
        return "cannot read " + shown + EscapeInvalidUtf8(reason.substr(reason.find(':')));
    return shown + ": " + reason;
}

[[noreturn]] void Fail(FileReadError::Kind kind, const std::string& path,
                       const std::string& reason) {
    throw FileReadError(kind, path, reason);
}

// The reason errno gives for the last failed call, where it gives one.
std::string ErrnoReason(int error) {
    return "cannot read: " +
           (error != 0 ? std::generic_category().message(error) : std::string("input error"));
}

std::string LimitReason(uint64_t limit) {
    return "larger than the " + std::to_string(limit) + "-byte limit";
}

}  // namespace

FileReadError::FileReadError(Kind kind, const std::string& path, const std::string& reason)
    : std::runtime_error(WhatOf(kind, path, reason)), kind_(kind), path_(path), reason_(reason) {}

void SetFileSizeLimit(uint64_t bytes) {
    // Relaxed order is enough: the limit is a lone number and no other data is published with it.
    gFileSizeLimit.store(bytes, std::memory_order_relaxed);
}

uint64_t FileSizeLimit() {
    return gFileSizeLimit.load(std::memory_order_relaxed);
}

std::string ReadFileText(const std::string& path) {
    return ReadFileText(path, FileSizeLimit());
}

std::string ReadFileText(const std::string& path, uint64_t limit) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    // Decided before opening: opening a FIFO for reading waits for a writer.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error)
        Fail(FileReadError::Kind::CannotRead, path, "cannot read: " + error.message());
    if (!fs::is_regular_file(status))
        Fail(FileReadError::Kind::NotRegular, path, "not a regular file");
    // A failure here is not fatal. The early size test and the reserve are skipped, and the loop
    // below still enforces the limit.
    const uintmax_t size = fs::file_size(file, error);
    if (!error && size > limit)
        Fail(FileReadError::Kind::TooLarge, path, LimitReason(limit));

    // Cleared so that an old errno value is not reported as the reason if the open fails.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        Fail(FileReadError::Kind::CannotRead, path, ErrnoReason(errno));
    std::string text;
    if (!error)
        text.reserve(static_cast<size_t>(size));
    // The file may have grown since its size was taken; the limit holds for what is read.
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto count = static_cast<uint64_t>(in.gcount());
        // text.size() never exceeds limit here, so the subtraction cannot wrap, whereas adding
        // count to the size could for a limit near the top of uint64_t. The test comes before the
        // append to keep that true.
        if (count > limit - text.size())
            Fail(FileReadError::Kind::TooLarge, path, LimitReason(limit));
        text.append(buffer, static_cast<size_t>(count));
    }
    // The last, partial chunk sets eofbit and failbit, which is the normal way out; only badbit
    // means an input error.
    if (in.bad())
        Fail(FileReadError::Kind::CannotRead, path, ErrnoReason(errno));
    return text;
}

std::string ReadStreamText(std::FILE* stream, const std::string& name, uint64_t limit) {
    std::string text;
    char buffer[1 << 16];
    while (true) {
        errno = 0;
        const size_t count = std::fread(buffer, 1, sizeof buffer, stream);
        if (count > limit - text.size())
            Fail(FileReadError::Kind::TooLarge, name, LimitReason(limit));
        text.append(buffer, count);
        // fread returns a short count only at the end or on an error, and ferror tells the two
        // apart. Input that is an exact multiple of the buffer takes one more pass, which reads 0
        // bytes.
        if (count < sizeof buffer) {
            if (std::ferror(stream))
                Fail(FileReadError::Kind::CannotRead, name, ErrnoReason(errno));
            break;
        }
    }
    return text;
}

std::string ReadStandardInput() {
    return ReadStreamText(stdin, kStandardInputName, FileSizeLimit());
}

}  // namespace refhost
