/*
 * Keeps a copy of the last presented image and writes pixels out as a PNG. screenshot_path_usable
 * tests a path without creating anything; write_png does the work through a temporary file and
 * reports its own failures, so it does not depend on that test.
 */
#include "shell/screenshot.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void kept_image::present_image(const u32* pixels, int width, int height) {
    // An empty image is ignored and the previous one stays.
    if (width <= 0 || height <= 0) return;
    pixels_.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    width_ = width;
    height_ = height;
}

namespace {

// The directory part of a native path ("." when it has none).
std::string directory_of(const std::string& path) {
    // "/a/b.png" gives "/a", "/b.png" gives "/" and "b.png" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool screenshot_path_usable(const char* path, std::string* cause) {
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        *cause = std::strerror(EISDIR);
        return false;
    }
    const std::string dir = directory_of(path);
    if (stat(dir.c_str(), &st) != 0) {
        *cause = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *cause = std::strerror(ENOTDIR);
        return false;
    }
    // Creating a file needs both write and search permission on the directory.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *cause = std::strerror(errno);
        return false;
    }
    return true;
}

bool write_png(const char* path, const u32* pixels, int width, int height, std::string* cause) {
    std::vector<u8> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        // 0x00123456 becomes the bytes 12, 34, 56 (hex); the top byte is dropped.
        rgb[i * 3 + 0] = static_cast<u8>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<u8>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<u8>(pixels[i]);
    }

    // The same directory keeps both names on one file system, which rename needs.
    std::string temp = directory_of(path) + "/.oru-screenshot-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *cause = std::strerror(errno);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        *cause = std::strerror(errno);
        // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose does it.
        close(fd);
        unlink(temp.c_str());
        return false;
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool encoded = png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr) != 0;
    if (!encoded) *cause = image.message[0] ? image.message : "PNG encoding failed";
    png_image_free(&image);
    // The data must reach the disk before the rename, or the final name could point to an
    // incomplete file after a crash.
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (encoded && !flushed) *cause = std::strerror(errno);
    // Closed whatever happened before; *cause keeps the first failure.
    const bool closed = std::fclose(file) == 0;
    if (encoded && flushed && !closed) *cause = std::strerror(errno);
    if (!encoded || !flushed || !closed) {
        unlink(temp.c_str());
        return false;
    }
    // mkstemp makes the file private; a screenshot gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one is put back at once.
    umask(mask);
    // A mask of 022 gives 0644.
    chmod(temp.c_str(), 0666 & ~mask);
    if (std::rename(temp.c_str(), path) != 0) {
        *cause = std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
