// The executor's Unix-domain connections to the host: plain connections
// (control, session), the doorbell connection with its hello, and the session
// stream split into a reading and a writing half on the worker's event loop.
#pragma once

#include <sys/types.h>
#include <uv.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zv::pipe {

// A system error with its number, or an error with a message of its own.
struct Error {
  int code = 0;
  std::string message;

  static Error system(int code) { return {code, {}}; }
  static Error other(std::string message) { return {0, std::move(message)}; }
  // "<system text> (os error N)" or the message.
  std::string describe() const;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all of `data` on a blocking descriptor, repeating interrupted and
// short writes. A write that takes nothing fails with "failed to write whole buffer".
std::optional<Error> write_all(int fd, std::string_view data);

// A Unix-domain stream connection to `path`, blocking, closed on exec; writes
// to it never raise SIGPIPE when they use send_flags().
Result<Fd> connect(const std::string& path);

// The doorbell connection: connects, writes `hello` and "\n" whole, then
// switches to non-blocking mode.
Result<Fd> doorbell(const std::string& path, std::string_view hello);

// Flags for every send on a connection made here.
int send_flags();

// Outcome of one non-blocking read or write.
struct Io {
  enum class Kind { Done, WouldBlock, Failed };
  Kind kind;
  std::size_t bytes = 0;  // Done: bytes moved (0 for a read is end of stream)
  int error = 0;          // Failed: the error number
};

// The receiving direction of the session stream.
class AsyncRead {
 public:
  virtual ~AsyncRead() = default;
  virtual Io try_read(char* buf, std::size_t len) = 0;
  // Calls `ready` once, from the event loop, when a read may make progress.
  virtual void when_readable(std::function<void()> ready) = 0;
};

// The sending direction; dropping it shuts that direction down at once.
class AsyncWrite {
 public:
  virtual ~AsyncWrite() = default;
  virtual Io try_write(const char* data, std::size_t len) = 0;
  virtual void when_writable(std::function<void()> ready) = 0;
};

struct Session {
  std::unique_ptr<AsyncRead> read_half;
  std::unique_ptr<AsyncWrite> write_half;
};

// Turns a connection into the session stream on `loop` (non-blocking). The
// connection is consumed in every case; it closes when both halves are gone.
Result<Session> into_session(Fd connection, uv_loop_t* loop);

}  // namespace zv::pipe
