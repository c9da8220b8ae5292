// The operations on the session's rings and store: append a record to a
// ring, tell the rings' size and count, name the package folder.
#include <sys/socket.h>

#include <string>

#include "operations.h"

namespace zv::executor_ext {
namespace {

using v8::Local;
using v8::Value;

base::Status op_emit(runtime::OpCall& call, std::uint32_t index, runtime::arg::Text record_text) {
  thread_local std::string record;
  runtime::utf8_into(call.isolate(), record_text.value, record);

  Conn* conn = conn_of(call);
  if (conn == nullptr) return base::Error::other("session closed");
  if (conn->stop->load()) return base::Error::other(ring::kStopped);
  if (index >= conn->region->rings()) return base::Error::other("no such ring");
  const base::Result<ring::Pushed> pushed =
      ring::push(conn->region->ring(index), record, *conn->stop, conn->doorbell.get());
  // The buffer is reused for the next record, but a huge one is not kept.
  if (record.capacity() > (1u << 20)) std::string().swap(record);
  if (!pushed) return base::Error::other(pushed.error().message());
  if (pushed.value().wake) {
    // Never waits: a full doorbell already holds unread bytes, a closed one
    // has nobody to wake.
    const char wake = 0x01;
    (void)send(conn->doorbell.get(), &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  return {};
}

std::optional<std::string> op_packages_dir(runtime::OpCall& call) {
  Conn* conn = conn_of(call);
  return conn == nullptr ? std::nullopt : conn->packages_dir;
}

// The data bytes of each ring of the session's region, or null before the
// session has one: the guest checks every part of a record against it before
// it writes the first.
Local<Value> op_ring_bytes(runtime::OpCall& call) {
  Conn* conn = conn_of(call);
  if (conn == nullptr || !conn->region) return v8::Null(call.isolate());
  return v8::Number::New(call.isolate(), static_cast<double>(conn->region->ring_bytes()));
}

// The number of rings of the session's region, or null before the session
// has one: the guest refuses an execute whose ring is none of them before its
// script runs, since op_emit takes its index modulo 2^32.
Local<Value> op_ring_count(runtime::OpCall& call) {
  Conn* conn = conn_of(call);
  if (conn == nullptr || !conn->region) return v8::Null(call.isolate());
  return v8::Number::New(call.isolate(), static_cast<double>(conn->region->rings()));
}

}  // namespace

std::vector<runtime::OpDecl> session_ops() {
  return {guarded_op<op_emit>("op_emit"), guarded_op<op_packages_dir>("op_packages_dir"),
          guarded_op<op_ring_bytes>("op_ring_bytes"), guarded_op<op_ring_count>("op_ring_count")};
}

}  // namespace zv::executor_ext
