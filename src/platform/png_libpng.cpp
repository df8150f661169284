// writePng over libpng. Errors come back through libpng's longjmp; they
// end here as a false result and never print anything.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>

#include "platform/render.h"

namespace kv::render {
namespace {

void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// Kept apart from the function that owns the file, so that nothing with a
// destructor lives across setjmp.
bool writeRows(std::FILE* file, const RgbBitmap& bitmap) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &quietError, &quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width),
               static_cast<png_uint_32>(bitmap.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t row = static_cast<std::size_t>(bitmap.width) * 3;
  for (int y = 0; y < bitmap.height; ++y) {
    png_write_row(png, bitmap.pixels.data() + static_cast<std::size_t>(y) * row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool readRows(std::FILE* file, RgbBitmap& bitmap) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &quietError, &quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8 ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  bitmap.width = static_cast<int>(png_get_image_width(png, info));
  bitmap.height = static_cast<int>(png_get_image_height(png, info));
  const std::size_t row = static_cast<std::size_t>(bitmap.width) * 3;
  bitmap.pixels.assign(row * static_cast<std::size_t>(bitmap.height), 0);
  for (int y = 0; y < bitmap.height; ++y) {
    png_read_row(png, bitmap.pixels.data() + static_cast<std::size_t>(y) * row, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<RgbBitmap> readPng(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  RgbBitmap bitmap;
  const bool read = readRows(file, bitmap);
  std::fclose(file);
  if (!read) return std::nullopt;
  return bitmap;
}

bool writePng(const std::string& path, const RgbBitmap& bitmap) {
  if (bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.pixels.size() !=
          static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 3) {
    return false;
  }
  // Written new under a temporary name beside it and renamed into place, so
  // whatever had the name before (a hard link to a file elsewhere, a FIFO, a
  // symbolic link) is replaced, never written through or waited on. The
  // temporary name is short, hidden, and made ours by O_EXCL.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  static unsigned long next = 0;
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary =
        folder + "." + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".png.tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  const bool written = writeRows(file, bitmap);
  const bool closed = std::fclose(file) == 0;
  if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace kv::render
