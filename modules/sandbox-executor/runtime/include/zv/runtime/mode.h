// The two modes a process runs its sessions in, by their wire names.
#pragma once

#include <optional>
#include <string_view>

namespace zv::runtime {

enum class Mode { safe, developer };

inline std::string_view mode_name(Mode mode) { return mode == Mode::developer ? "developer" : "safe"; }

inline std::optional<Mode> mode_named(std::string_view name) {
  if (name == "safe") return Mode::safe;
  if (name == "developer") return Mode::developer;
  return std::nullopt;
}

}  // namespace zv::runtime
