// RingReader: the host's reader of a session's ring region. A thin layer over
// the ring module; its own work is argument conversion, the ring-index check,
// turning records into strings and the shape of its errors.
#include <node_api.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "ring/ring.h"

namespace {

using zv::ring::Region;
using zv::ring::Ring;

constexpr napi_type_tag kRegionTag = {0x7a76d1a9c0ffee01ull, 0x52696e6752656164ull};

const char* status_name(napi_status status) {
  static const char* const names[] = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
      "CannotRunJs",
  };
  const auto index = static_cast<std::size_t>(status);
  return index < sizeof names / sizeof names[0] ? names[index] : "GenericFailure";
}

// Throws an Error with `code` and `message`; returns null for the callback.
napi_value throw_error(napi_env env, const char* code, const std::string& message) {
  napi_value code_value, message_value, error;
  if (napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &code_value) == napi_ok &&
      napi_create_string_utf8(env, message.data(), message.size(), &message_value) == napi_ok &&
      napi_create_error(env, code_value, message_value, &error) == napi_ok) {
    napi_throw(env, error);
  }
  return nullptr;
}

napi_value fail(napi_env env, const std::string& message) {
  return throw_error(env, "GenericFailure", message);
}

// A failed conversion: the Error's code names the Node-API status.
struct Conversion {
  napi_status status = napi_ok;
  const char* what = nullptr;
  bool ok() const { return status == napi_ok; }
  napi_value raise(napi_env env) const { return throw_error(env, status_name(status), what); }
};

Conversion to_u32(napi_env env, napi_value value, const char* what, std::uint32_t& out) {
  return {napi_get_value_uint32(env, value, &out), what};
}

Conversion to_string(napi_env env, napi_value value, const char* what, std::string& out) {
  std::size_t len = 0;
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &len);
  if (status == napi_ok) {
    out.resize(len);
    status = napi_get_value_string_utf8(env, value, out.data(), len + 1, &len);
  }
  return {status, what};
}

// Arguments and the native region of a method call.
template <std::size_t N>
struct Call {
  napi_value args[N];
  Region* region = nullptr;
  Conversion conversion;
};

template <std::size_t N>
Call<N> begin_method(napi_env env, napi_callback_info info) {
  Call<N> call;
  std::size_t argc = N;
  napi_value self;
  napi_status status = napi_get_cb_info(env, info, &argc, call.args, &self, nullptr);
  if (status != napi_ok) {
    call.conversion = {status, "invalid call"};
    return call;
  }
  // The tag tells our objects from ones that another addon wrapped.
  bool ours = false;
  status = napi_check_object_type_tag(env, self, &kRegionTag, &ours);
  void* native = nullptr;
  if (status == napi_ok && ours) status = napi_unwrap(env, self, &native);
  if (status != napi_ok || native == nullptr) {
    call.conversion = {status != napi_ok ? status : napi_invalid_arg,
                       "this is not a RingReader"};
    return call;
  }
  call.region = static_cast<Region*>(native);
  return call;
}

// Checks a ring index against the ring count.
bool ring_at(napi_env env, const Region& region, std::uint32_t index, Ring& out) {
  if (index >= region.rings()) {
    fail(env, "no ring " + std::to_string(index));
    return false;
  }
  out = region.ring(index);
  return true;
}

// The ring named by a method's first argument; false once an error is thrown.
template <std::size_t N>
bool ring_arg(napi_env env, const Call<N>& call, Ring& out) {
  std::uint32_t index;
  if (Conversion c = to_u32(env, call.args[0], "ring: expected a number", index); !c.ok()) {
    c.raise(env);
    return false;
  }
  return ring_at(env, *call.region, index, out);
}

napi_value boolean(napi_env env, bool value) {
  napi_value result;
  return napi_get_boolean(env, value, &result) == napi_ok ? result : nullptr;
}

napi_value Construct(napi_env env, napi_callback_info info) {
  try {
    std::size_t argc = 3;
    napi_value args[3], self;
    napi_status status = napi_get_cb_info(env, info, &argc, args, &self, nullptr);
    if (status != napi_ok) return Conversion{status, "invalid call"}.raise(env);
    // Called without `new`, `self` would be the caller's receiver (the global
    // object, say): refuse before the region is opened and its name removed.
    napi_value new_target = nullptr;
    status = napi_get_new_target(env, info, &new_target);
    if (status != napi_ok || new_target == nullptr) {
      return Conversion{status != napi_ok ? status : napi_invalid_arg,
                        "RingReader must be called with new"}
          .raise(env);
    }
    std::string name;
    std::uint32_t rings = 0, size = 0;
    if (Conversion c = to_string(env, args[0], "name: expected a string", name); !c.ok()) {
      return c.raise(env);
    }
    if (Conversion c = to_u32(env, args[1], "rings: expected a number", rings); !c.ok()) {
      return c.raise(env);
    }
    if (Conversion c = to_u32(env, args[2], "size: expected a number", size); !c.ok()) {
      return c.raise(env);
    }
    auto opened = Region::open_and_unlink(name, rings, size);
    if (!opened) return fail(env, "map " + name + ": " + opened.error().describe());
    auto* region = new Region(std::move(opened.value()));
    status = napi_type_tag_object(env, self, &kRegionTag);
    if (status == napi_ok) status = napi_wrap(
        env, self, region,
        [](napi_env, void* data, void*) { delete static_cast<Region*>(data); }, nullptr,
        nullptr);
    if (status != napi_ok) {
      delete region;
      return Conversion{status, "cannot attach the region"}.raise(env);
    }
    return self;
  } catch (const std::bad_alloc&) {
    return fail(env, "out of memory");
  }
}

// arm, hasData and wakeWriter: a ring index in, the ring operation's boolean
// out. arm stores reader_armed = 1 unless records are pending.
template <bool (Ring::*Operation)() const>
napi_value RingFlag(napi_env env, napi_callback_info info) {
  Call<1> call = begin_method<1>(env, info);
  if (!call.conversion.ok()) return call.conversion.raise(env);
  Ring ring;
  if (!ring_arg(env, call, ring)) return nullptr;
  return boolean(env, (ring.*Operation)());
}

// Takes up to `max` records; the records are consumed before they are checked
// as UTF-8, so a bad record loses the whole batch, as the protocol says.
bool take_records(napi_env env, const Ring& ring, std::uint64_t max,
                  std::vector<std::string>& records) {
  zv::base::Status taken = ring.take(max, records);
  for (std::size_t i = 0; taken && i < records.size(); ++i) taken = zv::ring::check_text(records[i]);
  if (!taken) fail(env, taken.error().message());
  return taken.ok();
}

napi_value Take(napi_env env, napi_callback_info info) {
  try {
    Call<2> call = begin_method<2>(env, info);
    if (!call.conversion.ok()) return call.conversion.raise(env);
    std::uint32_t index, max;
    if (Conversion c = to_u32(env, call.args[0], "ring: expected a number", index); !c.ok()) {
      return c.raise(env);
    }
    if (Conversion c = to_u32(env, call.args[1], "max: expected a number", max); !c.ok()) {
      return c.raise(env);
    }
    Ring ring;
    if (!ring_at(env, *call.region, index, ring)) return nullptr;
    std::vector<std::string> records;
    if (!take_records(env, ring, max, records)) return nullptr;
    napi_value array;
    if (napi_create_array_with_length(env, records.size(), &array) != napi_ok) return nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
      napi_value text;
      if (napi_create_string_utf8(env, records[i].data(), records[i].size(), &text) != napi_ok ||
          napi_set_element(env, array, static_cast<std::uint32_t>(i), text) != napi_ok) {
        return fail(env, "cannot make the record text");
      }
    }
    return array;
  } catch (const std::bad_alloc&) {
    return fail(env, "out of memory");
  }
}

napi_value TakeOne(napi_env env, napi_callback_info info) {
  try {
    Call<1> call = begin_method<1>(env, info);
    if (!call.conversion.ok()) return call.conversion.raise(env);
    Ring ring;
    if (!ring_arg(env, call, ring)) return nullptr;
    std::vector<std::string> records;
    if (!take_records(env, ring, 1, records)) return nullptr;
    napi_value result;
    if (records.empty()) return napi_get_null(env, &result) == napi_ok ? result : nullptr;
    if (napi_create_string_utf8(env, records[0].data(), records[0].size(), &result) != napi_ok) {
      return fail(env, "cannot make the record text");
    }
    return result;
  } catch (const std::bad_alloc&) {
    return fail(env, "out of memory");
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  constexpr auto method = static_cast<napi_property_attributes>(
      napi_writable | napi_enumerable | napi_configurable);
  const napi_property_descriptor members[] = {
      {"arm", nullptr, RingFlag<&Ring::arm>, nullptr, nullptr, nullptr, method, nullptr},
      {"hasData", nullptr, RingFlag<&Ring::has_data>, nullptr, nullptr, nullptr, method, nullptr},
      {"take", nullptr, Take, nullptr, nullptr, nullptr, method, nullptr},
      {"takeOne", nullptr, TakeOne, nullptr, nullptr, nullptr, method, nullptr},
      {"wakeWriter", nullptr, RingFlag<&Ring::wake_writer>, nullptr, nullptr, nullptr, method, nullptr},
  };
  // The methods go on the prototype without a receiver check of the engine, so
  // that a call on a foreign object reaches the type-tag check and throws the
  // usual conversion error.
  napi_value cls, prototype;
  if (napi_define_class(env, "RingReader", NAPI_AUTO_LENGTH, Construct, nullptr, 0, nullptr,
                        &cls) != napi_ok ||
      napi_get_named_property(env, cls, "prototype", &prototype) != napi_ok ||
      napi_define_properties(env, prototype, sizeof members / sizeof members[0], members) !=
          napi_ok ||
      napi_set_named_property(env, exports, "RingReader", cls) != napi_ok) {
    return nullptr;
  }
  return exports;
}
