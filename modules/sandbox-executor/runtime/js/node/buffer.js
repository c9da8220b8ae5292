// node:buffer: the Buffer package plus the web classes Node puts there.
import * as pkg from "buffer/";
import { Blob, File } from "../blob.js";
import { atob, btoa } from "../encoding.js";

export const { Buffer, SlowBuffer, INSPECT_MAX_BYTES, kMaxLength } = pkg;
export const kStringMaxLength = 2 ** 29 - 24;
export const constants = Object.freeze({ MAX_LENGTH: kMaxLength, MAX_STRING_LENGTH: kStringMaxLength });
export { Blob, File, atob, btoa };
export default { Buffer, SlowBuffer, INSPECT_MAX_BYTES, kMaxLength, kStringMaxLength, constants, Blob, File, atob, btoa };
