// zv-executor-transport-test: the executor whose sessions boot from the test
// guest's snapshot.
#include <v8.h>

#include "executor_main.h"

namespace zv::snapshots {
const v8::StartupData* transport_test_snapshot();
}  // namespace zv::snapshots

int main(int argc, char** argv) {
  return zv::executor::executor_main(argc, argv, zv::snapshots::transport_test_snapshot());
}
