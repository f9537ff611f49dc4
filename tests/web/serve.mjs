// A small static server of the web tests' own, on 127.0.0.1 at a free port:
// the files of a folder under /wraptail/, as a web host serves a page from a
// folder of its own, and of the folders the test adds under other paths
// (served.roots, a path's folder by the path). Each answer says how long
// the browser may keep it unasked (served.keep, a Cache-Control value): by
// default not at all (no-cache), so that every load asks the server.
// The test may serve another folder in a path's place, or make the host
// fail (served.host): 'offline' drops each connection, as the browser sees
// a host out of reach; 'failing' answers every request with 503; 'silent'
// takes each request and never answers, until dropHung().
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
                '.webmanifest': 'application/manifest+json' };

export async function serve(folder) {
  const served = { roots: { '/wraptail/': path.resolve(folder) }, host: 'online', keep: 'no-cache' };
  const hung = new Set(); // the connections of requests never answered
  const server = createServer(async (request, response) => {
    if (served.host === 'offline') {
      request.socket.destroy();
      return;
    }
    if (served.host === 'silent') {
      hung.add(request.socket); // until the server closes
      return;
    }
    if (served.host === 'failing') {
      response.writeHead(503, { 'content-type': 'text/plain' });
      response.end('the host is down');
      return;
    }
    const where = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    const name = where.endsWith('/') ? where + 'index.html' : where;
    const mount = Object.keys(served.roots).find((prefix) => name.startsWith(prefix));
    try {
      if (mount === undefined)
        throw new Error('not a file of a page');
      const root = path.resolve(served.roots[mount]);
      const file = path.join(root, path.normalize('/' + name.slice(mount.length)));
      if (!file.startsWith(root + path.sep))
        throw new Error('not a file of the page');
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream',
                                'cache-control': served.keep });
      response.end(body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  served.origin = `http://127.0.0.1:${server.address().port}`;
  served.url = `${served.origin}/wraptail/`;
  // Ends the connections of requests never answered, as a host that gives up.
  served.dropHung = () => {
    hung.forEach((socket) => socket.destroy());
    hung.clear();
  };
  served.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return served;
}
