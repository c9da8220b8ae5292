// Test-only: boots one session runtime from the realm test snapshot, runs a
// script file in it and waits for its completion value when that is a
// promise. Prints one JSON line: {"reason","outcome","value"|"error","nodeEnvironment"}.
//   zv_realm_run [--developer] [--heap-mb N] [--buffers-mb N] [--kill-after-ms N] [--fast]
//                [--modules DIR] <script>
// --modules serves the files of DIR as file:///<path below DIR> modules;
// bare and "node:" specifiers go to the realm's built-in modules.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <node.h>

#include "test_extension.h"
#include "zv/base/json.h"
#include "zv/base/limits.h"
#include "zv/base/path.h"
#include "zv/runtime/runtime.h"

namespace zv::snapshots {
const v8::StartupData* realm_test_snapshot();
}

namespace {

using namespace zv::runtime;

class FolderLoader final : public ModuleLoader {
 public:
  explicit FolderLoader(std::string root) : root_(std::move(root)), builtins_(builtin_module_loader()) {}

  LoadResult<std::string> resolve(std::string_view specifier, std::string_view referrer, RequestKind kind) override {
    const bool relative = specifier.substr(0, 2) == "./" || specifier.substr(0, 3) == "../" || specifier.substr(0, 1) == "/";
    if (!relative && specifier.substr(0, 8) != "file:///") return builtins_->resolve(specifier, referrer, kind);
    if (specifier.substr(0, 8) == "file:///") return "file://" + zv::base::normalize_path(specifier.substr(7));
    std::string base = referrer.substr(0, 8) == "file:///" ? std::string(referrer.substr(7)) : "/";
    if (specifier[0] == '/') return "file://" + zv::base::normalize_path(specifier);
    return "file://" + zv::base::normalize_path(base.substr(0, base.rfind('/') + 1) + std::string(specifier));
  }

  LoadResult<ModuleSource> load(std::string_view url) override {
    if (url.substr(0, 8) != "file:///") return builtins_->load(url);
    auto text = read(url);
    if (!text) return text.error();
    // The suffix alone decides the type: whatever does not end in .json is loaded as JavaScript.
    const bool json = url.size() > 5 && url.substr(url.size() - 5) == ".json";
    return ModuleSource{json ? ModuleSource::Type::json : ModuleSource::Type::javascript, std::move(text.value())};
  }

  // A missing file or a URL of another scheme is an ordinary answer, none, and not an error.
  // Anything that is neither a directory nor a regular file gives none too.
  LoadResult<FileKind> stat(std::string_view url) override {
    struct stat st {};
    if (url.substr(0, 8) != "file:///" || ::stat((root_ + std::string(url.substr(7))).c_str(), &st) != 0)
      return FileKind::none;
    return S_ISDIR(st.st_mode) ? FileKind::directory : S_ISREG(st.st_mode) ? FileKind::file : FileKind::none;
  }

  LoadResult<std::string> read(std::string_view url) override {
    std::ifstream in(root_ + std::string(url.substr(url.substr(0, 7) == "file://" ? 7 : 0)), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return zv::base::Error::other("Cannot find module \"" + std::string(url) + "\"");
    return text.str();
  }

 private:

  std::string root_;
  std::shared_ptr<ModuleLoader> builtins_;
};

}  // namespace

int main(int argc, char** argv) {
  RuntimeOptions options;
  options.snapshot = zv::snapshots::realm_test_snapshot();
  options.extensions = testing::test_extensions();
  int kill_after_ms = -1;
  bool fast = false;
  const char* path = nullptr;
  // An option with a value consumes the next argument through ++i. What no branch matches becomes
  // the script path, and the last such argument wins.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--developer")) options.host = developer_host();
    else if (!std::strcmp(argv[i], "--modules") && i + 1 < argc)
      options.module_loader = std::make_shared<FolderLoader>(argv[++i]);
    else if (!std::strcmp(argv[i], "--fast")) fast = true;
    else if (!std::strcmp(argv[i], "--heap-mb") && i + 1 < argc)
      options.max_old_generation_bytes = std::stoul(argv[++i]) * zv::base::kMiB;
    else if (!std::strcmp(argv[i], "--buffers-mb") && i + 1 < argc)
      options.max_array_buffer_bytes = std::stoul(argv[++i]) * zv::base::kMiB;
    else if (!std::strcmp(argv[i], "--kill-after-ms") && i + 1 < argc) kill_after_ms = std::stoi(argv[++i]);
    else path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: %s [--developer] [--heap-mb N] [--buffers-mb N] [--kill-after-ms N] [--fast] <script>\n", argv[0]);
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  std::vector<std::string> flags;
  // These V8 flags skip rehashing the snapshot's tables and verifying its checksum at startup.
  // They are passed to init_process because they have to be set before an isolate loads the blob.
  if (fast) flags = {"--no-rehash-snapshot", "--no-verify-snapshot-checksum"};
  zv::base::Status ready = init_process(argv[0], flags);
  // Must come before Runtime::create: a blob from another engine build is reported here as an
  // error, where loading it would abort the process.
  if (ready) ready = check_snapshot(*options.snapshot);
  if (!ready) {
    std::fprintf(stderr, "%s\n", ready.error().message().c_str());
    return 1;
  }

  uv_loop_t loop;
  uv_loop_init(&loop);
  // Filled inside the block but printed after it, so the JSON line appears only once the runtime
  // has been torn down without a crash.
  std::string line;
  {
    auto created = Runtime::create(&loop, std::move(options));
    if (!created) {
      std::fprintf(stderr, "%s\n", created.error().message().c_str());
      return 1;
    }
    Runtime& rt = *created.value();
    std::atomic<bool> memory{false};
    auto handle = rt.isolate_handle();
    // Termination takes effect only when the script next checks for interrupts, and it may
    // allocate until then. The raised limit gives it that room; returning current unchanged would
    // let V8 abort the process as out of memory.
    rt.set_near_heap_limit_callback([&](std::size_t current, std::size_t) {
      memory = true;
      handle->terminate();
      return current + zv::base::kHeapLimitGrace;
    });
    std::thread killer;
    if (kill_after_ms >= 0) {
      // Takes its own copy of handle, as the thread runs beside the script and ends the script
      // from outside.
      killer = std::thread([handle, kill_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
        handle->terminate();
      });
    }
    v8::Isolate* isolate = rt.isolate();
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(rt.context());
    std::string outcome;
    std::string body;
    auto ran = rt.execute_script(path, source.str());
    if (!ran) {
      outcome = "threw";
      body = ",\"error\":" + zv::base::json_string(ran.error().message());
    } else {
      v8::Local<v8::Value> result = ran.value();
      if (result->IsPromise()) {
        auto promise = result.As<v8::Promise>();
        WaitOutcome w = rt.wait_for(promise);
        outcome = w == WaitOutcome::settled ? "settled" : w == WaitOutcome::loop_error ? "loop_error" : "no_work";
        if (w == WaitOutcome::settled) {
          // Settled covers both fulfilled and rejected promises, so the state has to be read to
          // tell them apart. A fulfilled one only replaces result and leaves body empty for the
          // shared code below.
          if (promise->State() == v8::Promise::kRejected) {
            outcome = "rejected";
            v8::String::Utf8Value text(isolate, promise->Result());
            body = ",\"error\":" + zv::base::json_string(*text ? *text : "");
          } else {
            result = promise->Result();
          }
        } else {
          body = ",\"error\":" + zv::base::json_string(rt.loop_error());
        }
      } else {
        outcome = "returned";
      }
      // An empty body means that no error was recorded, so the value is still to be printed.
      // Conversion to text can itself fail, as for a symbol, and then gives an empty string.
      if (body.empty()) {
        v8::String::Utf8Value text(isolate, result);
        body = ",\"value\":" + zv::base::json_string(*text ? *text : "");
      }
    }
    // Destroying a joinable std::thread would end the process. The join waits out the full delay:
    // a script that finishes in 5 ms under --kill-after-ms 1000 still takes about a second.
    if (killer.joinable()) killer.join();
    // Whether the session made a Node environment: it marks the realm's context.
    const bool node_env = node::GetCurrentEnvironment(rt.context()) != nullptr;
    // The reason is "memory" whenever the heap callback fired, whatever the outcome says.
    line = "{\"reason\":\"" + std::string(memory ? "memory" : "session") + "\",\"outcome\":\"" + outcome + "\"" + body +
           ",\"nodeEnvironment\":" + (node_env ? "true" : "false") + "}\n";
  }
  uv_loop_close(&loop);
  std::fputs(line.c_str(), stdout);
  // A script that threw, was rejected or was terminated still ends in 0, and the JSON line tells
  // which. Codes 1 and 2 mean that the script never ran.
  return 0;
}
