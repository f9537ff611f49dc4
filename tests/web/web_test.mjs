// The web page played in headless Chromium, driven by puppeteer-core: key
// scripts through ?keys=, whose last frames must be the rules' last frames
// (the rules' model, script_tool.js, runs under Node.js with the same C
// library's rand as the page); keys typed as real key events; the touch
// buttons; the whole board in view at a phone's size and a desktop's; every
// request one for a file of the page's folder. Keeps a screenshot of a game
// in play, and prints the frame period against the browser's own 10 ms
// timers, and the time from loading to the first frame.
// Usage: node web_test.mjs path/to/build-web [PAGE-FOLDER]
//   the page of the build, or the one in PAGE-FOLDER (a release's, unpacked)
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../web/package.json'));
const puppeteer = require('puppeteer-core');

const build = path.resolve(process.argv[2]);
const folder = path.resolve(process.argv[3] || path.join(build, 'page'));
const page = pathToFileURL(path.join(folder, 'index.html')).href;
const model = path.join(build, 'tests/script_tool.js');
const kept = path.join(build, 'web-test');
mkdirSync(kept, { recursive: true });

let passed = 0;
let failed = 0;
let testCase = '';
const ok = () => passed++;
const bad = (why) => {
  failed++;
  console.log(`FAIL [${testCase}]: ${why}`);
};
const expect = (holds, why) => (holds ? ok() : bad(why));

// Every wait is for what the test must see, up to two minutes.
const patienceMs = 120000;

// What the rules' model prints for its arguments. It writes to a file: Node.js
// can end with a pipe's last writes still pending, and lose them.
function modelSays(...words) {
  const file = path.join(kept, 'model.out');
  const out = openSync(file, 'w');
  execFileSync('node', [model, ...words], { stdio: ['ignore', out, 'inherit'] });
  closeSync(out);
  return readFileSync(file, 'latin1');
}

// The rules' frames for keys, split on the clear sequence; the last one's
// lines.
function rulesLastFrame(keys) {
  const out = modelSays('frames', keys);
  const frames = out.split('\x1b[H\x1b[2J').filter((f) => f.length > 0);
  return frames[frames.length - 1].replace(/\n$/, '').split('\n');
}
const steer = (n) => modelSays('steer', String(n));

// Chromium from the PATH, or where CHROMIUM names it.
function chromium() {
  if (process.env.CHROMIUM)
    return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        execFileSync('test', ['-x', path.join(dir, name)]);
        return path.join(dir, name);
      } catch {}
    }
  throw new Error('no chromium on the PATH: set CHROMIUM');
}

const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--allow-file-access-from-files'];
if (process.getuid?.() === 0)
  args.push('--no-sandbox'); // Chromium will not start as root without it
const browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args });

// A new tab on the page's URL with query, every request for anything but a
// file of the page's folder refused and counted as a failure.
async function open(query = '', viewport = { width: 1280, height: 800 }) {
  const tab = await browser.newPage();
  await tab.setViewport(viewport);
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    const url = request.url();
    // The WebAssembly is inside wraptail.js, which reads it from a data: URL.
    if (url.startsWith(pathToFileURL(folder).href + '/') || url.startsWith('data:')) {
      request.continue();
    } else {
      bad(`a request outside the page's folder: ${url.slice(0, 100)}`);
      request.abort();
    }
  });
  tab.on('pageerror', (error) => bad(`the page failed: ${error.message}`));
  await tab.goto(page + query);
  return tab;
}

// The terminal's rows as text, without their trailing blanks.
const rowsOf = (tab) =>
  tab.evaluate(() => {
    const buffer = term.buffer.active;
    const rows = [];
    for (let i = 0; i < term.rows; i++)
      rows.push(buffer.getLine(buffer.viewportY + i).translateToString(true));
    return rows;
  });
async function waitForRows(tab, holds) {
  const end = Date.now() + patienceMs;
  while (Date.now() < end) {
    const rows = await rowsOf(tab);
    if (holds(rows))
      return rows;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return null;
}
const prompt = 'Press any key to play again.';
const ended = (rows) => rows[20] === prompt;
const start = '#          O         #';
const startFrame = (rows) => rows[19] === 'Score:0' && rows[9] === start && rows[20] === '';
// The head's cell on the board, from the rows, or null.
function head(rows) {
  for (let r = 1; r <= 17; r++) {
    const c = rows[r].indexOf('O');
    if (c > 0)
      return { c: c - 1, r: r - 1 };
  }
  return null;
}
// True once two reads in a row show the head gone a few cells the way dc or
// dr (-1 or 1) says and no other way, from the cell from at first; the
// edges wrap, and the reads come a few frames apart, however late.
const steps = (to, from, size) => (to - from + size) % size;
const movedBy = (from, dc, dr) => {
  let last = from;
  return (rows) => {
    const now = head(rows);
    if (now === null)
      return false;
    const across = steps(now.c, last.c, 20);
    const down = steps(now.r, last.r, 17);
    last = now;
    if (dc !== 0)
      return down === 0 && across !== 0 && (dc > 0 ? across < 10 : across > 10);
    return across === 0 && down !== 0 && (dr > 0 ? down < 9 : down > 8);
  };
};

// Key scripts: the last frame on the page is the rules' last frame.
const wrapAll = 'a'.repeat(12) + 'w'.repeat(18) + 'd'.repeat(22) + 's'.repeat(18) + 'x';
const scripts = { quit: 'ddssx', fruits: steer(4) + 'x', 'back-into-tail': steer(3), 'every-edge': wrapAll };
for (const [name, keys] of Object.entries(scripts)) {
  testCase = `keys-${name}`;
  const tab = await open('?keys=' + encodeURIComponent(keys));
  const rows = await waitForRows(tab, ended);
  if (rows === null) {
    bad('the game did not end');
  } else {
    const want = rulesLastFrame(keys);
    const got = rows.slice(0, 20);
    expect(JSON.stringify(got) === JSON.stringify(want),
           `not the rules' last frame:\n${got.join('\n')}\nexpected:\n${want.join('\n')}`);
  }
  await tab.close();
}

// Keys typed: d and s move the head; x ends the game with the prompt; a key
// then starts a new game from the start.
testCase = 'typed';
{
  const tab = await open();
  let rows = await waitForRows(tab, startFrame);
  expect(rows !== null, 'no start frame');
  const from = rows && head(rows);
  await tab.keyboard.press('d');
  rows = from && (await waitForRows(tab, movedBy(from, 1, 0)));
  expect(rows !== null, 'd did not move the head right');
  await tab.screenshot({ path: path.join(kept, 'playing.png') });
  const before = rows && head(rows);
  await tab.keyboard.press('s');
  rows = before && (await waitForRows(tab, movedBy(before, 0, 1)));
  expect(rows !== null, 's did not move the head down');
  await tab.keyboard.press('x');
  expect((await waitForRows(tab, ended)) !== null, 'x did not end the game with the prompt');
  await tab.keyboard.press('k');
  expect((await waitForRows(tab, startFrame)) !== null, 'a key after the prompt did not start a new game');
  await tab.close();
}

// The touch buttons, on a phone held upright: found by their accessible
// names, they do what their keys do.
testCase = 'touch';
{
  const phone = { width: 360, height: 640, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
  const tab = await open('', phone);
  let rows = await waitForRows(tab, startFrame);
  expect(rows !== null, 'no start frame');
  const tap = async (name) => (await tab.waitForSelector(`aria/${name}[role="button"]`)).tap();
  const from = rows && head(rows);
  await tap('right');
  rows = from && (await waitForRows(tab, movedBy(from, 1, 0)));
  expect(rows !== null, 'right did not move the head right');
  const before = rows && head(rows);
  await tap('down');
  rows = before && (await waitForRows(tab, movedBy(before, 0, 1)));
  expect(rows !== null, 'down did not move the head down');
  const turned = rows && head(rows);
  await tap('left');
  rows = turned && (await waitForRows(tab, movedBy(turned, -1, 0)));
  expect(rows !== null, 'left did not move the head left');
  const left = rows && head(rows);
  await tap('up');
  rows = left && (await waitForRows(tab, movedBy(left, 0, -1)));
  expect(rows !== null, 'up did not move the head up');
  await tap('quit');
  expect((await waitForRows(tab, ended)) !== null, 'quit did not end the game');
  await tab.close();
}

// The whole board in view, nothing wider than the window.
for (const size of [{ width: 360, height: 640, isMobile: true, hasTouch: true }, { width: 1280, height: 800 }]) {
  testCase = `in-view-${size.width}x${size.height}`;
  const tab = await open('', size);
  await waitForRows(tab, startFrame);
  const view = await tab.evaluate(() => {
    const box = document.querySelector('.xterm-screen').getBoundingClientRect();
    return { box: [box.left, box.top, box.right, box.bottom], width: innerWidth, height: innerHeight,
             scroll: document.documentElement.scrollWidth };
  });
  const [left, top, right, bottom] = view.box;
  expect(left >= 0 && top >= 0 && right <= view.width && bottom <= view.height,
         `the board at ${view.box.map(Math.round)} is not inside ${view.width}x${view.height}`);
  expect(view.scroll <= view.width, `the page is ${view.scroll} wide in a window ${view.width} wide`);
  await tab.close();
}

// The writes of 600 frames of a game heading right: each frame opens with
// synchronized output and the cursor sent home, and closes with erase-below
// and the end of synchronized output, so that it is drawn over the last in
// place. Measured: the frame period, against 600 of the browser's 10 ms
// timers alone; the first frame's time from the start of loading.
testCase = 'measure';
{
  const tab = await browser.newPage();
  await tab.evaluateOnNewDocument(() => {
    window.frameTimes = [];
    window.strayMarks = [];
    window.addEventListener('DOMContentLoaded', () => {
      const write = term.write.bind(term);
      const text = (bytes) => String.fromCharCode(...bytes);
      term.write = (bytes) => {
        const written = text(bytes);
        if (written.startsWith('\x1b[?2026h')) {
          frameTimes.push(performance.now());
          if (!written.startsWith('\x1b[?2026h\x1b[H#'))
            strayMarks.push(written);
        } else if (written.startsWith('\x1b[J') && written !== '\x1b[J\x1b[?2026l') {
          strayMarks.push(written);
        }
        write(bytes);
      };
    });
  });
  await tab.goto(page + '?keys=d');
  await tab.waitForFunction(() => frameTimes.length >= 601, { timeout: patienceMs });
  const game = await tab.evaluate(() => ({ first: frameTimes[0],
                                           period: (frameTimes[600] - frameTimes[0]) / 600 }));
  const floor = await tab.evaluate(async () => {
    const t0 = performance.now();
    for (let i = 0; i < 600; i++)
      await new Promise((resolve) => setTimeout(resolve, 10));
    return (performance.now() - t0) / 600;
  });
  console.log(`web_test: frame period ${game.period.toFixed(3)} ms, the 10 ms timers alone ` +
              `${floor.toFixed(3)} ms (game / floor ${(game.period / floor).toFixed(3)}); ` +
              `first frame ${game.first.toFixed(0)} ms after the page began to load`);
  expect(game.period > 0, 'no frame period');
  const stray = await tab.evaluate(() => strayMarks);
  expect(stray.length === 0, `frames not opened or closed as drawn in place: ${JSON.stringify(stray.slice(0, 2))}`);
  await tab.close();
}

await browser.close();
console.log(`web_test: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
