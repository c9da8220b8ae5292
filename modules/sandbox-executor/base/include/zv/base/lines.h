// Line framing of a received byte stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::base {

// Cuts the bytes fed to it into lines, however they were split when they
// arrived. A line ends at "\n", and a "\r" right before that "\n" goes with
// it; any other "\r" stays in the line. Bytes are searched for "\n" once.
class LineFramer {
 public:
  void feed(std::string_view bytes);

  // Moves the next complete line, without its end, into `line`; false when no
  // complete line is buffered.
  bool next_line(std::string& line);

  // At the end of the stream, once next_line is false: moves the bytes after
  // the last line end into `tail`, as they are; false when there are none.
  bool take_tail(std::string& tail);

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // buffer_[0, start_) was handed out
  std::size_t scanned_ = 0;  // buffer_[start_, scanned_) holds no "\n"
};

}  // namespace zv::base
