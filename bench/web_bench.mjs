// The web page's pace in each browser engine: the game's frame against the
// same engine's chain of 10 ms timers (the page's floor) over 600 frames,
// the time from the start of loading to the first frame, and key to screen,
// from a key's event to the first render of the terminal that shows the
// head turned by it, median and 99th percentile. Goals: 1.05 of the floor
// at most, a first frame within 0.5 s, key to screen within two frames and
// a display refresh (37 ms). Key to screen again on a loaded page, whose
// thread is kept busy 8 ms in every 16 (a page doing work of its own, or a
// slow machine). Where the engine emulates a touch screen (Chromium), touch
// to screen: a swipe's crossing of its threshold, and a touch button's
// press, to the first render that shows the turn. A benchmark, not a test: it prints figures and fails only
// when the page cannot be played.
// Usage: node web_bench.mjs path/to/build-web [RUNS [ENGINE...]]
//   each ENGINE (chromium, firefox, webkit; all three by default) RUNS times
//   (1 by default). WebKit needs an X display.
import path from 'node:path';
import { definedInPage, desktop, head, launch, patienceMs, rowsOf, sleep, waitForRows, watchFrames } from '../tests/web/engines.mjs';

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
// frame's write, over the given number of frames of a game heading right
// for good; when the page marked its first frame; and the worker's chain of
// timers beside that game, which the page's drawing may slow.
async function framePace(browser) {
  const tab = await browser.open('?keys=d');
  await tab.evaluate(watchFrames);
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

// Input to screen, for turns of the head down and right by turns, each
// made as how says: a key (key), a swipe on the board (swipe), or a touch
// button's press (button), these two on a phone's screen. The page times
// each turn's event (the key's, the touch's move past the page's swipeMin,
// the button's pointerdown), and each render of the terminal that shows the
// head moved the way the last turn steers it since the render before.
const phone = { width: 360, height: 640, touch: true };
async function toScreen(browser, how, loaded) {
  const tab = await browser.open('', { screen: how === 'key' ? desktop : phone });
  if ((await waitForRows(tab, (rows) => head(rows) !== null)) === null)
    fail('no frame');
  if (loaded)
    await tab.evaluate(() => setInterval(() => {
      const end = performance.now() + 8;
      while (performance.now() < end) {
      }
    }, 16));
  await definedInPage(tab, head);
  await tab.evaluate((how) => {
    window.latencies = [];
    let pending = null;
    let last = null;
    const turned = (turn) => { pending = { turn, at: performance.now() }; };
    if (how === 'key')
      addEventListener('keydown', (event) => turned(event.key), true);
    if (how === 'button')
      addEventListener('pointerdown', (event) => turned(event.target.dataset.key), true);
    if (how === 'swipe') {
      let from = null;
      addEventListener('touchstart', (event) => { from = event.changedTouches[0]; }, true);
      addEventListener('touchmove', (event) => {
        if (from === null)
          return; // this swipe has steered
        const t = event.changedTouches[0], dx = t.clientX - from.clientX, dy = t.clientY - from.clientY;
        if (Math.max(Math.abs(dx), Math.abs(dy)) >= swipeMin) {
          turned(Math.abs(dx) > Math.abs(dy) ? 'd' : 's');
          from = null;
        }
      }, true);
    }
    const rows = () => Array.from({ length: term.rows }, (_, r) =>
      term.buffer.active.getLine(term.buffer.active.viewportY + r).translateToString(true));
    term.onRender(() => {
      const now = head(rows());
      if (pending && now && last && (pending.turn === 's' ? now.r !== last.r : now.c !== last.c)) {
        latencies.push(performance.now() - pending.at);
        pending = null;
      }
      last = now;
    });
  }, how);
  for (let i = 0; i < keys; i++) {
    const before = await tab.evaluate(() => latencies.length);
    const turn = i % 2 === 0 ? 's' : 'd';
    if (how === 'key')
      await tab.press(turn);
    else if (how === 'swipe')
      await (turn === 's' ? tab.swipe(0, 80) : tab.swipe(80, 0));
    else
      await tab.tap(`#keys button[data-key="${turn}"]`);
    const end = Date.now() + patienceMs;
    while ((await tab.evaluate(() => latencies.length)) === before) {
      if (Date.now() > end || (await rowsOf(tab))[20] !== '')
        fail(`${how} ${i + 1} was never seen to turn the head`);
      await sleep(5);
    }
    await sleep(25 + Math.random() * 30); // a few frames' walk before the next turn
  }
  const latencies = await tab.evaluate(() => latencies);
  await tab.close();
  return latencies;
}
const figures = (latencies) => `median ${percentile(latencies, 50).toFixed(1)} ms, p99 ${percentile(latencies, 99).toFixed(1)} ms`;

for (const engine of engines) {
  const browser = await launch(engine, folder, fail);
  for (let run = 1; run <= runs; run++) {
    const pace = await framePace(browser);
    const floor = await floorPace(browser);
    const latencies = await toScreen(browser, 'key', false);
    const loaded = await toScreen(browser, 'key', true);
    const touch = browser.touch
      ? `; touch to screen: a swipe ${figures(await toScreen(browser, 'swipe', false))}, ` +
        `a button ${figures(await toScreen(browser, 'button', false))}`
      : '';
    console.log(`web_bench: ${engine} run ${run}: frame ${pace.period.toFixed(2)} ms, ` +
                `floor ${floor.worker.toFixed(2)} ms in a worker, ${floor.page.toFixed(2)} ms on a page, ` +
                `game / floor ${(pace.period / floor.worker).toFixed(3)} (goal 1.05), ` +
                `a worker's timers beside the game ${pace.beside.toFixed(2)} ms; ` +
                `first frame ${pace.first === undefined ? '?' : pace.first.toFixed(0)} ms (goal 500); ` +
                `key to screen ${figures(latencies)} (goal p99 37 ms); on a loaded page ${figures(loaded)}` +
                touch);
  }
  await browser.close();
}
