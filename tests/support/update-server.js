'use strict';
// A loopback HTTPS update server for tests: node update-server.js <cert.pem> <key.pem> <folder>
// Listens on 127.0.0.1 on a free port, prints "PORT <n>", then "MUTE <m>" for a port that takes
// connections and never answers them (not even the TLS handshake), and ends when its standard
// input closes.
//   /files/<name>     the file <folder>/<name>
//   /status/<code>    that status with an empty body
//   /redirect/<path>  302 to /<path> on this server
//   /cut/<name>       announces the file's length, sends half of it and drops the connection
//   /stall/<name>     sends the headers (announcing the file's length), then nothing more
//   /half/<name>      announces the file's length, sends half of it, then nothing more
//   /drip/<name>      announces the file's length, then sends it one byte every 200 ms
//   /endless          a chunked body that never ends
//   /headers          the request's headers as JSON
// Every request is appended to <folder>/requests.log as "<method> <path>".

const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');

const [cert, key, folder] = process.argv.slice(2);
const held = new Set();

function fileOf(name) {
  const p = path.join(folder, path.basename(decodeURIComponent(name)));
  return fs.existsSync(p) ? fs.readFileSync(p) : null;
}

const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  fs.appendFileSync(path.join(folder, 'requests.log'), `${req.method} ${req.url}\n`);
  const [, kind, ...rest] = req.url.split('/');
  const arg = rest.join('/');
  if (kind === 'files') {
    const body = fileOf(arg);
    if (!body) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Length': body.length }).end(body);
  } else if (kind === 'status') {
    res.writeHead(Number(arg)).end();
  } else if (kind === 'redirect') {
    res.writeHead(302, { Location: '/' + arg }).end();
  } else if (kind === 'cut') {
    const body = fileOf(arg) || Buffer.alloc(0);
    res.writeHead(200, { 'Content-Length': body.length });
    res.write(body.subarray(0, Math.floor(body.length / 2)), () => req.socket.destroy());
  } else if (kind === 'stall' || kind === 'half') {
    const body = fileOf(arg) || Buffer.alloc(64);
    held.add(req.socket);
    req.socket.on('close', () => held.delete(req.socket));
    res.writeHead(200, { 'Content-Length': body.length });
    if (kind === 'half') res.write(body.subarray(0, Math.floor(body.length / 2)));
    else res.flushHeaders();
  } else if (kind === 'drip') {
    const body = fileOf(arg) || Buffer.alloc(64);
    held.add(req.socket);
    res.writeHead(200, { 'Content-Length': body.length });
    let at = 0;
    const timer = setInterval(() => {
      if (at >= body.length) {
        clearInterval(timer);
        res.end();
      } else {
        res.write(body.subarray(at, at + 1));
        at += 1;
      }
    }, 200);
    req.socket.on('close', () => {
      clearInterval(timer);
      held.delete(req.socket);
    });
  } else if (kind === 'endless') {
    res.writeHead(200);
    const chunk = Buffer.alloc(64 * 1024, 0x41);
    const pump = () => {
      while (res.write(chunk)) {}
      res.once('drain', pump);
    };
    res.on('close', () => res.removeAllListeners('drain'));
    pump();
  } else if (kind === 'headers') {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(req.headers));
  } else {
    res.writeHead(404).end();
  }
});

const mute = net.createServer((socket) => held.add(socket));
server.listen(0, '127.0.0.1', () => {
  mute.listen(0, '127.0.0.1', () => {
    process.stdout.write(`PORT ${server.address().port}\nMUTE ${mute.address().port}\n`);
  });
});
process.stdin.resume();
process.stdin.on('end', () => {
  for (const s of held) s.destroy();
  process.exit(0);
});
