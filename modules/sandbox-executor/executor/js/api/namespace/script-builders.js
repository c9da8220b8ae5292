// The builders that the zv namespace takes from outside: responses,
// messages and the visualizer.

export { buildScriptResponse, buildEmptyScriptResponse } from '../response/script-response.js';
export { buildScriptMessage } from '../response/script-message.js';
export { createVisualizer } from './visualizer.js';
