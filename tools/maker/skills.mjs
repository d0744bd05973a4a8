// The skill registry of the local maker services: a handful of sample
// skills, their zip archives made at start. One origin plays both the
// registry's web origin (REST API under /api/v1, skill pages under /skills/)
// and its backend (catalogue query and archive download).
import zlib from 'node:zlib';

const DAY = 86_400_000;
const SAMPLES = [
  ['weather', 'Weather', 'Current conditions and forecasts for any city.', 'Ask for the weather in a city; the skill answers the current conditions and a three-day forecast.'],
  ['notes', 'Notes', 'Keeps short notes in the workspace and finds them again.', 'Say "note that ..." to keep a note; "find my notes about ..." searches them.'],
  ['translate', 'Translate', 'Translates text between languages.', 'Give a text and a target language; the skill answers the translation.'],
  ['summarize', 'Summarize', 'Summarises long texts and web pages.', 'Paste a long text or a link; the skill answers a short summary with the key points.'],
  ['reminders', 'Reminders', 'Sets reminders that the assistant delivers on time.', 'Say "remind me at 5 pm to ..."; the assistant sends the reminder on your channel.'],
  ['code-review', 'Code Review', 'Reviews a diff and points out problems.', 'Paste a diff; the skill lists likely bugs, risky changes and missing tests.'],
];

export function catalogue(now = Date.UTC(2026, 11, 1)) {
  return SAMPLES.map(([slug, displayName, summary, usage], i) => ({
    slug,
    displayName,
    summary,
    version: `1.${i}.0`,
    license: i % 2 === 0 ? 'MIT' : 'Apache-2.0',
    downloads: 5000 - i * 613,
    stars: 120 - i * 17,
    updatedAt: now - i * 3 * DAY,
    owner: { handle: 'maker', displayName: 'Local maker services' },
    readme: `---\nname: ${slug}\ndescription: ${summary}\n---\n\n# ${displayName}\n\n${summary}\n\n## Usage\n\n${usage}\n`,
  }));
}

// ---- zip (deflate) ---------------------------------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function makeZip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of files) {
    const nameBuf = Buffer.from(name, 'utf8');
    const raw = Buffer.from(data);
    const comp = zlib.deflateRawSync(raw);
    const crc = crc32(raw);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(comp.length, 18);
    local.writeUInt32LE(raw.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(comp.length, 20);
    central.writeUInt32LE(raw.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, comp);
    centrals.push(central, nameBuf);
    offset += local.length + nameBuf.length + comp.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

// ---- records ---------------------------------------------------------------
// The registry's answers over a catalogue of skills, shared with the tests'
// fake registry (tests/fixtures/tessaly/registry.mjs); a skill's owner may be
// missing there.

export function detailOf(s) {
  const owner = s.owner ? { handle: s.owner.handle, displayName: s.owner.displayName } : undefined;
  return {
    skill: {
      slug: s.slug,
      displayName: s.displayName,
      summary: s.summary,
      stats: { downloads: s.downloads, stars: s.stars },
      updatedAt: s.updatedAt,
    },
    latestVersion: { version: s.version, license: s.license },
    owner,
  };
}

export function summaryOf(s) {
  return {
    slug: s.slug,
    displayName: s.displayName,
    summary: s.summary,
    version: s.version,
    score: 1,
    updatedAt: s.updatedAt,
    downloadCount: s.downloads,
    author: s.owner ? (s.owner.displayName ?? s.owner.handle) : null,
  };
}

function page(list, offset, limit) {
  const items = list.slice(offset, offset + limit);
  return { items, next: offset + limit < list.length ? String(offset + limit) : null };
}

// The registry route of a request (search, detail, file, query, download),
// or null.
export function registryRoute(method, pathname) {
  if (method === 'GET' && pathname === '/api/v1/search') return 'search';
  if (method === 'GET' && pathname === '/api/v1/download') return 'download';
  if (method === 'POST' && pathname === '/api/query') return 'query';
  if (method === 'GET' && /^\/api\/v1\/skills\/[^/]+\/file$/.test(pathname)) return 'file';
  if (method === 'GET' && /^\/api\/v1\/skills\/[^/]+$/.test(pathname)) return 'detail';
  return null;
}

// Answers a request of `route` over `skills`; archiveOf(slug) gives the
// skill's zip (a Buffer) or null. reply(status, body, headers) sends the answer.
export function answerRegistry(route, { skills, archiveOf }, url, body, reply) {
  const p = url.pathname;
  const q = url.searchParams;
  switch (route) {
    case 'search': {
      const needle = (q.get('q') ?? '').trim().toLowerCase();
      const hits = skills.filter((s) =>
        [s.slug, s.displayName ?? '', s.summary ?? ''].some((t) => t.toLowerCase().includes(needle)),
      );
      const { items, next } = page(hits, Number(q.get('cursor') || 0), Number(q.get('limit') ?? 24));
      return reply(200, { results: items.map(summaryOf), nextCursor: next });
    }
    case 'detail':
    case 'file': {
      const slug = decodeURIComponent(p.split('/')[4]);
      const s = skills.find((x) => x.slug === slug);
      if (!s) return reply(404, { error: 'not found' });
      if (route === 'detail') return reply(200, detailOf(s));
      if (q.get('path') !== 'SKILL.md') return reply(404, { error: 'no such file' });
      return reply(200, s.readme ?? `# ${s.slug}\n`, { 'content-type': 'text/markdown; charset=utf-8' });
    }
    case 'query': {
      let request;
      try {
        request = JSON.parse(body.toString('utf8'));
      } catch {
        return reply(400, { error: 'bad json' });
      }
      if (request.path !== 'skills:listPublicPageV4') return reply(200, { status: 'error', errorMessage: 'unknown query' });
      const a = request.args?.[0] ?? {};
      const key = { downloads: 'downloads', stars: 'stars', updatedAt: 'updatedAt' }[a.sort] ?? 'downloads';
      const sorted = [...skills].sort((x, y) => (y[key] ?? 0) - (x[key] ?? 0));
      const { items, next } = page(sorted, Number(a.cursor || 0), Number(a.numItems ?? 24));
      return reply(200, { status: 'success', value: { page: items.map(detailOf), hasMore: next !== null, nextCursor: next ?? '' } });
    }
    case 'download': {
      const zip = archiveOf(q.get('slug') ?? '');
      if (!zip) return reply(404, { error: 'not found' });
      return reply(200, zip, { 'content-type': 'application/zip' });
    }
    default:
      return false;
  }
}

// Answers a request of the registry, or false when the path is not one.
// reply(status, body, headers) sends the answer.
export function skillRegistry() {
  const skills = catalogue();
  const archives = new Map(
    skills.map((s) => [
      s.slug,
      makeZip([
        { name: 'SKILL.md', data: s.readme },
        { name: 'README.md', data: `# ${s.displayName}\n\n${s.summary}\n` },
      ]),
    ]),
  );
  const find = (slug) => skills.find((x) => x.slug === slug);
  const archiveOf = (slug) => archives.get(slug) ?? null;

  return function handle(method, url, body, reply) {
    const route = registryRoute(method, url.pathname);
    if (route) return answerRegistry(route, { skills, archiveOf }, url, body, reply);
    const m = /^\/skills\/([^/]+)$/.exec(url.pathname);
    if (method === 'GET' && m && find(decodeURIComponent(m[1]))) {
      const s = find(decodeURIComponent(m[1]));
      return reply(200, `<!doctype html><meta charset="utf-8"><title>${s.displayName}</title><pre>${s.readme.replace(/</g, '&lt;')}</pre>`, {
        'content-type': 'text/html; charset=utf-8',
      });
    }
    return false;
  };
}
