// The builders that the zv namespace takes from outside: responses,
// messages and the visualizer.

export { buildScriptResponse, buildEmptyScriptResponse } from './script-response.js';
export { buildScriptMessage } from './script-message.js';
export { createVisualizer } from './visualizer.js';
