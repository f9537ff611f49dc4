// The page's service worker, registered where the page is served over
// http(s) (page.js): it keeps every file of the page in a cache named by
// the release's version, so that the page loads and plays with the network
// gone. Online, each file comes from the network, so that a new release's
// page shows at its first load; offline, from the cache. A new release's
// worker fills its own cache as it installs, and deletes every other
// release's once it is the one in charge.
'use strict';

const release = 'wraptail-@PROJECT_VERSION@'; // this release's cache
const files = [@PAGE_FILES@]; // the page's files, relative to this worker's folder; './' is the page

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(release);
    await cache.addAll(files.map((file) => new Request(file, { cache: 'reload' }))); // not the browser's HTTP cache
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith('wraptail-') && name !== release)
        await caches.delete(name);
    await self.clients.claim();
  })());
});

// A file of the page, ?keys= and the like aside, from the network, or from
// the cache where the network fails.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET')
    return;
  event.respondWith(fetch(event.request).catch(async () => {
    const kept = await (await caches.open(release)).match(event.request, { ignoreSearch: true });
    return kept || Response.error();
  }));
});
