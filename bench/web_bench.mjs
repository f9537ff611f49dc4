// The web page's pace in each browser engine: the game's frame against the
// same engine's chain of 10 ms timers (the page's floor) over 600 frames,
// the time from the start of loading to the first frame, and key to screen,
// from a key's event to the first render of the terminal that shows the
// head turned by it, median and 99th percentile. Goals: 1.05 of the floor
// at most, a first frame within 0.5 s, key to screen within two frames and
// a display refresh (37 ms). Key to screen again on a loaded page, whose
// thread is kept busy 8 ms in every 16 (a page doing work of its own, or a
// slow machine). A benchmark, not a test: it prints figures and fails only
// when the page cannot be played.
// Usage: node web_bench.mjs path/to/build-web [RUNS [ENGINE...]]
//   each ENGINE (chromium, firefox, webkit; all three by default) RUNS times
//   (1 by default). WebKit needs an X display.
import path from 'node:path';
import { desktop, head, launch, patienceMs, rowsOf, sleep, waitForRows } from '../tests/web/engines.mjs';

const folder = path.resolve(process.argv[2], 'page');
const runs = Number(process.argv[3] || 1);
const engines = process.argv.length > 4 ? process.argv.slice(4) : ['chromium', 'firefox', 'webkit'];
const frames = 600;
const keys = 200;

const fail = (why) => {
  console.log(`web_bench: ${why}`);
  process.exit(1);
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

// Run on a page: the mean of frames 10 ms timeouts, one after another, on
// the page's thread and in a worker of its own.
async function timerChains(frames) {
  const chain = async (frames) => {
    const t0 = performance.now();
    for (let i = 0; i < frames; i++)
      await new Promise((resolve) => setTimeout(resolve, 10));
    return (performance.now() - t0) / frames;
  };
  const page = await chain(frames);
  const worker = new Worker(URL.createObjectURL(new Blob(
    [`onmessage = async (event) => postMessage(await (${chain})(event.data));`], { type: 'text/javascript' })));
  const inWorker = await new Promise((resolve) => {
    worker.onmessage = (event) => resolve(event.data);
    worker.postMessage(frames);
  });
  worker.terminate();
  return { page, worker: inWorker };
}

// The mean frame, from the times at which the terminal is given each
// frame's opening mark, over the given number of frames of a game heading
// right for good; when the page marked its first frame; and the worker's
// chain of timers beside that game, which the page's drawing may slow.
async function framePace(browser) {
  const tab = await browser.open('?keys=d', desktop);
  await tab.evaluate(() => {
    window.frameTimes = [];
    const write = term.write.bind(term);
    term.write = (bytes, ...rest) => {
      if (bytes[0] === 0x1b && String.fromCharCode(...bytes.slice(0, 8)) === '\x1b[?2026h')
        frameTimes.push(performance.now());
      write(bytes, ...rest);
    };
  });
  const period = await tab.evaluate(async (frames, patience) => {
    const end = performance.now() + patience;
    while (frameTimes.length <= frames && performance.now() < end)
      await new Promise((resolve) => setTimeout(resolve, 50));
    return frameTimes.length > frames ? (frameTimes[frames] - frameTimes[0]) / frames : null;
  }, frames, patienceMs);
  if (period === null)
    fail(`fewer than ${frames} frames in two minutes`);
  const first = await tab.evaluate(() => performance.getEntriesByName('wraptail first frame')[0]?.startTime);
  const beside = (await tab.evaluate(timerChains, frames)).worker;
  await tab.close();
  return { period, first, beside };
}

// The engine's floor: its chains of timers on a blank page.
async function floorPace(browser) {
  const tab = await browser.blank();
  const floor = await tab.evaluate(timerChains, frames);
  await tab.close();
  return floor;
}

// Key to screen, for keys turning the head down and right by turns: the
// page times each key's event, and each render of the terminal that shows
// the head moved the way the last key steers it since the render before.
async function keyToScreen(browser, loaded) {
  const tab = await browser.open('', desktop);
  if ((await waitForRows(tab, (rows) => head(rows) !== null)) === null)
    fail('no frame');
  if (loaded)
    await tab.evaluate(() => setInterval(() => {
      const end = performance.now() + 8;
      while (performance.now() < end) {
      }
    }, 16));
  await tab.evaluate(() => {
    window.latencies = [];
    let pending = null;
    let last = null;
    addEventListener('keydown', (event) => { pending = { key: event.key, at: performance.now() }; }, true);
    const headAt = () => {
      const buffer = term.buffer.active;
      for (let r = 1; r <= 17; r++) {
        const c = buffer.getLine(buffer.viewportY + r).translateToString(true).indexOf('O');
        if (c > 0)
          return { c, r };
      }
      return null;
    };
    term.onRender(() => {
      const now = headAt();
      if (pending && now && last && (pending.key === 's' ? now.r !== last.r : now.c !== last.c)) {
        latencies.push(performance.now() - pending.at);
        pending = null;
      }
      last = now;
    });
  });
  for (let i = 0; i < keys; i++) {
    const before = await tab.evaluate(() => latencies.length);
    await tab.press(i % 2 === 0 ? 's' : 'd');
    const end = Date.now() + patienceMs;
    while ((await tab.evaluate(() => latencies.length)) === before) {
      if (Date.now() > end || (await rowsOf(tab))[20] !== '')
        fail(`key ${i + 1} was never seen to turn the head`);
      await sleep(5);
    }
    await sleep(25 + Math.random() * 30); // a few frames' walk before the next turn
  }
  const latencies = await tab.evaluate(() => latencies);
  await tab.close();
  return latencies;
}

for (const engine of engines) {
  const browser = await launch(engine, folder, fail);
  for (let run = 1; run <= runs; run++) {
    const pace = await framePace(browser);
    const floor = await floorPace(browser);
    const latencies = await keyToScreen(browser, false);
    const loaded = await keyToScreen(browser, true);
    console.log(`web_bench: ${engine} run ${run}: frame ${pace.period.toFixed(2)} ms, ` +
                `floor ${floor.worker.toFixed(2)} ms in a worker, ${floor.page.toFixed(2)} ms on a page, ` +
                `game / floor ${(pace.period / floor.worker).toFixed(3)} (goal 1.05), ` +
                `a worker's timers beside the game ${pace.beside.toFixed(2)} ms; ` +
                `first frame ${pace.first === undefined ? '?' : pace.first.toFixed(0)} ms (goal 500); ` +
                `key to screen median ${percentile(latencies, 50).toFixed(1)} ms, ` +
                `p99 ${percentile(latencies, 99).toFixed(1)} ms (goal 37); on a loaded page ` +
                `median ${percentile(loaded, 50).toFixed(1)} ms, p99 ${percentile(loaded, 99).toFixed(1)} ms`);
  }
  await browser.close();
}
