/*
 * Passes the realm tests' extensions and the command line to the snapshot tool.
 */
#include "test_extension.h"
#include "zv/runtime/runtime.h"

int main(int argc, char** argv) {
  return zv::runtime::snapshot_tool_main(argc, argv, zv::runtime::testing::test_extensions());
}
