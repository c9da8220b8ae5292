#include "shared_source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zv/runtime/code_cache.h"

namespace zv::runtime {
namespace {

// One resource per text for every isolate; the engine never frees it.
class EmbeddedText final : public v8::String::ExternalOneByteStringResource {
 public:
  explicit EmbeddedText(std::string_view text) : text_(text) {}
  const char* data() const override { return text_.data(); }
  std::size_t length() const override { return text_.size(); }
  void Dispose() override {}

 private:
  std::string_view text_;
};

struct Sources {
  std::mutex mutex;
  // Per blob: the process's copy of the text its realm made to be shared.
  std::map<const v8::StartupData*, std::unique_ptr<std::string>> made;
  // Per text: its resource once a realm's copy was found equal to it.
  std::map<const char*, std::unique_ptr<EmbeddedText>> checked;
  std::map<const char*, bool> differs;
};

Sources& sources() {
  static Sources* s = new Sources();  // lives as long as the isolates
  return *s;
}

// The resource for `text` when `source` holds the same characters; checked
// once per process.
EmbeddedText* resource_for(v8::Isolate* isolate, v8::Local<v8::String> source, std::string_view text) {
  Sources& s = sources();
  std::lock_guard lock(s.mutex);
  if (auto found = s.checked.find(text.data()); found != s.checked.end()) return found->second.get();
  if (s.differs.count(text.data())) return nullptr;
  std::string copy(text.size(), '\0');
  source->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(copy.data()), 0, static_cast<int>(copy.size()),
                       v8::String::NO_NULL_TERMINATION);
  if (std::string_view(copy) != text) {
    s.differs[text.data()] = true;
    return nullptr;
  }
  return s.checked.emplace(text.data(), std::make_unique<EmbeddedText>(text)).first->second.get();
}

// The engine's own layout, for this engine build (no pointer compression):
// a handle holds the tagged address of its object; a sequential one-byte
// string is a 16-byte header (map, hash, length) and its characters.
constexpr uintptr_t kHeapObjectTag = 1;
constexpr std::size_t kSeqStringHeaderBytes = 16;
// Where that header keeps the length (a 32-bit field after map and hash).
constexpr std::size_t kLengthOffset = 12;
// Bytes kept at the start of the old body: the external string that replaces
// it in place is smaller.
constexpr std::size_t kKeptHeaderBytes = 64;
// The engine gives any object larger than half its 256 KiB page a page of
// its own, which holds nothing else; below that the old body is a filler
// inside a shared page and stays.
constexpr std::size_t kLargestRegularObjectBytes = std::size_t{128} << 10;

uintptr_t address_of(v8::Local<v8::String> value) {
  return *reinterpret_cast<const uintptr_t*>(*value) - kHeapObjectTag;
}

// Whether the object at `object` is laid out as above: another engine build
// (pointer compression, say) keeps the length elsewhere, and then its memory
// is left alone rather than released by a wrong address.
bool layout_as_expected(uintptr_t object, std::size_t length) {
  int32_t stored;
  std::memcpy(&stored, reinterpret_cast<const void*>(object + kLengthOffset), sizeof stored);
  return static_cast<std::size_t>(stored) == length;
}

}  // namespace

bool share_source(v8::Isolate* isolate, v8::Local<v8::String> source, std::string_view text) {
  if (text.empty() || !source->IsOneByte() || source->IsExternalOneByte() ||
      static_cast<std::size_t>(source->Length()) != text.size())
    return false;
  EmbeddedText* resource = resource_for(isolate, source, text);
  if (resource == nullptr) return false;
  const uintptr_t object = address_of(source);
  const bool release = text.size() > kLargestRegularObjectBytes && layout_as_expected(object, text.size());
  if (!source->MakeExternal(resource)) return false;
  // The old characters are dead now: the engine reads the external string's
  // few fields only, and frees the rest of its page at a full collection. Its
  // memory goes back now, so that an idle session does not keep it.
  if (release) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (object + kKeptHeaderBytes + page - 1) & ~(page - 1);
    const uintptr_t to = (object + kSeqStringHeaderBytes + text.size()) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  return true;
}

bool share_made_text(v8::Isolate* isolate, v8::Local<v8::String> text, const v8::StartupData* blob) {
  if (blob == nullptr || !text->IsOneByte() || text->IsExternalOneByte()) return false;
  const std::string* copy;
  {
    Sources& s = sources();
    std::lock_guard lock(s.mutex);
    auto found = s.made.find(blob);
    if (found == s.made.end()) {
      auto made = std::make_unique<std::string>(static_cast<std::size_t>(text->Length()), '\0');
      text->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(made->data()), 0, text->Length(),
                         v8::String::NO_NULL_TERMINATION);
      found = s.made.emplace(blob, std::move(made)).first;
    }
    copy = found->second.get();
  }
  return share_source(isolate, text, *copy);
}

std::unique_ptr<v8::String::ExternalOneByteStringResource> lasting_text_resource(std::string_view text) {
  return std::make_unique<EmbeddedText>(text);
}

}  // namespace zv::runtime
