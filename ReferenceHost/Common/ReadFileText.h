// Reading a whole file into memory, as the loaders of sequences and timelines do. Only regular
// files are read, and only up to a size limit: a device such as /dev/zero would be read until
// memory runs out, and a FIFO without a writer would block the reader forever (it is refused
// before it is opened).
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace refhost {

/// The size limit a process starts with: 256 MiB.
constexpr uint64_t kDefaultFileSizeLimit = uint64_t{256} << 20;

/// Sets the largest file, in bytes, that ReadFileText(path) reads from now on, in every
/// thread (the default is kDefaultFileSizeLimit).
void SetFileSizeLimit(uint64_t bytes);
/// The limit SetFileSizeLimit set.
uint64_t FileSizeLimit();

/// A file that could not be read. what() names the path and the reason:
///   "cannot read <path>: <the operating system's reason>"
///   "<path>: not a regular file"
///   "<path>: larger than the <limit>-byte limit"
class FileReadError : public std::runtime_error {
public:
    enum class Kind { CannotRead, NotRegular, TooLarge };

    FileReadError(Kind kind, const std::string& path, const std::string& reason);
    Kind GetKind() const { return kind_; }
    const std::string& Path() const { return path_; }
    /// The reason without the path: "cannot read: <reason>", "not a regular file", "larger
    /// than the <limit>-byte limit".
    const std::string& Reason() const { return reason_; }

private:
    Kind kind_;
    std::string path_;
    std::string reason_;
};

/// The bytes of the regular file at `path`, at most FileSizeLimit() of them. Throws
/// FileReadError.
std::string ReadFileText(const std::string& path);
/// The same with its own limit of `limit` bytes.
std::string ReadFileText(const std::string& path, uint64_t limit);

/// What stands for standard input where a path is asked for, and names it in errors.
constexpr char kStandardInputPath[] = "-";
constexpr char kStandardInputName[] = "<stdin>";

/// The bytes `stream` has left, up to its end, at most `limit` of them; `name` names it in
/// errors. Throws FileReadError (TooLarge once more than `limit` bytes came, CannotRead on
/// an input error).
std::string ReadStreamText(std::FILE* stream, const std::string& name, uint64_t limit);
/// Standard input to its end, at most FileSizeLimit() bytes, named kStandardInputName.
std::string ReadStandardInput();

}  // namespace refhost
