// Compiled code and script text shared by every session of the process.
//
// CodeCacheStore keeps the engine's code caches under keys that the caller
// chooses; the first cache kept under a key stays until the engine rejects
// it. A store holds only what the engine compiled from system text, never a
// value a script made, and stops taking entries at its byte cap. Every
// session's isolate reads it, under a mutex.
//
// lasting_text_resource(text): a one-byte string resource over text that
// lives as long as the program (embedded in it), so that every isolate's
// string of it shares the one copy; the engine never frees it.
#pragma once

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv::runtime {

using CodeCacheBytes = std::shared_ptr<const std::vector<uint8_t>>;

class CodeCacheStore {
 public:
  explicit CodeCacheStore(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The cache kept under `key`, or null.
  CodeCacheBytes find(const std::string& key);
  // Keeps a copy of `made` under `key` unless one is kept there already, it
  // is empty, or it would pass the cap.
  void keep(std::string key, const v8::ScriptCompiler::CachedData* made);
  // Drops the cache under `key` when it is still `rejected`.
  void forget(const std::string& key, const CodeCacheBytes& rejected);

  // The descriptor of `bytes` for a ScriptCompiler::Source, which owns the
  // descriptor and never the bytes: `bytes` must outlive the compile.
  static v8::ScriptCompiler::CachedData* descriptor(const CodeCacheBytes& bytes);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, CodeCacheBytes> entries_;
  std::size_t bytes_ = 0;
  const std::size_t max_bytes_;
};

std::unique_ptr<v8::String::ExternalOneByteStringResource> lasting_text_resource(std::string_view text);

}  // namespace zv::runtime
