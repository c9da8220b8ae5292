#include "executor_main.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>

#include "control.h"
#include "options.h"
#include "panic_report/panic.h"
#include "panic_report/panic_report.h"
#include "text.h"
#include "pipe/pipe.h"
#include "zv/base/json.h"
#include "zv/runtime/runtime.h"

#ifndef ZV_BUILD_ROOT
#error "ZV_BUILD_ROOT must name the executor's source directory"
#endif

namespace zv::executor {
namespace {

constexpr int kExitPanicked = 101;

[[noreturn]] void run_main(int argc, char** argv, const v8::StartupData* snapshot) {
  panic_report::install(ZV_BUILD_ROOT);
  std::signal(SIGPIPE, SIG_IGN);

  set_process_args(std::vector<std::string>(argv, argv + argc));
  Options options = read_options();
  options.session.snapshot = snapshot;
  base::Result<base::Fd> connected = pipe::connect_until_accepted(options.session.socket_path);
  if (!connected) panic("--socket path " + connected.error().message());
  base::Fd connection = std::move(connected.value());
  const std::string hello = "{\"control\":" + base::json_string(options.session.proc) + "}\n";
  if (base::Status written = base::write_all(connection.get(), hello); !written) {
    panic("control hello: " + written.error().message());
  }
  base::Fd duplicate(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate) panic(std::string("control writer: ") + std::strerror(errno));
  auto control = std::make_shared<ControlWriter>(std::move(duplicate));

  // The blob is checked once here, so sessions skip the engine's own checks.
  // No allocation-site pretenuring: the engine moved the sites of a run's
  // objects to old space once they outlived a young collection, though they
  // die with the run; old space then filled with dead runs and was marked
  // several times a second (a busy slot spent twice the CPU per execute).
  // Eval compiles whole: a script's wrapper is evaluated once per new text and
  // called at once, and lazily it was parsed again for each nested arrow.
  base::Status ready = zv::runtime::init_process(
      argc > 0 ? argv[0] : "zv-executor",
      {"--no-rehash-snapshot", "--no-verify-snapshot-checksum", "--no-allocation-site-pretenuring", "--no-lazy-eval"});
  if (ready) ready = zv::runtime::check_snapshot(*snapshot);
  if (!ready) panic(ready.error().message());

  ControlSetup setup{options.max_threads, control, options.session};
  bool panicked = catch_panic([&] { control_loop(std::move(setup), std::move(connection)); });
  if (!panicked) std::_Exit(0);  // workers and their sessions end with the process

  panic_report::PanicReport report = panic_report::take_last();
  // Never wait for a worker that holds the writer, nor write through a poisoned lock.
  control->try_write_line("panicked main " + report.location + " " + report.message + "\n");
  std::_Exit(kExitPanicked);
}

}  // namespace

int executor_main(int argc, char** argv, const v8::StartupData* snapshot) {
  // A panic that reaches here happened during start-up; the hook has printed it.
  if (catch_panic([&] { run_main(argc, argv, snapshot); })) std::_Exit(kExitPanicked);
  return 0;
}

}  // namespace zv::executor
