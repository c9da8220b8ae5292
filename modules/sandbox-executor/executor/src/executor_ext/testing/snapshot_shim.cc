// The transport test executor boots its sessions from the test guest's
// snapshot: this definition takes the place of the embedded one.
#include <v8.h>

namespace zv::snapshots {
const v8::StartupData* transport_test_snapshot();
const v8::StartupData* executor_snapshot() { return transport_test_snapshot(); }
}  // namespace zv::snapshots
