// The Korvex package that the local maker services offer: the stand-in tool
// and gateway of tests/fixtures/korvex, packed as an npm package with one
// small real dependency, and the archive of its installed dependencies
// (node_modules), made by running npm on it.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const KORVEX_VERSION = '2026.4.0';
// The stand-in's one dependency, exactly as npm installs it.
export const DEPENDENCY = { name: 'inherits', version: '2.0.4' };

const tar = (...args) => execFileSync('tar', args, { stdio: ['ignore', 'ignore', 'pipe'] });
const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');

function packageJson() {
  return {
    name: 'korvex',
    version: KORVEX_VERSION,
    description: 'Stand-in Korvex tool and gateway of the local maker services',
    type: 'module',
    bin: { korvex: 'korvex.mjs' },
    dependencies: { [DEPENDENCY.name]: DEPENDENCY.version },
  };
}

function describe(file) {
  return { file, size: fs.statSync(file).size, sha256: sha256(file) };
}

// The package archive (package/...), made into `outDir`.
export function korvexPackage({ root, outDir }) {
  const stage = fs.mkdtempSync(path.join(outDir, 'korvex-'));
  try {
    const pkg = path.join(stage, 'package');
    fs.cpSync(path.join(root, 'tests/fixtures/korvex'), pkg, { recursive: true });
    fs.writeFileSync(path.join(pkg, 'package.json'), `${JSON.stringify(packageJson(), null, 2)}\n`);
    // A gateway of this package runs until it is stopped (the test copy
    // ends by itself after a while, so that none outlives its test).
    fs.writeFileSync(path.join(pkg, 'stand-in.json'), `${JSON.stringify({ gatewayTtlMs: 0 })}\n`);
    const file = path.join(outDir, `korvex-${KORVEX_VERSION}.tgz`);
    tar('-czf', file, '--owner=0', '--group=0', '-C', stage, 'package');
    return describe(file);
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

// A copy of the dependency that npm installed for this project (the test
// packages and the page's tools), when one has the pinned version.
function installedCopy(root) {
  for (const dir of ['tests/e2e/node_modules', 'ui/node_modules']) {
    const at = path.join(root, dir, DEPENDENCY.name);
    try {
      if (JSON.parse(fs.readFileSync(path.join(at, 'package.json'), 'utf8')).version === DEPENDENCY.version) return at;
    } catch {
      // not there
    }
  }
  return null;
}

// The dependency archive (node_modules/...), kept in `cacheDir` once made.
// Online it is made by `npm install` against the registry the installed npm
// is configured with; offline from the copy npm installed for this project.
export function korvexDeps({ root, cacheDir, arch, offline = false, log = () => {} }) {
  fs.mkdirSync(cacheDir, { recursive: true });
  const key = createHash('sha256').update(JSON.stringify(packageJson().dependencies)).digest('hex').slice(0, 12);
  const file = path.join(cacheDir, `korvex-deps-${key}-linux-${arch}.tar.gz`);
  if (fs.existsSync(file)) return describe(file);
  const stage = fs.mkdtempSync(path.join(cacheDir, 'deps-'));
  try {
    fs.writeFileSync(path.join(stage, 'package.json'), JSON.stringify(packageJson()));
    let installed = false;
    if (!offline) {
      log(`installing the stand-in's dependencies with npm`);
      try {
        execFileSync('npm', ['install', '--omit=dev', '--no-audit', '--no-fund', '--ignore-scripts', '--no-package-lock'], {
          cwd: stage,
          stdio: ['ignore', 'ignore', 'pipe'],
          timeout: 300_000,
        });
        installed = true;
      } catch (e) {
        log(`npm could not install them (${String(e.stderr ?? e.message).trim().split('\n').pop()}); using the copy npm installed for this project`);
      }
    }
    if (!installed) {
      const copy = installedCopy(root);
      if (copy === null) throw new Error(`no installed copy of ${DEPENDENCY.name}@${DEPENDENCY.version} to pack`);
      fs.rmSync(path.join(stage, 'node_modules'), { recursive: true, force: true });
      fs.cpSync(copy, path.join(stage, 'node_modules', DEPENDENCY.name), { recursive: true });
    }
    const tmp = `${file}.${process.pid}.tmp`;
    tar('-czf', tmp, '--owner=0', '--group=0', '-C', stage, 'node_modules');
    fs.renameSync(tmp, file);
    return describe(file);
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}
