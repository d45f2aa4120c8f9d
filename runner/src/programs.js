'use strict';
// The programs folder: C sources and scripts, one file each, named by the user. A name never
// reaches a shell or the compiler's option parser, and it cannot leave the folder: only
// letters, digits, "_", "-" and inner dots, a kind suffix, at most 100 bytes.
const fs = require('node:fs');
const path = require('node:path');

const MAX_NAME_BYTES = 100;
const MAX_SOURCE_BYTES = 1024 * 1024;
const KINDS = { '.c': 'c', '.js': 'js' };
const NAME = /^[A-Za-z0-9_][A-Za-z0-9_.-]*\.(c|js)$/;

class ProgramError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

// Throws a ProgramError saying what is wrong with `name`, or returns its kind.
function checkName(name) {
  if (typeof name !== 'string' || name === '') throw new ProgramError('a program needs a name');
  if (Buffer.byteLength(name) > MAX_NAME_BYTES) throw new ProgramError(`a program name has at most ${MAX_NAME_BYTES} bytes`);
  if (name.includes('\0')) throw new ProgramError('a program name cannot hold a NUL byte');
  if (name.includes('/')) throw new ProgramError('a program name cannot hold "/"');
  if (name.startsWith('.')) throw new ProgramError('a program name cannot start with "."');
  if (!NAME.test(name) || name.includes('..')) {
    throw new ProgramError('a program name is letters, digits, "_", "-" and "." ending in .c or .js');
  }
  return KINDS[path.extname(name)];
}

class Programs {
  constructor(dir) {
    this.dir = dir;
    fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  }

  pathOf(name) {
    checkName(name);
    return path.join(this.dir, name);
  }

  list() {
    const names = fs.readdirSync(this.dir).filter((name) => {
      try {
        checkName(name);
        return fs.statSync(path.join(this.dir, name)).isFile();
      } catch (e) {
        return false;
      }
    });
    return names.sort().map((name) => {
      const stat = fs.statSync(path.join(this.dir, name));
      return { name, kind: checkName(name), size: stat.size, modified: stat.mtimeMs };
    });
  }

  read(name) {
    const file = this.pathOf(name);
    try {
      return fs.readFileSync(file, 'utf8');
    } catch (e) {
      if (e.code === 'ENOENT') throw new ProgramError(`no program ${name}`, 404);
      throw e;
    }
  }

  // Written whole to a temporary file first, so a run never sees half a source.
  write(name, source) {
    const file = this.pathOf(name);
    if (typeof source !== 'string') throw new ProgramError('a program source is text');
    if (Buffer.byteLength(source) > MAX_SOURCE_BYTES) throw new ProgramError('a program source has at most 1 MiB', 413);
    const temporary = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(temporary, source, { mode: 0o644 });
    fs.renameSync(temporary, file);
  }
}

module.exports = { Programs, ProgramError, checkName, MAX_SOURCE_BYTES };
