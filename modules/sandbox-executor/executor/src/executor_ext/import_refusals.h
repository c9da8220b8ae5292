// Import refusals and admission: the dynamic imports a safe-mode session
// refuses, and the package admission of each run, which its continuations
// carry (op_refuse_node_imports, op_run_admission).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zv::executor_ext {

// "node:" specifier -> refusal message, for dynamic imports from scripts: the
// session's latest, for what no run's continuation reaches; a run's own travel
// with its continuations, timers and microtasks (op_refuse_node_imports).
struct RefusedImports {
  std::unordered_map<std::string, std::string> entries;
  // Counts the maps converted into `entries`; the map itself carries its
  // number and the refusals made from it (op_refuse_node_imports).
  std::uint64_t version = 0;
};

}  // namespace zv::executor_ext
