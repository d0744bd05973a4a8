#!/usr/bin/env node
// The local maker services: the maker's side of every interface the program
// talks to, on one loopback origin, for a build that has no maker endpoints
// of its own (scripts/run.sh starts it for such a build). Node.js standard
// library, the system's tar, and npm.
//
//   node tools/maker/server.mjs [--host 127.0.0.1] [--port 0] [--cache DIR]
//        [--offline] [--releases DIR] [--settings-file FILE] [--log FILE]
//        [--stop-with PID]
//
//   --cache DIR      where the Node.js archive and the dependency archive are
//                    kept once made (default: .tools/maker of the project)
//   --offline        never ask the npm registry: the cached Node.js archive,
//                    else one made from the Node.js that runs this server
//   --releases DIR   a release folder (release.json and the installer); the
//                    version service offers that release, else "no update"
//   --settings-file FILE  once listening, write the HALVANE_* settings that point
//                    the program here, as shell "export" lines
//   --log FILE       the requests received, one JSON line each (default:
//                    maker-services.log in the cache folder)
//   --stop-with PID  end once the process PID has ended
//
// Once it listens it prints one JSON line {"origin", "env", "log", "node"} on
// standard output. It ends on SIGTERM or SIGINT, or when its standard input
// closes if that is a pipe.
//
// Routes (the settings that point at them in brackets):
//   GET  /api/manifest.json                 the file manifest [MAKER_MANIFEST_URL]
//   GET  /files/<path>                      the files the manifest names, ranges
//                                           served [MAKER_FILE_SERVER]
//   POST /api/vinfo                         version information [VERSION_SERVICE_URL,
//                                           key VERSION_SERVICE_AES_KEY]
//   GET  /releases/<file>                   the installer of the release folder
//   GET  /api/config.json                   the remote configuration [REMOTE_CONFIG_URL]
//   POST /events/api/<endpoint>             event reports: logged, answered "1"
//                                           [EVENT_REPORT_URL]
//   POST /api/behavior/clientinstall        install reports: logged, answered {"code":0}
//   /api/v1/..., POST /api/query, /skills/<slug>   the skill registry
//                                           [SKILL_REGISTRY_ORIGIN, SKILL_REGISTRY_BACKEND]
//   GET  /korvex, /korvex/guide.html, /korvex/agreement.html   the web site [MAKER_WEBSITE_URL]
//   GET  /__log                             the requests received so far
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { KORVEX_VERSION, korvexDeps, korvexPackage } from './korvex-package.mjs';
import { nodeArch, nodeArchive } from './node-archive.mjs';
import { sendFile } from './send-file.mjs';
import { skillRegistry } from './skills.mjs';
import { answer as vinfoAnswer, decrypt, encrypt, readRelease } from './vinfo.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const say = (line) => process.stderr.write(`maker services: ${line}\n`);

const host = opt('--host', '127.0.0.1');
const cacheDir = path.resolve(opt('--cache', path.join(ROOT, '.tools/maker')));
const offline = args.includes('--offline');
const releaseDir = opt('--releases');
const logFile = path.resolve(opt('--log', path.join(cacheDir, 'maker-services.log')));

// The key the program uses: the same setting, or one made for this run.
const aesKey = process.env.HALVANE_VERSION_SERVICE_AES_KEY || randomBytes(12).toString('base64').slice(0, 16);
if (Buffer.byteLength(aesKey, 'latin1') !== 16) {
  say('HALVANE_VERSION_SERVICE_AES_KEY must be 16 characters');
  process.exit(2);
}

// ---- what is served --------------------------------------------------------

const arch = nodeArch();
const projectCache = path.join(ROOT, '.tools/maker');
const node = await nodeArchive({ cacheDir, alsoIn: [projectCache], offline, log: say });
const own = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-maker-'));
const cleanup = () => fs.rmSync(own, { recursive: true, force: true });
process.on('exit', cleanup);
const korvex = korvexPackage({ root: ROOT, outDir: own });
const deps = korvexDeps({ root: ROOT, cacheDir, arch, offline, log: say });
const release = readRelease(releaseDir);

const files = {
  [`node/node-v${node.version}-linux-${arch}.tar.gz`]: node,
  [`korvex/korvex-${KORVEX_VERSION}.tgz`]: korvex,
  [`korvex/korvex-deps-${KORVEX_VERSION}-linux-${arch}.tar.gz`]: deps,
};
const entry = (url) => ({ url, size: files[url].size, sha256: files[url].sha256 });
const manifest = {
  node: { version: node.version, packages: { [`linux-${arch}`]: entry(`node/node-v${node.version}-linux-${arch}.tar.gz`) } },
  korvex: { version: KORVEX_VERSION, packages: { unix: entry(`korvex/korvex-${KORVEX_VERSION}.tgz`) } },
  korvex_deps: {
    version: KORVEX_VERSION,
    packages: { [`linux-${arch}`]: entry(`korvex/korvex-deps-${KORVEX_VERSION}-linux-${arch}.tar.gz`) },
  },
};
const remoteConfig = { popup: null, deploy: { showSecurityWarning: false }, cache_ttl_minutes: 60 };

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  '<style>body{font-family:sans-serif;max-width:42rem;margin:3rem auto;line-height:1.5;color:#1e293b}</style></head>' +
  `<body><h1>${title}</h1>${body}<p><small>Served by the local maker services of this build.</small></p></body></html>`;
const site = {
  '/korvex': page('Korvex Deployment Assistant', '<p>This build has no maker web site; this page stands in for it.</p>'),
  '/korvex/guide.html': page(
    'Guide',
    '<ol><li>Click "Click to begin deployment".</li><li>Wait for the checks and downloads.</li>' +
      '<li id="ai-config">Choose an AI provider and enter its API key, or skip.</li><li>Open the chat window.</li></ol>',
  ),
  '/korvex/agreement.html': page('Agreement', '<p>No agreement: this is a local stand-in.</p>'),
};

// ---- requests ---------------------------------------------------------------

const seen = [];
fs.mkdirSync(path.dirname(logFile), { recursive: true });
const logStream = fs.createWriteStream(logFile, { flags: 'a' });
function record(req, url, body, extra = {}) {
  const entry = { time: new Date().toISOString(), method: req.method, path: url.pathname, query: url.search, ...extra };
  if (body.length > 0) entry.body = body.toString('utf8').slice(0, 4096);
  seen.push(entry);
  if (seen.length > 1000) seen.shift();
  logStream.write(`${JSON.stringify(entry)}\n`);
}

function reply(res, status, body, headers = {}) {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': String(buf.length), ...headers });
  res.end(buf);
}

// A stream error or a client gone mid-way ends the connection.
const serveFile = (req, res, info) => sendFile(req, res, info).catch(() => res.destroy());

const registry = skillRegistry();
let origin = '';

function handle(req, res, body) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const p = url.pathname;
  const get = req.method === 'GET' || req.method === 'HEAD';
  if (p === '/__log') return reply(res, 200, seen);

  if (get && p === '/api/manifest.json') {
    record(req, url, body);
    return reply(res, 200, manifest);
  }
  if (get && p.startsWith('/files/')) {
    const info = files[decodeURIComponent(p.slice('/files/'.length))];
    if (!info) return reply(res, 404, { error: 'not found' });
    if (!req.headers.range) record(req, url, body);
    return serveFile(req, res, info);
  }
  if (get && p === '/api/config.json') {
    record(req, url, body);
    return reply(res, 200, remoteConfig);
  }
  if (req.method === 'POST' && p === '/api/vinfo') {
    let request;
    try {
      request = JSON.parse(decrypt(body.toString('latin1'), aesKey));
    } catch (e) {
      record(req, url, body, { error: `undecodable request: ${e.message}` });
      return reply(res, 400, 'bad request', { 'content-type': 'text/plain' });
    }
    const plain = JSON.stringify(vinfoAnswer(release, origin));
    record(req, url, Buffer.alloc(0), { request, answer: plain });
    return reply(res, 200, encrypt(plain, aesKey), { 'content-type': 'text/plain' });
  }
  if (get && release && p === `/releases/${encodeURIComponent(release.name)}`) {
    record(req, url, body);
    return serveFile(req, res, release);
  }
  if (req.method === 'POST' && p.startsWith('/events/api/')) {
    record(req, url, body, { kind: 'event report' });
    return reply(res, 200, '1', { 'content-type': 'text/plain' });
  }
  if (req.method === 'POST' && p === '/api/behavior/clientinstall') {
    record(req, url, body, { kind: 'install report' });
    return reply(res, 200, { code: 0 });
  }
  if (get && site[p] !== undefined) return reply(res, 200, site[p], { 'content-type': 'text/html; charset=utf-8' });
  const handled = registry(req.method, url, body, (status, out, headers) => {
    record(req, url, body, { kind: 'skill registry' });
    reply(res, status, out, headers);
    return true;
  });
  if (!handled) reply(res, 404, { error: 'not found' });
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    try {
      handle(req, res, Buffer.concat(chunks));
    } catch (e) {
      if (!res.headersSent) reply(res, 500, { error: String(e) });
      else res.destroy();
    }
  });
});

function settingsFor(base) {
  const env = {
    HALVANE_MAKER_FILE_SERVER: `${base}/files/`,
    HALVANE_MAKER_MANIFEST_URL: `${base}/api/manifest.json`,
    HALVANE_REMOTE_CONFIG_URL: `${base}/api/config.json`,
    HALVANE_VERSION_SERVICE_URL: `${base}/api/vinfo`,
    HALVANE_VERSION_SERVICE_AES_KEY: aesKey,
    HALVANE_EVENT_REPORT_URL: `${base}/events`,
    HALVANE_SKILL_REGISTRY_ORIGIN: base,
    HALVANE_SKILL_REGISTRY_BACKEND: base,
    HALVANE_MAKER_WEBSITE_URL: base,
  };
  return env;
}

const shellQuote = (v) => `'${String(v).replace(/'/g, `'\\''`)}'`;

server.listen(Number(opt('--port', '0')), host, () => {
  const addr = server.address();
  origin = `http://${addr.family === 'IPv6' ? `[${addr.address}]` : addr.address}:${addr.port}`;
  const env = settingsFor(origin);
  const envFile = opt('--settings-file');
  if (envFile) {
    const tmp = `${envFile}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, Object.entries(env).map(([k, v]) => `export ${k}=${shellQuote(v)}\n`).join(''), { mode: 0o600 });
    fs.renameSync(tmp, envFile);
  }
  process.stdout.write(`${JSON.stringify({ origin, env, log: logFile, node: { version: node.version, source: node.source } })}\n`);
});

const stop = () => {
  server.close();
  process.exit(0);
};
for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(sig, stop);
const watched = Number(opt('--stop-with', '0'));
if (watched > 0) {
  setInterval(() => {
    try {
      process.kill(watched, 0);
    } catch {
      stop();
    }
  }, 500).unref();
}
if (!process.stdin.isTTY) {
  try {
    if (fs.fstatSync(0).isFIFO()) {
      process.stdin.on('end', stop);
      process.stdin.resume();
    }
  } catch {
    // no standard input
  }
}
