// PNG pictures for the tests of the rendering road, written with libpng's simplified writer.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrelin::test {

// Writes pixels (row by row) to path as a PNG of format PNG_FORMAT_GRAY, _RGB or _RGBA.
inline void WritePng(const std::string& path, uint32_t width, uint32_t height, uint32_t format,
                     const std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
}

}  // namespace ostrelin::test
