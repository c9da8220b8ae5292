// URL and URLSearchParams (the WHATWG URL Standard's parser).
import { URL, URLSearchParams } from "whatwg-url";
import { defineGlobal } from "./core.js";

defineGlobal("URL", URL);
defineGlobal("URLSearchParams", URLSearchParams);
export { URL, URLSearchParams };
