// A small HTTPS file service in the shape the SDK's on-premises back end
// expects, for tests: POST /webservices/api/upload and GET
// /webservices/api/download, each with filekey, key and secrete in the query.
//
//   node onprem-files.js --cert PEM --key PEM --files DIR --record DIR
//                        --access-key K --secret S
//
// Every request is recorded byte for byte (request-<n>.json with method, URL,
// headers and the body in base64) so tests compare them exactly. A filekey
// starting with "fail500" is answered 500 with a body. Prints "READY <port>".
// Test options: "--http2 1" speaks HTTP/2 (HTTP/1.1 still accepted), so that a
// client may run its transfers as streams of one connection; "--hold 1"
// answers no download until the process gets SIGUSR2 (SIGUSR1 belongs to
// Node's debugger); from then on nothing is held.
// Downloads whose filekey starts with one of these are answered wrongly on
// purpose (the file's own bytes, or part of them):
//   "cut"     200 with no length, not chunked, then a TCP close without TLS close_notify;
//   "short"   200 announcing the whole length, half the bytes, then the same close;
//   "range"   206 with the first half and its Content-Range;
//   "stall"   200 announcing the whole length, the first kilobyte, then nothing more;
//   "chunked" 200 in chunks, no length (a whole answer).
'use strict';
const fs = require('fs');
const http2 = require('http2');
const https = require('https');
const path = require('path');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
let count = 0;
let holding = args.hold === '1';
const held = [];
process.on('SIGUSR2', () => {
  holding = false;
  for (const release of held.splice(0)) release();
});

const handler = (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    count += 1;
    fs.writeFileSync(path.join(args.record, `request-${count}.json`), JSON.stringify({
      method: req.method, url: req.url, headers: req.headers, body: body.toString('base64'),
    }));
    const url = new URL(req.url, 'https://localhost');
    const fileKey = url.searchParams.get('filekey') || '';
    const answer = (status, text) => { res.writeHead(status, { 'Content-Type': 'text/plain' }); res.end(text); };
    if (url.searchParams.get('key') !== args['access-key'] || url.searchParams.get('secrete') !== args.secret)
      return answer(403, 'bad credentials');
    if (fileKey.startsWith('fail500')) return answer(500, 'internal trouble');
    if (fileKey.includes('/') || fileKey === '.' || fileKey === '..' || fileKey === '') return answer(400, 'bad key');
    const file = path.join(args.files, fileKey);
    if (req.method === 'POST' && url.pathname === '/webservices/api/upload') {
      fs.writeFileSync(file, body);
      return answer(200, 'stored');
    }
    if (req.method === 'GET' && url.pathname === '/webservices/api/download') {
      if (!fs.existsSync(file)) return answer(404, 'no such file');
      const data = fs.readFileSync(file);
      const send = () => {
        const half = data.subarray(0, Math.floor(data.length / 2));
        const cutShort = (head, body) => {
          // Straight onto the TLS socket, then the TCP connection is destroyed:
          // no close_notify goes out.
          req.socket.write(head + 'Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n');
          req.socket.write(body, () => req.socket.destroy());
        };
        if (fileKey.startsWith('cut')) return cutShort('HTTP/1.1 200 OK\r\n', data);
        if (fileKey.startsWith('short'))
          return cutShort(`HTTP/1.1 200 OK\r\nContent-Length: ${data.length}\r\n`, half);
        if (fileKey.startsWith('range')) {
          res.writeHead(206, { 'Content-Type': 'application/octet-stream', 'Content-Length': half.length,
                               'Content-Range': `bytes 0-${half.length - 1}/${data.length}` });
          return res.end(half);
        }
        if (fileKey.startsWith('stall')) {
          res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
          return res.write(data.subarray(0, 1024));
        }
        if (fileKey.startsWith('chunked')) {
          res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
          res.write(half);
          return res.end(data.subarray(half.length));
        }
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
        res.end(data);
      };
      if (holding) return held.push(send);
      return send();
    }
    answer(404, 'unknown path');
  });
};
const tls = { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) };
const server = args.http2 === '1' ? http2.createSecureServer({ ...tls, allowHTTP1: true }, handler)
                                  : https.createServer(tls, handler);
server.listen(0, '127.0.0.1', () => process.stdout.write(`READY ${server.address().port}\n`));
