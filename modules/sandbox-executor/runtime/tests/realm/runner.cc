// Test-only: boots one session runtime from the realm test snapshot, runs a
// script file in it and waits for its completion value when that is a
// promise. Prints one JSON line: {"reason","outcome","value"|"error"}.
//   zv_realm_run [--developer] [--heap-mb N] [--buffers-mb N] [--kill-after-ms N] [--fast] <script>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test_extension.h"
#include "zv/runtime/runtime.h"

namespace zv::snapshots {
const v8::StartupData* realm_test_snapshot();
}

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::runtime;
  RuntimeOptions options;
  options.snapshot = zv::snapshots::realm_test_snapshot();
  options.extensions = testing::test_extensions();
  int kill_after_ms = -1;
  bool fast = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--developer")) options.mode = Mode::developer;
    else if (!std::strcmp(argv[i], "--fast")) fast = true;
    else if (!std::strcmp(argv[i], "--heap-mb") && i + 1 < argc)
      options.max_old_generation_bytes = std::stoul(argv[++i]) << 20;
    else if (!std::strcmp(argv[i], "--buffers-mb") && i + 1 < argc)
      options.max_array_buffer_bytes = std::stoul(argv[++i]) << 20;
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
  if (fast) flags = {"--no-rehash-snapshot", "--no-verify-snapshot-checksum"};
  init_process(argv[0], flags);
  if (std::string e = check_snapshot(*options.snapshot); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }

  uv_loop_t loop;
  uv_loop_init(&loop);
  std::string line;
  {
    Runtime rt(&loop, options);
    std::atomic<bool> memory{false};
    auto handle = rt.isolate_handle();
    rt.set_near_heap_limit_callback([&](std::size_t current, std::size_t) {
      memory = true;
      handle->terminate();
      return current + (32u << 20);
    });
    std::thread killer;
    if (kill_after_ms >= 0) {
      killer = std::thread([handle, kill_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
        handle->terminate();
      });
    }
    v8::Isolate* isolate = rt.isolate();
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handles(isolate);
    v8::Context::Scope context_scope(rt.context());
    std::string error;
    v8::Local<v8::Value> result;
    std::string outcome;
    std::string body;
    if (!rt.execute_script(path, source.str(), &error).ToLocal(&result)) {
      outcome = "threw";
      body = ",\"error\":" + json_string(error);
    } else {
      if (result->IsPromise()) {
        auto promise = result.As<v8::Promise>();
        WaitOutcome w = rt.wait_for(promise);
        outcome = w == WaitOutcome::settled ? "settled" : w == WaitOutcome::loop_error ? "loop_error" : "no_work";
        if (w == WaitOutcome::settled) {
          if (promise->State() == v8::Promise::kRejected) {
            outcome = "rejected";
            v8::String::Utf8Value text(isolate, promise->Result());
            body = ",\"error\":" + json_string(*text ? *text : "");
          } else {
            result = promise->Result();
          }
        } else {
          body = ",\"error\":" + json_string(rt.loop_error());
        }
      } else {
        outcome = "returned";
      }
      if (body.empty()) {
        v8::String::Utf8Value text(isolate, result);
        body = ",\"value\":" + json_string(*text ? *text : "");
      }
    }
    if (killer.joinable()) killer.join();
    line = "{\"reason\":\"" + std::string(memory ? "memory" : "session") + "\",\"outcome\":\"" + outcome + "\"" + body + "}\n";
  }
  uv_loop_close(&loop);
  std::fputs(line.c_str(), stdout);
  return 0;
}
