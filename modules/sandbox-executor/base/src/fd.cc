#include "zv/base/fd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zv::base {
namespace {

// One write: MSG_NOSIGNAL while the descriptor is a socket, a plain write once
// it turns out not to be one.
ssize_t write_some(int fd, std::string_view bytes, bool& socket) {
  if (socket) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0 || errno != ENOTSOCK) return n;
    socket = false;
  }
  return ::write(fd, bytes.data(), bytes.size());
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status write_all(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    const ssize_t n = write_some(fd, bytes, socket);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::system(errno);
    }
    if (n == 0) return Error::other(kWroteNothing);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zv::base
