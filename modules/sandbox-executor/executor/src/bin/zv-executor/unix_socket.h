// Blocking Unix-domain stream connections, as the control connection uses them.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace zv::executor {

// Owns one descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Empty when `path` can form a Unix-domain socket address, else why not.
std::string socket_path_problem(std::string_view path);

// One connection attempt (close-on-exec, blocking).
UniqueFd connect_unix(const std::string& path, std::error_code& error);

// Writes all of `data`, retrying interrupted and partial writes. A write that
// accepts 0 bytes is an error. Never raises SIGPIPE.
std::error_code write_all(int fd, std::string_view data);

}  // namespace zv::executor
