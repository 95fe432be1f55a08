// Builds and runs the snippets of one target with its real toolchain. Each
// target gets its own folder under the run's temporary folder; every process
// is bounded by a time-out and killed when it overstays.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const RUN_TIMEOUT_MS = 60000;
const BUILD_TIMEOUT_MS = 240000;

/** Runs a program; resolves with its exit code and output (never rejects). */
export function run(command, args, { cwd, env, timeoutMs = RUN_TIMEOUT_MS } = {}) {
  return new Promise((resolve) => {
    let stdout = '';
    let stderr = '';
    let child;
    try {
      child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      resolve({ code: -1, stdout, stderr: String(e) });
      return;
    }
    const timer = setTimeout(() => {
      stderr += `\n[killed after ${timeoutMs} ms]`;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', (e) => { stderr += String(e); });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: code ?? (signal ? -1 : 0), stdout, stderr });
    });
  });
}

/** Runs the jobs with at most `limit` at a time. */
export async function pooled(items, limit, job) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await job(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const label = (i) => `c${String(i).padStart(2, '0')}`;

/**
 * Each toolchain: `tools` it needs on the PATH (or by full path), and
 * `runAll(dir, snippets, env)` that writes the snippets (one text per case),
 * builds them and answers one { code, stdout, stderr } per case, or
 * { buildFailed } when the shared build step fails.
 */
export const toolchains = {
  curl: {
    tools: ['bash', 'curl'],
    async runAll(dir, snippets, env) {
      return pooled(snippets, 8, (text, i) => {
        const file = path.join(dir, `${label(i)}.sh`);
        write(file, `${text}\n`);
        return run('bash', ['--noprofile', '--norc', file], { cwd: dir, env });
      });
    },
  },
  'python-requests': {
    tools: ['/usr/bin/python3'],
    async runAll(dir, snippets, env) {
      return pooled(snippets, 8, (text, i) => {
        const file = path.join(dir, `${label(i)}.py`);
        write(file, `${text}\n`);
        return run('/usr/bin/python3', ['-I', file], { cwd: dir, env });
      });
    },
  },
  'javascript-fetch': {
    tools: [process.execPath],
    async runAll(dir, snippets, env) {
      return pooled(snippets, 8, (text, i) => {
        const file = path.join(dir, `${label(i)}.mjs`);
        write(file, `${text}\n`);
        return run(process.execPath, [file], { cwd: dir, env });
      });
    },
  },
  'typescript-axios': {
    tools: [process.execPath],
    async runAll(dir, snippets, env, { packageDir }) {
      write(path.join(dir, 'package.json'), JSON.stringify({ type: 'module', private: true }));
      write(
        path.join(dir, 'tsconfig.json'),
        JSON.stringify({
          compilerOptions: {
            target: 'es2022',
            module: 'nodenext',
            moduleResolution: 'nodenext',
            lib: ['es2022', 'dom'],
            types: [],
            strict: true,
            skipLibCheck: true,
            outDir: 'out',
          },
          include: ['*.ts'],
        }),
      );
      if (!existsSync(path.join(dir, 'node_modules'))) {
        symlinkSync(path.join(packageDir, 'node_modules'), path.join(dir, 'node_modules'), 'dir');
      }
      snippets.forEach((text, i) => write(path.join(dir, `${label(i)}.ts`), `${text}\n`));
      const tsc = path.join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
      const build = await run(process.execPath, [tsc, '-p', dir], { cwd: dir, env, timeoutMs: BUILD_TIMEOUT_MS });
      if (build.code !== 0) return { buildFailed: build };
      return pooled(snippets, 8, (_, i) => run(process.execPath, [path.join(dir, 'out', `${label(i)}.js`)], { cwd: dir, env }));
    },
  },
  'go-http': {
    tools: ['go'],
    async runAll(dir, snippets, env) {
      write(path.join(dir, 'go.mod'), 'module snippets\n\ngo 1.19\n');
      snippets.forEach((text, i) => write(path.join(dir, label(i), 'main.go'), `${text}\n`));
      const goEnv = {
        ...env,
        GOPATH: path.join(dir, '.gopath'),
        GOCACHE: path.join(dir, '.gocache'),
        GOFLAGS: '-mod=mod',
        GOPROXY: 'off',
        GO111MODULE: 'on',
        GOTOOLCHAIN: 'local',
      };
      mkdirSync(path.join(dir, 'bin'), { recursive: true });
      const build = await run('go', ['build', '-o', path.join(dir, 'bin') + path.sep, './...'], {
        cwd: dir,
        env: goEnv,
        timeoutMs: BUILD_TIMEOUT_MS,
      });
      if (build.code !== 0) return { buildFailed: build };
      return pooled(snippets, 8, (_, i) => run(path.join(dir, 'bin', label(i)), [], { cwd: dir, env }));
    },
  },
  'rust-reqwest': {
    tools: ['/usr/bin/cargo', '/usr/bin/rustc'],
    async runAll(dir, snippets, env) {
      const cargoHome = path.join(dir, '.cargo-home');
      write(
        path.join(cargoHome, 'config.toml'),
        [
          '[source.crates-io]',
          'replace-with = "debian"',
          '',
          '[source.debian]',
          'directory = "/usr/share/cargo/registry"',
          '',
          '[net]',
          'offline = true',
          '',
        ].join('\n'),
      );
      write(
        path.join(dir, 'Cargo.toml'),
        [
          '[package]',
          'name = "snippets"',
          'version = "0.0.0"',
          'edition = "2021"',
          'publish = false',
          '',
          '[dependencies]',
          'reqwest = "0.11"',
          'tokio = { version = "1", features = ["macros", "rt-multi-thread"] }',
          '',
        ].join('\n'),
      );
      snippets.forEach((text, i) => write(path.join(dir, 'src', 'bin', `${label(i)}.rs`), `${text}\n`));
      const cargoEnv = {
        ...env,
        CARGO_HOME: cargoHome,
        CARGO_TARGET_DIR: path.join(dir, 'target'),
        RUSTC: '/usr/bin/rustc',
      };
      const build = await run('/usr/bin/cargo', ['build', '--offline', '--bins', '--quiet'], {
        cwd: dir,
        env: cargoEnv,
        timeoutMs: BUILD_TIMEOUT_MS,
      });
      if (build.code !== 0) return { buildFailed: build };
      return pooled(snippets, 8, (_, i) => run(path.join(dir, 'target', 'debug', label(i)), [], { cwd: dir, env }));
    },
  },
  'java-httpclient': {
    tools: ['java'],
    async runAll(dir, snippets, env) {
      return pooled(snippets, 6, (text, i) => {
        const file = path.join(dir, label(i), 'ApiRequest.java');
        write(file, `${text}\n`);
        return run('java', ['-Xshare:auto', '-XX:TieredStopAtLevel=1', file], { cwd: path.dirname(file), env });
      });
    },
  },
};
