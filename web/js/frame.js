// One frame of the message protocol. Each binary WebSocket message carries
// exactly one: N (bytes after it), J (bytes of JSON), the JSON, the tail.

export const MAX_FRAME_BODY = 16777215;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

// The bytes of one frame; the tail is a Uint8Array (often empty).
export function encodeFrame(cmd, msg, tail = new Uint8Array(0)) {
  const json = encoder.encode(JSON.stringify({ cmd, msg: msg ?? null }));
  const body = 4 + json.length + tail.length;
  if (body > MAX_FRAME_BODY) {
    throw new RangeError(`frame of ${body} bytes is over the limit`);
  }
  const bytes = new Uint8Array(4 + body);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, body, true);
  view.setInt32(4, json.length, true);
  bytes.set(json, 8);
  bytes.set(tail, 8 + json.length);
  return bytes.buffer;
}

// One message's frame as {frame: {cmd, msg, src, tail}}, {empty: true} for
// the empty frame (to be skipped), or {error: why} when the bytes are not
// exactly one well-formed frame.
export function decodeFrame(buffer) {
  if (buffer.byteLength < 4) {
    return { error: 'shorter than a length field' };
  }
  const view = new DataView(buffer);
  const body = view.getUint32(0, true);
  if (body !== buffer.byteLength - 4) {
    return { error: `length field says ${body}, message holds ${buffer.byteLength - 4}` };
  }
  if (body === 0) {
    return { empty: true };
  }
  if (body < 4 || body > MAX_FRAME_BODY) {
    return { error: `length ${body} out of range` };
  }
  const jsonLength = view.getInt32(4, true);
  if (jsonLength < 0 || jsonLength > body - 4) {
    return { error: `JSON length ${jsonLength} out of range` };
  }
  let value;
  try {
    value = JSON.parse(decoder.decode(new Uint8Array(buffer, 8, jsonLength)));
  } catch (e) {
    return { error: `JSON: ${e.message}` };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { error: 'JSON root is not an object' };
  }
  if (typeof value.cmd !== 'string') {
    return { error: '"cmd" is not text' };
  }
  const tail = new Uint8Array(buffer, 8 + jsonLength);
  return { frame: { cmd: value.cmd, msg: value.msg ?? null, src: value.src ?? '', tail } };
}
