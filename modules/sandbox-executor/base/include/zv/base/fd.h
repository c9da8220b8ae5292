// Owned file descriptors and whole writes to them.
#pragma once

#include <string_view>
#include <utility>

#include "zv/base/result.h"

namespace zv::base {

// Owns one descriptor and closes it when dropped; moves hand it on.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now.
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The error of a write that took nothing.
inline constexpr const char* kWroteNothing = "failed to write whole buffer";

// Writes all of `bytes` to a blocking descriptor, repeating interrupted and
// short writes; a write that takes nothing fails with kWroteNothing. Sockets
// are written with MSG_NOSIGNAL, so a gone peer is EPIPE and never SIGPIPE;
// other descriptors get a plain write.
Status write_all(int fd, std::string_view bytes);

}  // namespace zv::base
