#include "loaders.h"

namespace zv::executor {
namespace {

class RefusingLoader final : public runtime::ModuleLoader {
 public:
  explicit RefusingLoader(std::shared_ptr<executor_ext::RefusedImports> refused)
      : refused_(std::move(refused)), builtins_(runtime::builtin_module_loader()) {}

  runtime::LoadResult<std::string> resolve(std::string_view specifier, std::string_view referrer,
                                           runtime::RequestKind kind) override {
    if (kind == runtime::RequestKind::dynamic_import) {
      auto it = refused_->entries.find(std::string(specifier));
      if (it != refused_->entries.end()) return runtime::ModuleError{runtime::ModuleError::Type::error, it->second};
    }
    return builtins_->resolve(specifier, referrer, kind);
  }

  runtime::LoadResult<runtime::ModuleSource> load(std::string_view url) override { return builtins_->load(url); }

 private:
  std::shared_ptr<executor_ext::RefusedImports> refused_;
  std::shared_ptr<runtime::ModuleLoader> builtins_;
};

}  // namespace

std::shared_ptr<runtime::ModuleLoader> refusing_loader(std::shared_ptr<executor_ext::RefusedImports> refused) {
  return std::make_shared<RefusingLoader>(std::move(refused));
}

}  // namespace zv::executor
