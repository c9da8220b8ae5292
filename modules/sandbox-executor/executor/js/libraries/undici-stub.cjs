// Takes the place of cheerio's HTTP client: a script sends its requests
// through the host, never from inside a library.
exports.stream = function stream() {
  throw new Error("cheerio cannot fetch pages in a script: send the request, then pass its body to cheerio.load");
};
