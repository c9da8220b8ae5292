// A session's channels to the host: the session connection with its hello,
// the ring region, the doorbell connection, the session stream with its
// writer task, and the per-session state that the guest's operations use.
#pragma once

#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "executor_ext.h"
#include "ring/ring.h"
#include "worker.h"

namespace zv::executor {

class SessionRuntime;

// "/zv<pid>s<slot>g<gen>".
std::string region_name(std::uint64_t pid, std::uint64_t slot, std::uint64_t gen);

// Region::create under this process's own region name. The name holds the
// live process id, so a region that already has it was left by a dead
// process that had the same id (a host that died before opening it): it is
// removed and the region made afresh, once.
base::Result<ring::Region> create_own_region(const std::string& name, std::uint64_t rings,
                                             std::uint64_t ring_bytes);

// The shortest text that reads back as the same double, with ".0" when integral.
std::string format_boot_ms(double ms);

// The session hello line, "\n" included.
std::string session_hello(const std::string& proc, std::uint64_t slot, std::uint64_t gen,
                          zv::runtime::Mode mode, double boot_ms, const std::string& region,
                          std::uint64_t rings, std::uint64_t ring_bytes);

// Connects (retrying every 20 ms), creates the region, writes the session
// hello, opens the doorbell, turns the connection into the session stream,
// starts the writer task and puts Conn into the runtime's op state. A failed
// step panics with its name.
std::shared_ptr<executor_ext::SessionWriter> open_session_transport(
    const WorkerContext& worker, std::uint64_t gen, double boot_ms, SessionRuntime& runtime,
    std::shared_ptr<std::atomic<bool>> killed);

// Takes Conn out of the op state and drops it while the engine still lives
// (its reader holds engine handles). Runs on scope exit, also when unwinding.
class ConnRelease {
 public:
  explicit ConnRelease(SessionRuntime& runtime) : runtime_(&runtime) {}
  ~ConnRelease() { release(); }
  ConnRelease(const ConnRelease&) = delete;
  ConnRelease& operator=(const ConnRelease&) = delete;
  void release();

 private:
  SessionRuntime* runtime_;
};

// After the session's state is gone: lets the writer task send the lines the
// guest queued last, for at most `bound`, then ends it, which shuts the
// sending direction of the session connection down.
void flush_session_writer(uv_loop_t* loop, executor_ext::SessionWriter& writer,
                          std::chrono::milliseconds bound);

// Long enough for a reading host to take megabytes of queued answers (a host
// taking 4 MiB needed 0.4-0.6 s here, so 200 ms lost them); short enough that
// a host that stopped reading holds the worker's next session back little.
inline constexpr std::chrono::milliseconds kWriterFlushBound{2000};

}  // namespace zv::executor
