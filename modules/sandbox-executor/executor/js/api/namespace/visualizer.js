// `zv.visualizer`: renders a Handlebars template over a JSON copy of the
// script's data into HTML that carries the data for the page's own scripts.

import { JSONParse, ObjectFreeze, ObjectHasOwn, ReflectApply, TypeErrorCtor, replaceAllMatches } from '#primordials';
import { jsonText as dataJsonText } from '../../base/json-text.js';
import { libraryEntries } from '../assertions/library-entries.js';

/** The page-global property under which the compiled HTML makes the data available. */
export const VISUALIZER_DATA_GLOBAL = '__zv_viz_data__';

export const VISUALIZER_MESSAGES = ObjectFreeze({
  notSerializable: 'zv.visualizer.set() was called with data that could not be serialized to JSON.',
  notCompiled: 'zv.visualizer.set() was called with a template that could not be compiled.',
});

const LESS_THAN = /</g;

/** The data script: "<" escaped, so text such as "</script>" cannot close the element early. */
export function visualizerDataScript(jsonText) {
  const safe = replaceAllMatches(jsonText, LESS_THAN, () => '\\u003c');
  return '<script>window.' + VISUALIZER_DATA_GLOBAL + ' = ' + safe + ';</script>\n';
}

// The JSON text of the data, read from own data: a `toJSON` planted on a
// prototype never sees it. The data's own toJSON is applied first, as JSON
// does, so one that gives undefined writes nothing.
function dataText(data) {
  const own = data !== null && typeof data === 'object' && ObjectHasOwn(data, 'toJSON') ? data.toJSON : undefined;
  return dataJsonText(typeof own === 'function' ? ReflectApply(own, data, ['']) : data);
}

export function createVisualizer(collector, libs) {
  const compileTemplate = libraryEntries(libs).compileTemplate;
  const store = (output) => {
    collector.output = output;
  };

  function set(template, data, options) {
    if (typeof template !== 'string') {
      throw new TypeErrorCtor(`Invalid template. Template must be of type string, found ${typeof template}`);
    }
    if (data && typeof data !== 'object') throw new TypeErrorCtor(`Invalid data. Data must be an object, found ${typeof data}`);
    if (options && typeof options !== 'object') {
      throw new TypeErrorCtor(`Invalid options. Options must be an object, found ${typeof options}`);
    }
    let jsonText;
    try {
      // data that passed the checks but is falsy (0, "", false) counts as absent
      jsonText = dataText(data ? data : null);
    } catch {
      store({ kind: 'error', message: VISUALIZER_MESSAGES.notSerializable });
      return;
    }
    if (jsonText === undefined) jsonText = 'null';
    const copy = JSONParse(jsonText);
    let html;
    try {
      const render = compileTemplate(template);
      html = visualizerDataScript(jsonText) + render(copy);
    } catch {
      store({ kind: 'error', message: VISUALIZER_MESSAGES.notCompiled });
      return;
    }
    store({ kind: 'compiled', html, data: copy });
  }

  function clear() {
    store({ kind: 'cleared' });
  }

  return ObjectFreeze({ set, clear });
}
