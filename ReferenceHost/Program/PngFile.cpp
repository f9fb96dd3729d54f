/*
 * Moves RgbImage pictures between memory and image files through the stb library. Both write paths
 * pass CheckWritable before stb gets the raw buffer, and WriteImageFile picks the encoder from the
 * type ImageTypeOf finds in the file name. Failures leave as ProgramError, with the exit code
 * telling a bad name, a failed write and a failed read apart.
 */
#include "ReferenceHost/Program/PngFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ReferenceHost/Program/ProgramError.h"

// The one translation unit that holds the library's code.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace refhost::program {

namespace {

void CheckWritable(const std::string& path, const RgbImage& image) {
    // stb gets a bare pointer and would read width * height * 3 bytes, so the buffer must hold
    // exactly that many. The sign tests come first because a negative width would wrap in the
    // cast.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        throw ProgramError(kExitOutput, "cannot write " + path + ": the picture is empty");
    }
    // The writer counts bytes in an int.
    if (static_cast<uint64_t>(image.width) * 3 * static_cast<uint64_t>(image.height) >
        static_cast<uint64_t>(INT32_MAX) / 2) {
        // The limit is 1073741823 bytes: 18000x18000 needs 972000000 and passes, 20000x20000 needs
        // 1200000000 and ends here.
        throw ProgramError(kExitOutput, "cannot write " + path + ": a picture of " +
                                            std::to_string(image.width) + "x" +
                                            std::to_string(image.height) + " is too large");
    }
}

[[noreturn]] void WriteFailed(const std::string& path, int error) {
    throw ProgramError(kExitOutput,
                       "cannot write " + path +
                           (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()));
}

}  // namespace

void WritePng(const std::string& path, const RgbImage& image) {
    CheckWritable(path, image);
    // Cleared so that an error left by an earlier call is not reported as the reason; if it stays
    // 0, WriteFailed leaves the reason out.
    errno = 0;
    if (stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(),
                       image.width * 3) == 0) {
        WriteFailed(path, errno);
    }
}

std::string ImageTypeOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png")
        return "png";
    if (extension == ".jpg" || extension == ".jpeg")
        return "jpg";
    return "";
}

void WriteImageFile(const std::string& path, const RgbImage& image) {
    const std::string type = ImageTypeOf(path);
    if (type == "png")
        return WritePng(path, image);
    if (type != "jpg") {
        throw ProgramError(
            kExitUsage, "cannot write " + path + ": the file name must end in .png, .jpg or .jpeg");
    }
    CheckWritable(path, image);
    errno = 0;
    if (stbi_write_jpg(path.c_str(), image.width, image.height, 3, image.rgb.data(), 92) == 0)
        WriteFailed(path, errno);
}

RgbImage ReadPng(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    // The final 3 makes stb convert to three channels, so the data is RGB whatever count it stores
    // in channels.
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (data == nullptr) {
        throw ProgramError(kExitInput,
                           "cannot read " + path + " as a PNG: " + stbi_failure_reason());
    }
    RgbImage image = RgbImage::Black(width, height);
    std::memcpy(image.rgb.data(), data, image.rgb.size());
    stbi_image_free(data);
    return image;
}

}  // namespace refhost::program
