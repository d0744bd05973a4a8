// The version-information service: the request is AES-128-ECB (PKCS#7)
// cipher text in Base64 under the shared 16-byte key, and so is the answer.
import { createCipheriv, createDecipheriv, createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export function encrypt(plain, key) {
  const c = createCipheriv('aes-128-ecb', Buffer.from(key, 'latin1'), null);
  return Buffer.concat([c.update(Buffer.from(plain, 'utf8')), c.final()]).toString('base64');
}

export function decrypt(b64, key) {
  const d = createDecipheriv('aes-128-ecb', Buffer.from(key, 'latin1'), null);
  return Buffer.concat([d.update(Buffer.from(b64.trim(), 'base64')), d.final()]).toString('utf8');
}

// The release that a release folder offers: release.json
//   {"version": "1.4.0", "notes": "...", "date": "2026-12-01", "file": "<installer in the folder>"}
// Answers null when there is no folder.
export function readRelease(dir) {
  if (!dir) return null;
  const doc = JSON.parse(fs.readFileSync(path.join(dir, 'release.json'), 'utf8'));
  if (typeof doc.file !== 'string' || doc.file.includes('/') || doc.file.startsWith('.'))
    throw new Error('release.json: "file" must name a file in the release folder');
  const file = path.join(dir, doc.file);
  const bytes = fs.readFileSync(file);
  return {
    version: String(doc.version ?? ''),
    notes: String(doc.notes ?? ''),
    date: String(doc.date ?? ''),
    name: doc.file,
    file,
    size: bytes.length,
    md5: createHash('md5').update(bytes).digest('hex'),
  };
}

// The plaintext answer to a request: an offer of the release, or "no update".
export function answer(release, origin) {
  if (!release) return { status: 0, data: null };
  return {
    status: 1,
    data: {
      Version_number: release.version,
      Version_description: release.notes,
      Pubdate: release.date,
      Download_url: `${origin}/releases/${encodeURIComponent(release.name)}`,
      File_size_int: release.size,
      available: 1,
      md5: release.md5,
    },
  };
}
