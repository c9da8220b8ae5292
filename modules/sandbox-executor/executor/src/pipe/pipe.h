// The executor's Unix-domain connections to the host: plain connections
// (control, session), the doorbell connection with its hello, and the session
// stream split into a reading and a writing half on the worker's event loop.
#pragma once

#include <sys/types.h>
#include <uv.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zv/base/fd.h"
#include "zv/base/result.h"

namespace zv::pipe {

using Fd = base::Fd;

// Whether `path` can form a Unix-domain socket address; the error tells why
// not ("holds a NUL byte", "is N bytes long; ...").
base::Status check_socket_path(std::string_view path);

// A Unix-domain stream connection to `path`, blocking, closed on exec; writes
// to it never raise SIGPIPE when they use send_flags().
base::Result<Fd> connect(const std::string& path);

// Connects to `path`, trying again every 20 ms while the host does not listen
// yet; fails only when the path cannot form an address.
base::Result<Fd> connect_until_accepted(const std::string& path);

// The doorbell connection: connects, writes `hello` and "\n" whole, then
// switches to non-blocking mode.
base::Result<Fd> doorbell(const std::string& path, std::string_view hello);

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
base::Result<Session> into_session(Fd connection, uv_loop_t* loop);

}  // namespace zv::pipe
