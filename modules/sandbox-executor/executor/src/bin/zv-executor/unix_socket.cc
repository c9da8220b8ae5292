#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::executor {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string socket_path_problem(std::string_view path) {
  constexpr std::size_t kLimit = sizeof(sockaddr_un::sun_path) - 4;  // 104 bytes, as on every platform
  if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
  if (path.size() >= kLimit) {
    return "is " + std::to_string(path.size()) + " bytes long; at most " +
           std::to_string(kLimit - 1) + " fit in a Unix-domain socket address";
  }
  return {};
}

UniqueFd connect_unix(const std::string& path, std::error_code& error) {
  error.clear();
  if (!socket_path_problem(path).empty()) {
    error = std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = std::error_code(errno, std::system_category());
    return {};
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  socklen_t len = offsetof(sockaddr_un, sun_path) + path.size() + 1;
  // An interrupted attempt counts as failed: the caller tries again anew.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    error = std::error_code(errno, std::system_category());
    return {};
  }
  return fd;
}

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zv::executor
