#!/usr/bin/env node
'use strict';
// Draws the terminal's window icons (a weighing scale on a rounded tile) as PNGs into icons/.
// Run once when the artwork changes; the PNGs are committed.
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, pixel) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) row.set(pixel((x + 0.5) / size, (y + 0.5) / size), 1 + x * 4);
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4); ihdr[8] = 8; ihdr[9] = 6;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}
function art(u, v) {
  const r = 0.18, inset = (a) => Math.max(0, Math.abs(a - 0.5) - (0.5 - r));
  if (Math.hypot(inset(u), inset(v)) > r) return [0, 0, 0, 0];
  const white = [255, 255, 255, 255];
  if (v > 0.74 && v < 0.80 && u > 0.25 && u < 0.75) return white;          // base
  if (u > 0.47 && u < 0.53 && v > 0.30 && v < 0.76) return white;          // column
  if (v > 0.28 && v < 0.33 && u > 0.20 && u < 0.80) return white;          // beam
  const pan = (cx) => v > 0.50 && v < 0.56 && Math.abs(u - cx) < 0.13;      // pans
  if (pan(0.27) || pan(0.73)) return white;
  return [22, 101, 82, 255];
}
const out = path.resolve(__dirname, '../icons');
fs.mkdirSync(out, { recursive: true });
// 48 × 48 is the size that the hicolor icon theme requires of every application icon.
for (const [name, size] of [['32x32.png', 32], ['48x48.png', 48], ['128x128.png', 128], ['128x128@2x.png', 256]])
  fs.writeFileSync(path.join(out, name), png(size, art));
