#pragma once

// Screenshots of the headless runner: the last image the display presented, kept and
// written as a PNG file (RGB, 8 bits per channel).

#include <string>
#include <vector>

#include "core/types.h"
#include "platform/host.h"

// Keeps a copy of every image presented (the last one wins).
class kept_image : public image_presenter {
public:
    void present_image(const u32* pixels, int width, int height) override;

    bool empty() const { return pixels_.empty(); }
    const u32* pixels() const { return pixels_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::vector<u32> pixels_;
    int width_ = 0;
    int height_ = 0;
};

// Whether a file can be created at path: its directory exists and is writable and the
// path is not a directory. On refusal *cause says why (as strerror does).
bool screenshot_path_usable(const char* path, std::string* cause);

// Writes pixels (0x00RRGGBB, rows top-down) as an RGB PNG. The file is written beside
// path under a temporary name and renamed over it when complete, so a failed write
// leaves whatever was at path untouched. On failure *cause says why.
bool write_png(const char* path, const u32* pixels, int width, int height, std::string* cause);
