// Realm hosts: what is isolate-wide or differs between the two modes, chosen
// once when a session's runtime is built.
#pragma once

#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zv/runtime/mode.h"

namespace zv::runtime {

class Runtime;

// The isolate data slot that points at the Runtime. Node keeps its own state
// in slot 3, so a Node environment can share the isolate.
inline constexpr uint32_t kRuntimeDataSlot = 0;

// What a realm may reach outside itself, by kind.
enum class Permission { read, write, net, env, sys, run, ffi, import };

// A kind by its short name: "read", "write", "net", "env", "sys", "run",
// "ffi", "import".
std::optional<Permission> permission_named(std::string_view name);

class PermissionChecker {
 public:
  virtual ~PermissionChecker() = default;
  // `target` is empty when the whole kind is asked for. Never prompts.
  virtual bool check(Permission kind, std::string_view target) const = 0;
};

// Grants nothing.
const PermissionChecker& deny_all();
// Grants every kind for every target.
const PermissionChecker& allow_all();

class RealmHost {
 public:
  virtual ~RealmHost() = default;

  virtual Mode mode() const = 0;
  virtual const PermissionChecker& permissions() const = 0;

  // Takes the isolate before the realm boots: its data slot, microtask
  // policy, promise-rejection, dynamic-import and stack-trace callbacks and
  // the loop handles of the realm's timers.
  virtual void attach(Runtime& runtime);
  // Lets go of them again, while the isolate and the loop still exist.
  virtual void detach(Runtime& runtime);
  // Fills the object that the realm's boot hook receives: the mode and what
  // the realm's `process` shows of the outside.
  virtual void boot_info(Runtime& runtime, v8::Local<v8::Context> context, v8::Local<v8::Object> info);

  // Developer mode's Node environment, made on the first call: an object
  // {process, load(name)} from Node's context. Empty, with an exception
  // thrown, when it cannot be made; empty without one where there is none
  // (safe mode never makes one).
  virtual v8::MaybeLocal<v8::Object> node_environment(Runtime& runtime);
  // Whether `context` is the Node environment's own.
  virtual bool is_node_context(v8::Local<v8::Context> context) const;
  // After the realm's microtasks ran: lets the Node environment run what it
  // queued.
  virtual void after_callback(Runtime& runtime);

  // Arms the realm's one timer (a negative delay disarms) and its immediate
  // check; `ref` says whether they keep the loop alive.
  void arm_timer(double delay_ms, bool ref);
  void arm_immediate(bool on, bool ref);

 private:
  struct Timers;
  struct TimersDeleter {
    void operator()(Timers* timers) const;
  };
  std::unique_ptr<Timers, TimersDeleter> timers_;
};

// Safe mode: no capability outside the realm's own operations.
std::unique_ptr<RealmHost> safe_host();
// Developer mode: every permission granted, the process environment in
// `process.env`, and a Node environment once the realm first needs one.
std::unique_ptr<RealmHost> developer_host();
std::unique_ptr<RealmHost> host_for(Mode mode);

}  // namespace zv::runtime
