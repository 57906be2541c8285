// See live_progress.h.
#include "cli/live_progress.h"

namespace pel::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string amount(uint64_t bytes) {
  char text[32];
  const double mib = double(bytes) / (1024.0 * 1024.0);
  if (mib >= 1.0)
    std::snprintf(text, sizeof text, "%.1f MiB", mib);
  else
    std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024.0);
  return text;
}

std::string duration(double seconds) {
  const auto s = uint64_t(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60),
                  unsigned(s % 60));
  else
    std::snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
  return text;
}

}  // namespace

std::string LiveProgress::describe(uint64_t done, uint64_t total, double seconds) {
  std::string line = amount(done) + " / " + amount(total);
  const unsigned percent = total ? unsigned(done >= total ? 100 : done * 100 / total) : 100;
  line += "  " + std::to_string(percent) + "%";
  if (seconds > 0.0 && done > 0) {
    const double rate = double(done) / seconds;
    line += "  " + amount(uint64_t(rate)) + "/s";
    if (done < total) line += "  " + duration(double(total - done) / rate) + " left";
  }
  return line;
}

void LiveProgress::started(uint64_t total) {
  total_ = total;
  done_ = 0;
  running_ = enabled_;
  start_ = lastDraw_ = std::chrono::steady_clock::now();
  if (running_) draw();
}

void LiveProgress::advanced(uint64_t done) {
  done_ = done;
  if (!running_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  draw();
}

void LiveProgress::finished() {
  erase();
  running_ = false;
}

void LiveProgress::printLine(std::string_view line) {
  const bool redraw = shown_;
  erase();
  std::fwrite(line.data(), 1, line.size(), to_);
  std::fputc('\n', to_);
  if (redraw) draw();
  std::fflush(to_);
}

void LiveProgress::draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string text = describe(done_, total_, seconds);
  std::fprintf(to_, "\r\x1b[K%s", text.c_str());
  std::fflush(to_);
  shown_ = true;
}

void LiveProgress::erase() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", to_);
  std::fflush(to_);
  shown_ = false;
}

}  // namespace pel::cli
