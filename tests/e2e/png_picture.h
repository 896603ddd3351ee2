#pragma once

// Reads the PNG files that oru-run --screenshot writes, for the end-to-end tests.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A decoded PNG: 8-bit RGB, rows top-down.
struct rgb_picture {
    bool ok = false;
    std::string error;
    bool stored_as_rgb8 = false;  // the file itself is 8-bit RGB without alpha or palette
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    // 0xRRGGBB
    std::uint32_t at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return (bytes.at(i) << 16) | (bytes.at(i + 1) << 8) | bytes.at(i + 2);
    }
};

inline rgb_picture read_png(const std::filesystem::path& path) {
    rgb_picture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        pic.error = image.message;
        return pic;
    }
    pic.stored_as_rgb8 = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    pic.bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.bytes.data(), 0, nullptr)) {
        pic.error = image.message;
        png_image_free(&image);
        return pic;
    }
    pic.ok = true;
    return pic;
}

}  // namespace e2e
