#include "zv/base/lines.h"

namespace zv::base {

void LineFramer::feed(std::string_view bytes) {
  // Handed-out lines go before the buffer grows, so it holds at most one
  // partial line and what just arrived.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

bool LineFramer::next_line(std::string& line) {
  const std::size_t newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    return false;
  }
  std::size_t end = newline;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  line.assign(buffer_, start_, end - start_);
  start_ = scanned_ = newline + 1;
  return true;
}

bool LineFramer::take_tail(std::string& tail) {
  const bool any = start_ < buffer_.size();
  if (any) tail.assign(buffer_, start_);
  buffer_.clear();
  start_ = scanned_ = 0;
  return any;
}

}  // namespace zv::base
