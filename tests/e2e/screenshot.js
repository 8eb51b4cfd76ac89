'use strict';
// The window as the engine drew it: the driver's screenshot of the page, decoded from its PNG
// (8-bit RGB or RGBA, not interlaced, as the driver writes it) to pixels a test can read.

const zlib = require('node:zlib');

/* Decodes a PNG to {width, height, px(x, y) → [r, g, b]}; throws on a form the driver does not write. */
function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8;
  let width = 0;
  let height = 0;
  let bpp = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const kind = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, type, , , interlace] = data.subarray(8, 13);
      if (depth !== 8 || (type !== 2 && type !== 6) || interlace) throw new Error(`PNG of depth ${depth}, type ${type}, interlace ${interlace}`);
      bpp = type === 6 ? 4 : 3;
    } else if (kind === 'IDAT') {
      idat.push(data);
    } else if (kind === 'IEND') {
      break;
    }
    pos += 12 + len;
  }
  const stride = width * bpp;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const row = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[row + i - bpp] : 0;
      const b = y ? out[row - stride + i] : 0;
      const c = i >= bpp && y ? out[row - stride + i - bpp] : 0;
      let v = raw[src + i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[row + i] = v & 255;
    }
  }
  return { width, height, px: (x, y) => Array.from(out.subarray(y * stride + x * bpp, y * stride + x * bpp + 3)) };
}

/* The terminal's window as drawn now. */
async function screenshot(term) {
  return decodePng(Buffer.from(await term.call('GET', '/screenshot'), 'base64'));
}

module.exports = { decodePng, screenshot };
