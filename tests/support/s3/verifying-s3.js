// The S3 service of the tests: s3rver, reachable only through a front that
// does what s3rver does not: it checks each request's SigV4 signature and
// payload hash against the configured key, secret and region (403 when they do
// not match) and refuses keys with dot segments, then forwards to s3rver.
//
//   node verifying-s3.js --modules DIR --dir DATA --bucket B --access-key K
//                        --secret S --region R [--record FILE] [--hold-after N]
//                        [--hold-downloads-after N] [--chunked-downloads yes]
//
// For tests that must catch a transfer in flight, --hold-after N stops reading
// each request body once N of its bytes have come (the sender then stalls on a
// full socket), and --hold-downloads-after N stops sending each answer body of
// a GET once N of its bytes have gone (the receiver sees a silent connection),
// until the process gets SIGUSR2; from then on nothing is held.
//
// Both listen on 127.0.0.1, port 0; the front's port is printed as "READY <port>".
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { Transform } = require('stream');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const S3rver = require(path.join(args.modules, 's3rver'));

// SIGUSR1 belongs to Node's debugger, hence SIGUSR2.
const limits = {
  upload: args['hold-after'] !== undefined ? Number(args['hold-after']) : -1,
  download: args['hold-downloads-after'] !== undefined ? Number(args['hold-downloads-after']) : -1,
};
const held = [];
process.on('SIGUSR2', () => {
  limits.upload = -1;
  limits.download = -1;
  for (const release of held.splice(0)) release();
});

// A body as it may pass now: passes through, except that under its hold limit
// it withholds the chunk that crosses the limit (and so everything after it)
// until the release.
function gated(stream, which) {
  let seen = 0;
  return stream.pipe(new Transform({
    transform(chunk, encoding, done) {
      seen += chunk.length;
      if (limits[which] >= 0 && seen > limits[which]) held.push(() => done(null, chunk));
      else done(null, chunk);
    },
  }));
}

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();

function refuse(res, status, code, message) {
  res.writeHead(status, { 'Content-Type': 'application/xml' });
  res.end(`<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`);
}

function canonicalQuery(raw) {
  if (!raw) return '';
  return raw.split('&').filter((p) => p.length).map((p) => (p.includes('=') ? p : p + '='))
    .sort().join('&');
}

// Returns null when the request is correctly signed, else the refusal code.
function checkSignature(req, payloadHash) {
  const auth = req.headers.authorization || '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return 'AccessDenied';
  const [, accessKey, day, region, signedHeaders, signature] = m;
  if (accessKey !== args['access-key']) return 'InvalidAccessKeyId';
  if (region !== args.region) return 'AuthorizationHeaderMalformed';
  const amzDate = req.headers['x-amz-date'] || '';
  if (!amzDate.startsWith(day)) return 'AccessDenied';
  const names = signedHeaders.split(';');
  if (!names.includes('host') || !names.includes('x-amz-content-sha256')) return 'AccessDenied';
  const headerLines = names.map((n) => `${n}:${String(req.headers[n] ?? '').trim().replace(/\s+/g, ' ')}\n`).join('');
  const q = req.url.indexOf('?');
  const rawPath = q < 0 ? req.url : req.url.slice(0, q);
  const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
  const canonical = [req.method, rawPath, canonicalQuery(rawQuery), headerLines, signedHeaders, payloadHash].join('\n');
  const scope = `${day}/${region}/s3/aws4_request`;
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256(canonical)].join('\n');
  let key = hmac('AWS4' + args.secret, day);
  for (const part of [region, 's3', 'aws4_request']) key = hmac(key, part);
  const expected = hmac(key, toSign).toString('hex');
  if (!crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(signature))) return 'SignatureDoesNotMatch';
  return null;
}

function hasDotSegment(url) {
  const p = url.split('?')[0];
  return p.split('/').slice(1).some((seg) => {
    let s;
    try { s = decodeURIComponent(seg); } catch (e) { return true; }
    return s === '.' || s === '..';
  });
}

async function main() {
  const store = new S3rver({
    address: '127.0.0.1', port: 0, silent: true, directory: args.dir,
    configureBuckets: [{ name: args.bucket }],
  });
  const backend = await store.run();
  const backendPort = backend.port;

  const front = http.createServer((req, res) => {
    // Every request as it came (for tests that check headers such as x-amz-acl).
    if (args.record) fs.appendFileSync(args.record, JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + '\n');
    if (hasDotSegment(req.url)) return refuse(res, 400, 'InvalidURI', 'dot segment in key');
    const declared = req.headers['x-amz-content-sha256'];
    if (!declared) return refuse(res, 403, 'AccessDenied', 'missing x-amz-content-sha256');
    const forward = (headers, body) => {
      // Checked here with the real secret; s3rver knows only its own key pair.
      delete headers.authorization;
      const up = http.request({ host: '127.0.0.1', port: backendPort, method: req.method, path: req.url, headers },
        (answer) => {
          // --chunked-downloads yes: answers to GET announce no length (chunked).
          const headers = { ...answer.headers };
          if (req.method === 'GET' && args['chunked-downloads'] === 'yes') delete headers['content-length'];
          res.writeHead(answer.statusCode, headers);
          (req.method === 'GET' ? gated(answer, 'download') : answer).pipe(res);
        });
      up.on('error', () => refuse(res, 502, 'BadGateway', 'store unreachable'));
      // A client that gave up on a held answer is gone; its late bytes go nowhere.
      res.on('error', () => {});
      if (body) up.end(body); else gated(req, 'upload').pipe(up);
    };
    if (declared === 'UNSIGNED-PAYLOAD') {
      // Nothing to hash: the body streams through once the headers are verified.
      const failure = checkSignature(req, declared);
      if (failure) { req.resume(); return refuse(res, 403, failure, 'signature check failed'); }
      return forward({ ...req.headers });
    }
    const chunks = [];
    const incoming = gated(req, 'upload');
    incoming.on('data', (c) => chunks.push(c));
    incoming.on('end', () => {
      const body = Buffer.concat(chunks);
      const failure = checkSignature(req, declared);
      if (failure) return refuse(res, 403, failure, 'signature check failed');
      if (declared !== sha256(body))
        return refuse(res, 403, 'XAmzContentSHA256Mismatch', 'payload hash mismatch');
      const headers = { ...req.headers, 'content-length': String(body.length) };
      delete headers['transfer-encoding'];
      forward(headers, body);
    });
  });
  front.listen(0, '127.0.0.1', () => process.stdout.write(`READY ${front.address().port}\n`));
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
