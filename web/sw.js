// The page's service worker, registered where the page is served over
// http(s) (page.js): it keeps every file of the page, so that the page loads
// and plays with the network gone. Its cache is named by this copy's scope
// and by a digest of the files' contents (web/service_worker.cmake writes
// both lists below): a deploy whose files differ gives a worker that differs
// by its digest, which the browser installs at the next load, and which
// then deletes the caches of its own scope but its own; a copy of the page
// at another address of the origin has another scope, and keeps its own.
//
// Online, each file comes from the network, revalidated past the browser's
// HTTP cache, so that a deploy shows at its first load; offline, or where
// the host answers with an error or not within networkPatienceMs, from the
// cache.
'use strict';

// The page's files as the build copies them, relative to this worker's
// folder, and './', the folder's own address, which the manifest's
// start_url opens.
const files = ['./', @PAGE_FILES@];
const digest = '@PAGE_DIGEST@'; // of the files' names and contents
const ours = `wraptail ${self.registration.scope} `; // the start of every cache name of this copy
const cacheName = ours + digest;
const networkPatienceMs = 3000;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    await cache.addAll(files.map((file) => new Request(file, { cache: 'reload' }))); // not the browser's HTTP cache
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith(ours) && name !== cacheName)
        await caches.delete(name);
    await self.clients.claim();
  })());
});

// The network's answer to request if it is a good one and comes in time;
// else the cache's, ?keys= and the like aside, the network's request then
// given up; else whatever the network gives, however late.
async function fromNetworkOrCache(request) {
  const giveUp = new AbortController();
  const network = fetch(new Request(request.url, { cache: 'no-cache', signal: giveUp.signal }));
  const late = new Promise((resolve) => setTimeout(resolve, networkPatienceMs, null));
  const answer = await Promise.race([network.catch(() => null), late]);
  if (answer !== null && answer.ok)
    return answer;
  const kept = await (await caches.open(cacheName)).match(request, { ignoreSearch: true });
  if (kept)
    giveUp.abort();
  return kept || answer || network.catch(() => Response.error());
}

self.addEventListener('fetch', (event) => {
  if (event.request.method === 'GET' && event.request.url.startsWith(self.registration.scope))
    event.respondWith(fromNetworkOrCache(event.request));
});
