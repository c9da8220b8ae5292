// node:util: the util package plus the encoding classes Node puts there.
const util = require("util/");
const { TextEncoder, TextDecoder } = require("../encoding.js");
module.exports = Object.assign(Object.create(null), util, { TextEncoder, TextDecoder });
