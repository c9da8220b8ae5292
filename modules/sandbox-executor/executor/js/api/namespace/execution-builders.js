// The execution-control and script-request builders, in the shapes the `zv`
// namespace and the run services take them.

export { createExecutionNamespace } from './execution.js';
export { createSendRequestOver } from './send-request.js';
export { fetchOver } from './script-fetch.js';
