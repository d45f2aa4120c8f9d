'use strict';
// Loads the compiled add-on. NODE_VANTEL_BINARY names it explicitly; otherwise the installed
// copy beside this file, then the default build tree of the repository.
const fs = require('fs');
const path = require('path');

function binaryPath() {
  const candidates = [
    process.env.NODE_VANTEL_BINARY,
    path.join(__dirname, 'node_vantel.node'),
    path.join(__dirname, '..', 'build', 'node_vantel', 'node_vantel.node'),
  ].filter(Boolean);
  const found = candidates.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error('node_vantel: add-on binary not found; build it or set NODE_VANTEL_BINARY (looked in: ' +
                    candidates.join(', ') + ')');
  }
  return path.resolve(found);
}

module.exports = require(binaryPath());
