/*
 * Keeps compiled-code bytes by key under one mutex and a total size budget; lookups share
 * ownership, so bytes already handed out survive removal of their entry.
 */
#include "zv/runtime/code_cache.h"

namespace zv::runtime {

CodeCacheBytes CodeCacheStore::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second;
}

void CodeCacheStore::keep(std::string key, const v8::ScriptCompiler::CachedData* made) {
  if (made == nullptr || made->length <= 0) return;
  const std::size_t size = key.size() + static_cast<std::size_t>(made->length);
  std::lock_guard lock(mutex_);
  // Nothing is evicted: a full store refuses newcomers, and the first entry for a key stays.
  if (bytes_ + size > max_bytes_ || entries_.count(key) != 0) return;
  entries_.emplace(std::move(key), std::make_shared<const std::vector<uint8_t>>(made->data, made->data + made->length));
  bytes_ += size;
}

void CodeCacheStore::forget(const std::string& key, const CodeCacheBytes& rejected) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  // Compares pointers, not contents, so an entry stored anew under this key is spared.
  if (found == entries_.end() || found->second != rejected) return;
  bytes_ -= key.size() + found->second->size();
  entries_.erase(found);
}

v8::ScriptCompiler::CachedData* CodeCacheStore::descriptor(const CodeCacheBytes& bytes) {
  // The descriptor only borrows the bytes, so `bytes` must outlive it.
  return new v8::ScriptCompiler::CachedData(bytes->data(), static_cast<int>(bytes->size()));
}

}  // namespace zv::runtime
