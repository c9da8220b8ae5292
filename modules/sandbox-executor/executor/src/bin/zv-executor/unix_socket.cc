/*
 * Checks a socket path and makes one connection attempt to it. connect_unix() runs
 * socket_path_problem() first, since the later copy into the fixed address field relies on that
 * length limit.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace zv::executor {

std::string socket_path_problem(std::string_view path) {
  constexpr std::size_t kLimit = sizeof(sockaddr_un::sun_path) - 4;  // 104 bytes, as on every platform
  if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
  // A path of 103 bytes passes and one of 104 does not, which leaves room for the closing NUL.
  if (path.size() >= kLimit) {
    return "is " + std::to_string(path.size()) + " bytes long; at most " +
           std::to_string(kLimit - 1) + " fit in a Unix-domain socket address";
  }
  return {};
}

base::Result<base::Fd> connect_unix(const std::string& path) {
  if (!socket_path_problem(path).empty()) return base::Error::system(ENAMETOOLONG);
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Error::system(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // The extra byte is the NUL after the path, already there because addr starts zeroed.
  socklen_t len = offsetof(sockaddr_un, sun_path) + path.size() + 1;
  // An interrupted attempt counts as failed: the caller tries again anew.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return base::Error::system(errno);
  }
  return fd;
}

}  // namespace zv::executor
