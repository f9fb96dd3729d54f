#include "ReferenceHost/Program/PngFile.h"

#include <cstring>

#include "ReferenceHost/Program/ProgramError.h"

// The one translation unit that holds the library's code.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace refhost::program {

void WritePng(const std::string& path, const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        throw ProgramError(kExitOutput, "cannot write " + path + ": the picture is empty");
    }
    if (stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(),
                       image.width * 3) == 0) {
        throw ProgramError(kExitOutput, "cannot write " + path);
    }
}

RgbImage ReadPng(const std::string& path) {
    int width = 0, height = 0, channels = 0;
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
