'use strict';
// Loads the app's modules into a fresh script context, the way the page's script tags do, so
// each test gets its own KM and its own Object.prototype to watch.
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const JS = path.join(__dirname, '..', 'js');

function load(files, globals) {
  const context = vm.createContext(Object.assign({}, globals || {}));
  for (const file of files)
    vm.runInContext(fs.readFileSync(path.join(JS, file), 'utf8'), context, { filename: file });
  return context;
}

// A value made in another context, as plain data of this one.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// A Storage-like object over a Map; `failWrites` makes setItem throw as a full store does.
class MemoryStorage {
  constructor() { this.map = new Map(); this.failWrites = false; }
  getItem(key) { return this.map.has(key) ? this.map.get(key) : null; }
  setItem(key, value) {
    if (this.failWrites)
      throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
  removeItem(key) { this.map.delete(key); }
}

module.exports = { load, plain, MemoryStorage };
