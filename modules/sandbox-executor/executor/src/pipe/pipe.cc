#include "pipe/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace zv::pipe {

using base::Error;
using base::Result;
using base::Status;

namespace {

// The host's platform limits socket paths to this many bytes, terminator included.
constexpr std::size_t kMaxSocketPath = 104;
// How long to wait before connecting again to a host that does not listen yet.
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

Status set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Error::system(errno);
  return {};
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Both halves share one poll handle on the descriptor. The stream lives until
// both halves are gone; the handle is then closed on the loop.
class Stream {
 public:
  Stream(int fd) : fd_(fd) { poll_.data = this; }

  int init(uv_loop_t* loop) { return uv_poll_init_socket(loop, &poll_, fd_); }

  Io try_read(char* buf, std::size_t len) {
    for (;;) {
      const ssize_t n = recv(fd_, buf, len, MSG_DONTWAIT);
      if (n >= 0) return {Io::Kind::Done, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (would_block(errno)) return {Io::Kind::WouldBlock};
      return {Io::Kind::Failed, 0, errno};
    }
  }

  Io try_write(const char* data, std::size_t len) {
    for (;;) {
      const ssize_t n = send(fd_, data, len, MSG_DONTWAIT | send_flags());
      if (n >= 0) return {Io::Kind::Done, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (would_block(errno)) return {Io::Kind::WouldBlock};
      return {Io::Kind::Failed, 0, errno};
    }
  }

  void when(std::function<void()>& slot, std::function<void()> ready) {
    slot = std::move(ready);
    update();
  }

  void drop_reader() {
    on_readable_ = nullptr;
    release();
  }

  void drop_writer() {
    writer_alive_ = false;
    on_writable_ = nullptr;
    shutdown(fd_, SHUT_WR);
    release();
  }

  std::function<void()> on_readable_;
  std::function<void()> on_writable_;

 private:
  void update() {
    const int events = (on_readable_ ? UV_READABLE : 0) | (on_writable_ ? UV_WRITABLE : 0);
    if (events == events_) return;
    events_ = events;
    if (events == 0) {
      uv_poll_stop(&poll_);
    } else {
      uv_poll_start(&poll_, events, &Stream::on_poll);
    }
  }

  static void on_poll(uv_poll_t* handle, int status, int events) {
    auto* self = static_cast<Stream*>(handle->data);
    // A failed poll wakes both sides; their next call meets the error itself.
    if (status < 0) {
      self->events_ = 0;  // libuv stopped the handle
      events = UV_READABLE | UV_WRITABLE;
    }
    self->refs_++;  // a callback may drop both halves
    std::function<void()> read_ready, write_ready;
    if (events & UV_READABLE) read_ready = std::exchange(self->on_readable_, nullptr);
    if (events & UV_WRITABLE) write_ready = std::exchange(self->on_writable_, nullptr);
    if (read_ready) read_ready();
    if (write_ready && self->writer_alive_) write_ready();
    self->release();
  }

  void release() {
    if (--refs_ > 0) {
      update();
      return;
    }
    // Stopping the handle removes the descriptor from the loop's poll set, so
    // it can be closed at once; the handle's memory goes with its close callback.
    uv_poll_stop(&poll_);
    close(fd_);
    fd_ = -1;
    uv_close(reinterpret_cast<uv_handle_t*>(&poll_),
             [](uv_handle_t* handle) { delete static_cast<Stream*>(handle->data); });
  }

  uv_poll_t poll_;
  int fd_;
  int events_ = 0;
  int refs_ = 2;
  bool writer_alive_ = true;
};

class ReadHalf final : public AsyncRead {
 public:
  explicit ReadHalf(Stream* stream) : stream_(stream) {}
  ~ReadHalf() override { stream_->drop_reader(); }
  Io try_read(char* buf, std::size_t len) override { return stream_->try_read(buf, len); }
  void when_readable(std::function<void()> ready) override {
    stream_->when(stream_->on_readable_, std::move(ready));
  }

 private:
  Stream* stream_;
};

class WriteHalf final : public AsyncWrite {
 public:
  explicit WriteHalf(Stream* stream) : stream_(stream) {}
  ~WriteHalf() override { stream_->drop_writer(); }
  Io try_write(const char* data, std::size_t len) override {
    return stream_->try_write(data, len);
  }
  void when_writable(std::function<void()> ready) override {
    stream_->when(stream_->on_writable_, std::move(ready));
  }

 private:
  Stream* stream_;
};

}  // namespace

int send_flags() { return MSG_NOSIGNAL; }

Status check_socket_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error::other("holds a NUL byte");
  if (path.size() >= kMaxSocketPath) {
    return Error::other("is " + std::to_string(path.size()) + " bytes long; at most " +
                        std::to_string(kMaxSocketPath - 1) + " fit in a Unix-domain socket address");
  }
  return {};
}

Result<Fd> connect(const std::string& path) {
  if (Status checked = check_socket_path(path); !checked) return checked.error();
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Error::system(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno != EINTR) return Error::system(errno);
  // An interrupted connect goes on in the background; wait for it to finish.
  int error = 0;
  socklen_t len = sizeof error;
  pollfd pfd{fd.get(), POLLOUT, 0};
  while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {}
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error != 0) return Error::system(error);
  return fd;
}

Result<Fd> connect_until_accepted(const std::string& path) {
  // Such a path can never connect: retrying it would wait forever.
  if (Status checked = check_socket_path(path); !checked) return checked.error();
  for (;;) {
    Result<Fd> connected = connect(path);
    if (connected) return connected;
    std::this_thread::sleep_for(kConnectRetry);
  }
}

Result<Fd> doorbell(const std::string& path, std::string_view hello) {
  Result<Fd> connected = connect(path);
  if (!connected) return connected;
  Fd fd = std::move(connected.value());
  std::string line(hello);
  line += '\n';
  if (Status written = base::write_all(fd.get(), line); !written) return written.error();
  if (Status set = set_nonblocking(fd.get()); !set) return set.error();
  return fd;
}

Result<Session> into_session(Fd connection, uv_loop_t* loop) {
  if (Status set = set_nonblocking(connection.get()); !set) return set.error();
  auto* stream = new Stream(connection.get());
  if (const int status = stream->init(loop); status != 0) {
    delete stream;
    return Error::system(-status);
  }
  connection.release();  // the stream closes it
  return Session{std::make_unique<ReadHalf>(stream), std::make_unique<WriteHalf>(stream)};
}

}  // namespace zv::pipe
