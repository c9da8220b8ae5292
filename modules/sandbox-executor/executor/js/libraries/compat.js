// The compatibility pieces around the built-in library bundle, for the
// package load and the package folder.
export {
  CSV_PARSE_1_OPTIONS,
  INCONSISTENT_RECORD,
  builtInsOf,
  callableCsvParse,
  callableUuid,
  functionOf,
  translateCsvOptions,
  withMembersOf,
} from './callable-forms.js';
export { BOUND_FUNCTIONS, browserPath } from './browser-path.js';
export {
  SUGAR_EXTENDED,
  SUGAR_RESTORED_SLOTS,
  byteOrderMarkLength,
  installByteOrderMarkTolerantParse,
  loadSugar,
} from './realm-patches.js';
export { XML2JSON_PARSE_WARNING, installConvenienceGlobals, xml2JsonOver } from './convenience-globals.js';
