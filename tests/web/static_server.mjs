// A static file server for the export tests, as a web host or CDN is: GET
// and HEAD of the files under one folder, a single byte range answered with
// 206 (what the pmtiles reader asks for), nothing outside the folder.
//   node static_server.mjs FOLDER
// Listens on 127.0.0.1 at a free port, prints its URL on the first line of
// standard output, and one line per request ("GET /path 200") on standard
// error. Runs until it is killed.
import { createServer } from 'node:http';
import { createReadStream, promises as fs } from 'node:fs';
import { extname, resolve, sep } from 'node:path';

const root = resolve(process.argv[2] || '.');
const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.jpg': 'image/jpeg', '.dzi': 'application/xml',
  '.pmtiles': 'application/octet-stream',
};

const server = createServer(async (request, response) => {
  const answer = (status, headers = {}) => {
    console.error(`${request.method} ${request.url} ${status}`);
    response.writeHead(status, headers);
  };
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    answer(405);
    return response.end();
  }
  let path;
  try {
    path = resolve(root, '.' + decodeURIComponent(new URL(request.url, 'http://host').pathname));
  } catch {
    answer(400);
    return response.end();
  }
  if (path !== root && !path.startsWith(root + sep)) {
    answer(404);
    return response.end();
  }
  let stat;
  try {
    stat = await fs.stat(path);
    if (stat.isDirectory()) {
      path = resolve(path, 'index.html');
      stat = await fs.stat(path);
    }
  } catch {
    answer(404);
    return response.end();
  }
  const headers = {
    'Content-Type': types[extname(path)] || 'application/octet-stream',
    'Accept-Ranges': 'bytes',
    'ETag': `"${stat.size}-${Math.floor(stat.mtimeMs)}"`,
  };
  let start = 0, end = stat.size - 1, status = 200;
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
  if (range && (range[1] || range[2])) {
    if (range[1]) {
      start = +range[1];
      if (range[2]) end = Math.min(+range[2], stat.size - 1);
    } else {
      start = Math.max(0, stat.size - +range[2]);
    }
    if (start > end) {
      answer(416, { 'Content-Range': `bytes */${stat.size}` });
      return response.end();
    }
    status = 206;
    headers['Content-Range'] = `bytes ${start}-${end}/${stat.size}`;
  }
  headers['Content-Length'] = end - start + 1;
  answer(status, headers);
  if (request.method === 'HEAD' || stat.size === 0) return response.end();
  createReadStream(path, { start, end }).pipe(response);
});
server.listen(0, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
