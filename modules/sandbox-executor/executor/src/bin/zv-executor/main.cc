// zv-executor, with the embedded startup snapshot.
#include "executor_main.h"
#include "extensions.h"

int main(int argc, char** argv) {
  return zv::executor::executor_main(argc, argv, zv::snapshots::executor_snapshot());
}
