#include "common/stdio_file.h"

#include <limits>

namespace pel {

bool StdioFile::open(const std::string& path, bool forWrite) {
  close();
  path_ = path;
  fp_ = std::fopen(path.c_str(), forWrite ? "wb" : "rb");
  return fp_ != nullptr;
}

bool StdioFile::adopt(std::FILE* fp, const std::string& path) {
  close();
  path_ = path;
  fp_ = fp;
  return fp_ != nullptr;
}

int StdioFile::close() {
  if (!fp_) return 0;
  int rc = std::fclose(fp_);
  fp_ = nullptr;
  return rc;
}

size_t StdioFile::read(void* buffer, size_t count) {
  if (!fp_ || count == 0) return 0;
  return std::fread(buffer, 1, count, fp_);
}

bool StdioFile::write(const void* buffer, size_t count) {
  if (!fp_) return false;
  if (count == 0) return true;
  return std::fwrite(buffer, 1, count, fp_) == count;
}

bool StdioFile::seek(uint64_t offset) {
  if (!fp_ || offset > uint64_t(std::numeric_limits<long>::max())) return false;
  return std::fseek(fp_, long(offset), SEEK_SET) == 0;
}

bool StdioFile::seekFromEnd(int64_t offset) {
  if (!fp_ || offset > 0) return false;
  return std::fseek(fp_, long(offset), SEEK_END) == 0;
}

int64_t StdioFile::tell() const {
  if (!fp_) return -1;
  return std::ftell(fp_);
}

}  // namespace pel
