// Build-time tool: <bundle.js> <out.blob>.
#include "extensions.h"
#include "zv/runtime/runtime.h"

// No refusal record is passed, so the extension is set up with a null one.
int main(int argc, char** argv) {
  return zv::runtime::snapshot_tool_main(argc, argv, zv::executor::executor_extensions());
}
