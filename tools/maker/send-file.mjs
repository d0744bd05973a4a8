// Serves a file over HTTP with byte ranges ("bytes=N-" and "bytes=N-M"), as
// the maker's file server does; shared by the local maker services and the
// tests' fake maker server (tests/fixtures/deploy/maker-server.mjs).
import fs from 'node:fs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sends `file` (of `size` bytes) or the range the request asks for. With
// `trickle` it goes out in 4 KiB pieces 20 ms apart; with `bytesPerSecond`
// at most that fast. Resolves once sent, or once the client has gone.
export async function sendFile(req, res, { file, size }, { trickle = false, bytesPerSecond = 0 } = {}) {
  let start = 0;
  let end = size;
  let status = 200;
  const headers = { 'content-type': 'application/octet-stream', 'accept-ranges': 'bytes' };
  const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
  if (m) {
    start = Math.min(Number(m[1]), size);
    end = m[2] === '' ? size : Math.min(Number(m[2]) + 1, size);
    status = 206;
    headers['content-range'] = `bytes ${start}-${end - 1}/${size}`;
  }
  headers['content-length'] = String(Math.max(0, end - start));
  res.writeHead(status, headers);
  if (req.method === 'HEAD' || end <= start) return res.end();
  const limit = bytesPerSecond;
  const stream = fs.createReadStream(file, { start, end: end - 1, highWaterMark: trickle ? 4096 : limit > 0 ? 64 * 1024 : 1 << 20 });
  for await (const chunk of stream) {
    if (trickle) await sleep(20);
    else if (limit > 0) await sleep((chunk.length / limit) * 1000);
    if (res.destroyed) return;
    if (!res.write(chunk)) await new Promise((r) => res.once('drain', r));
  }
  res.end();
}
