// The realm's script text, shared by every session of the process. A
// snapshot holds the text that its realm was compiled from (functions compile
// lazily from it, and Function.prototype.toString reads it): several MiB that
// every session would otherwise deserialise into a heap object of its own.
// The build embeds the same text beside the blob; a booted realm's copy is
// turned into an external string over that embedded text and its memory goes
// back to the system. Texts that the realm makes while the snapshot is built
// and never changes (word lists, say) are shared the same way, over one copy
// that the process takes from its first session.
#pragma once

#include <v8.h>

#include <string_view>

namespace zv::runtime {

// Makes `source` (the realm's script text as the snapshot gave it) an
// external string over `text` when both hold the same characters (compared
// once per process and text) and returns the memory of its old body to the
// system. False when it is left as it was.
bool share_source(v8::Isolate* isolate, v8::Local<v8::String> source, std::string_view text);

// The same for a read-only text that the realm made while `blob` was built:
// the first session of the process booted from that blob copies it, and every
// session's text becomes an external string over that copy.
bool share_made_text(v8::Isolate* isolate, v8::Local<v8::String> text, const v8::StartupData* blob);

}  // namespace zv::runtime
