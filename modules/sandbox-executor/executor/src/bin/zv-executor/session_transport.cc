#include "session_transport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "options.h"
#include "panic_report/panic.h"
#include "pipe/pipe.h"
#include "ring/ring.h"
#include "session_runtime.h"
#include "text.h"
#include "zv/base/fd.h"
#include "zv/base/json.h"
#include "zv/base/utf8.h"

namespace zv::executor {

std::string region_name(std::uint64_t pid, std::uint64_t slot, std::uint64_t gen) {
  return "/zv" + std::to_string(pid) + "s" + std::to_string(slot) + "g" + std::to_string(gen);
}

base::Result<ring::Region> create_own_region(const std::string& name, std::uint64_t rings,
                                             std::uint64_t ring_bytes) {
  auto created = ring::Region::create(name, rings, ring_bytes);
  if (created || !created.error().is_system() || created.error().os_code() != EEXIST) return created;
  shm_unlink(name.c_str());
  return ring::Region::create(name, rings, ring_bytes);
}

std::string format_boot_ms(double ms) {
  char buf[512];  // room for any finite double in fixed notation
  // Fixed notation: the shortest digits that read back, never an exponent.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".n") == std::string::npos) text += ".0";
  return text;
}

std::string session_hello(const std::string& proc, std::uint64_t slot, std::uint64_t gen,
                          zv::runtime::Mode mode, double boot_ms, const std::string& region,
                          std::uint64_t rings, std::uint64_t ring_bytes) {
  return "{\"proc\":" + base::json_string(proc) + ",\"slot\":" + std::to_string(slot) +
         ",\"gen\":" + std::to_string(gen) + ",\"mode\":" + base::json_string(zv::runtime::mode_name(mode)) +
         ",\"bootMs\":" + format_boot_ms(boot_ms) + ",\"ring\":" + base::json_string(region) +
         ",\"rings\":" + std::to_string(rings) + ",\"ringBytes\":" + std::to_string(ring_bytes) +
         "}\n";
}

std::shared_ptr<executor_ext::SessionWriter> open_session_transport(
    const WorkerContext& worker, std::uint64_t gen, double boot_ms, SessionRuntime& runtime,
    std::shared_ptr<std::atomic<bool>> killed) {
  const SessionSetup& setup = worker.session;
  // The host may not listen yet: retry without limit. The path was checked at start-up.
  auto connected = pipe::connect_until_accepted(setup.socket_path);
  if (!connected) panic("session connection: " + connected.error().describe());
  pipe::Fd connection = std::move(connected.value());

  const std::string name = region_name(static_cast<std::uint64_t>(getpid()), worker.slot, gen);
  auto created = create_own_region(name, setup.rings, setup.ring_bytes);
  if (!created) panic("create rings: " + created.error().describe());
  auto region = std::make_shared<ring::Region>(std::move(created.value()));

  const std::string hello =
      session_hello(setup.proc, worker.slot, gen, setup.mode, boot_ms, name, setup.rings, setup.ring_bytes);
  if (base::Status written = base::write_all(connection.get(), hello); !written) {
    panic("session hello: " + written.error().describe());
  }

  // The host has the session hello before the doorbell connection exists.
  auto bell = pipe::doorbell(setup.socket_path, "{\"doorbell\":" + base::json_string(name) + "}");
  if (!bell) panic("doorbell connection: " + bell.error().describe());

  auto stream = pipe::into_session(std::move(connection), runtime.loop());
  if (!stream) panic("session connection: " + stream.error().describe());
  pipe::Session session = std::move(stream.value());

  auto channel = std::make_shared<executor_ext::LineChannel>();
  executor_ext::LineSender tx(channel);
  auto writer = executor_ext::session_writer(channel, std::move(session.write_half));

  std::optional<std::string> packages;
  if (auto dir = packages_dir()) packages = base::replace_invalid_utf8(*dir);
  runtime.runtime().op_state().put(std::make_shared<executor_ext::Conn>(executor_ext::Conn{
      std::move(packages),
      std::make_shared<executor_ext::SessionReader>(runtime.isolate(), std::move(session.read_half)),
      std::move(tx),
      std::move(region),
      std::move(killed),
      std::move(bell.value()),
  }));
  return writer;
}

void ConnRelease::release() {
  if (runtime_ == nullptr) return;
  v8::Isolate::Scope isolate_scope(runtime_->isolate());
  runtime_->runtime().op_state().take<executor_ext::Conn>().reset();
  runtime_ = nullptr;
}

void flush_session_writer(uv_loop_t* loop, executor_ext::SessionWriter& writer,
                          std::chrono::milliseconds bound) {
  if (!writer.finished()) {
    uv_timer_t timer;
    uv_timer_init(loop, &timer);
    uv_timer_start(&timer, [](uv_timer_t*) {}, static_cast<std::uint64_t>(bound.count()), 0);
    while (!writer.finished() && uv_is_active(reinterpret_cast<uv_handle_t*>(&timer))) {
      uv_run(loop, UV_RUN_ONCE);
    }
    bool closed = false;
    timer.data = &closed;
    uv_close(reinterpret_cast<uv_handle_t*>(&timer),
             [](uv_handle_t* h) { *static_cast<bool*>(h->data) = true; });
    while (!closed) uv_run(loop, UV_RUN_NOWAIT);
  }
  writer.abandon();
}

}  // namespace zv::executor
