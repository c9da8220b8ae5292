// Standard HTTP status reasons: the phrase and a one-sentence explanation per code.

import { ObjectCreate, ObjectFreeze, defineData } from '#primordials';
import { hasOwn } from '../common/property-list.js';

const ROWS = [
  [100, 'Continue', 'The server received the request headers and the client should send the body.'],
  [101, 'Switching Protocols', 'The server is switching to the protocol the client asked for.'],
  [102, 'Processing', 'The server accepted the request and is still working on it.'],
  [103, 'Early Hints', 'The server sends some response headers before the final response.'],
  [200, 'OK', 'The request succeeded.'],
  [201, 'Created', 'The request succeeded and a new resource was created.'],
  [202, 'Accepted', 'The request was accepted for processing, which has not finished.'],
  [203, 'Non-Authoritative Information', 'The request succeeded but the content was changed by a proxy.'],
  [204, 'No Content', 'The request succeeded and the response has no body.'],
  [205, 'Reset Content', 'The request succeeded and the client should reset its document view.'],
  [206, 'Partial Content', 'The server sends only the part of the resource that the range asked for.'],
  [207, 'Multi-Status', 'The body holds separate status codes for several resources.'],
  [208, 'Already Reported', 'The members of this binding were already listed earlier in the response.'],
  [226, 'IM Used', 'The server applied instance manipulations to the current instance.'],
  [300, 'Multiple Choices', 'The resource has several representations to choose from.'],
  [301, 'Moved Permanently', 'The resource has a new permanent URL.'],
  [302, 'Found', 'The resource is temporarily at another URL.'],
  [303, 'See Other', 'The client should get the result from another URL with GET.'],
  [304, 'Not Modified', 'The resource has not changed since the version the client holds.'],
  [305, 'Use Proxy', 'The resource must be reached through a proxy.'],
  [307, 'Temporary Redirect', 'The resource is temporarily at another URL and the method must not change.'],
  [308, 'Permanent Redirect', 'The resource has a new permanent URL and the method must not change.'],
  [400, 'Bad Request', 'The server cannot process the request because it is malformed.'],
  [401, 'Unauthorized', 'The request lacks valid authentication credentials.'],
  [402, 'Payment Required', 'Reserved for payment schemes.'],
  [403, 'Forbidden', 'The server understood the request but refuses to authorize it.'],
  [404, 'Not Found', 'The server has no resource at this URL.'],
  [405, 'Method Not Allowed', 'The resource does not support the request method.'],
  [406, 'Not Acceptable', 'The server has no representation that the request accepts.'],
  [407, 'Proxy Authentication Required', 'The client must authenticate with the proxy.'],
  [408, 'Request Timeout', 'The server timed out waiting for the request.'],
  [409, 'Conflict', 'The request conflicts with the current state of the resource.'],
  [410, 'Gone', 'The resource is no longer available and will not come back.'],
  [411, 'Length Required', 'The server needs a Content-Length header.'],
  [412, 'Precondition Failed', 'A precondition in the request headers does not hold.'],
  [413, 'Content Too Large', 'The request body is larger than the server accepts.'],
  [414, 'URI Too Long', 'The request URL is longer than the server accepts.'],
  [415, 'Unsupported Media Type', 'The server does not support the media type of the request body.'],
  [416, 'Range Not Satisfiable', 'The requested range lies outside the resource.'],
  [417, 'Expectation Failed', 'The server cannot meet the Expect request header.'],
  [418, "I'm a teapot", 'The server refuses to brew coffee because it is a teapot.'],
  [421, 'Misdirected Request', 'The request went to a server that cannot answer for this URL.'],
  [422, 'Unprocessable Content', 'The request is well formed but its content cannot be processed.'],
  [423, 'Locked', 'The resource is locked.'],
  [424, 'Failed Dependency', 'The request failed because a request it depends on failed.'],
  [425, 'Too Early', 'The server will not process a request that might be replayed.'],
  [426, 'Upgrade Required', 'The client must switch to another protocol.'],
  [428, 'Precondition Required', 'The server requires the request to be conditional.'],
  [429, 'Too Many Requests', 'The client sent too many requests in a given time.'],
  [431, 'Request Header Fields Too Large', 'The request headers are larger than the server accepts.'],
  [451, 'Unavailable For Legal Reasons', 'The resource is withheld for legal reasons.'],
  [500, 'Internal Server Error', 'The server hit an unexpected condition.'],
  [501, 'Not Implemented', 'The server does not support the functionality the request needs.'],
  [502, 'Bad Gateway', 'A gateway or proxy received an invalid response from the upstream server.'],
  [503, 'Service Unavailable', 'The server cannot handle the request right now.'],
  [504, 'Gateway Timeout', 'A gateway or proxy did not get a response from the upstream server in time.'],
  [505, 'HTTP Version Not Supported', 'The server does not support the HTTP version of the request.'],
  [506, 'Variant Also Negotiates', 'The server has a configuration error in its content negotiation.'],
  [507, 'Insufficient Storage', 'The server cannot store what the request needs.'],
  [508, 'Loop Detected', 'The server found an infinite loop while processing the request.'],
  [510, 'Not Extended', 'The request needs further extensions that the server does not have.'],
  [511, 'Network Authentication Required', 'The client must authenticate to gain network access.'],
];

/** Status code -> {name, detail}; a null-prototype table, so only codes are keys. */
export const REASONS = ObjectCreate(null);
for (let i = 0; i < ROWS.length; i++) {
  const row = ROWS[i];
  defineData(REASONS, row[0], ObjectFreeze({ name: row[1], detail: row[2] }));
}
ObjectFreeze(REASONS);

/** The row of a status code, or undefined. */
export function httpStatusReason(code) {
  if (typeof code !== 'number' && typeof code !== 'string') return undefined;
  return hasOwn(REASONS, code) ? REASONS[code] : undefined;
}
