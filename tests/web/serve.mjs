// A small static server of the web tests' own, on 127.0.0.1 at a free port:
// the files of one folder under /wraptail/, as a web host serves a page
// from a folder of its own. Each answer tells the browser not to keep it
// unasked (no-cache), so that every load asks the server. The test may
// serve another folder in its place, or take the network away: offline,
// each connection is dropped, as the browser sees a host out of reach.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
                '.webmanifest': 'application/manifest+json' };

export async function serve(folder) {
  const served = { root: path.resolve(folder), offline: false };
  const server = createServer(async (request, response) => {
    if (served.offline) {
      request.socket.destroy();
      return;
    }
    const where = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    const name = where.endsWith('/') ? where + 'index.html' : where;
    const file = path.join(served.root, path.normalize(name.replace(/^\/wraptail\//, '/')));
    try {
      if (!name.startsWith('/wraptail/') || !file.startsWith(served.root + path.sep))
        throw new Error('not a file of the page');
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream',
                                'cache-control': 'no-cache' });
      response.end(body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  served.url = `http://127.0.0.1:${server.address().port}/wraptail/`;
  served.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return served;
}
