// The web page played in each browser engine as shipped: Chromium and
// Firefox driven by puppeteer-core (the DevTools protocol and WebDriver
// BiDi), WebKit (Safari's engine; WebKitGTK's MiniBrowser) through
// WebKitWebDriver, with the few W3C WebDriver calls it needs. In each: key
// scripts through ?keys=, whose last frames must be the rules' last frames
// (the rules' model, script_tool.js, runs under Node.js with the same C
// library's rand as the page); keys typed as real key events; every frame
// between its marks; no request outside the page's folder; on a table of
// screens, the whole board and the buttons in the window, nothing
// scrolling, the board centred and its glyphs readable, and the page laid
// out again when the window turns; where the engine emulates a touch screen,
// the buttons and swipes. Keeps a screenshot of a game in play per engine,
// and prints the frame period against the engine's own 10 ms timers, and
// the time from loading to the first frame.
// Usage: node web_test.mjs ENGINE path/to/build-web [PAGE-FOLDER]
//   ENGINE chromium, firefox or webkit; the page of the build, or the one
//   in PAGE-FOLDER (a release's, unpacked). WebKit needs an X display.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../web/package.json'));
const puppeteer = require('puppeteer-core');

const engine = process.argv[2];
const build = path.resolve(process.argv[3]);
const folder = path.resolve(process.argv[4] || path.join(build, 'page'));
const page = pathToFileURL(path.join(folder, 'index.html')).href;
const model = path.join(build, 'tests/script_tool.js');
const kept = path.join(build, 'web-test', engine);
mkdirSync(kept, { recursive: true });

let passed = 0;
let failed = 0;
let testCase = '';
const ok = () => passed++;
const bad = (why) => {
  failed++;
  console.log(`FAIL [${engine} ${testCase}]: ${why}`);
};
const expect = (holds, why) => (holds ? ok() : bad(why));

// Every wait is for what the test must see, up to two minutes.
const patienceMs = 120000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// A program from the PATH, or where the variable named names it.
function program(variable, ...names) {
  if (process.env[variable])
    return process.env[variable];
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of names) {
      try {
        execFileSync('test', ['-x', path.join(dir, name)]);
        return path.join(dir, name);
      } catch {}
    }
  throw new Error(`no ${names[0]} on the PATH: set ${variable}`);
}

// True for a URL the page may ask for: a file of its folder, or the data:
// URL in which wraptail.js carries its WebAssembly.
const allowed = (url) => url.startsWith(pathToFileURL(folder).href + '/') || url.startsWith('data:');

// The engines. Each gives open(query, screen), a tab on the page's URL with
// query in a window of the screen's size ({ width, height, touch }, CSS
// pixels), or null where the engine cannot take that size; a tab gives
// evaluate(function, ...arguments), press(key), tap(selector), swipe(dx,
// dy), screenshot(file), resize(screen) and close(). touch says whether the
// engine emulates a touch screen; early(function) runs a function in every
// page before its own scripts, where the engine can.

// Chromium and Firefox through puppeteer-core, every request for anything
// the page may not ask for refused and counted as a failure.
async function puppeteerEngine(name) {
  const options = { headless: true };
  if (name === 'chromium') {
    options.executablePath = program('CHROMIUM', 'chromium', 'chromium-browser');
    options.args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                    '--disable-component-update', '--disable-sync', '--allow-file-access-from-files'];
    if (process.getuid?.() === 0)
      options.args.push('--no-sandbox'); // Chromium will not start as root without it
  } else {
    options.browser = 'firefox';
    options.executablePath = program('FIREFOX', 'firefox-esr', 'firefox');
  }
  const browser = await puppeteer.launch(options);
  const viewport = (screen) => ({ width: screen.width, height: screen.height, isMobile: !!screen.touch,
                                  hasTouch: !!screen.touch, deviceScaleFactor: screen.touch ? 2 : 1 });
  return {
    touch: name === 'chromium', // Firefox's WebDriver BiDi emulates no touch screen
    async open(query = '', screen = desktop, early = null) {
      const tab = await browser.newPage();
      await tab.setViewport(viewport(screen));
      await tab.setRequestInterception(true);
      tab.on('request', (request) => {
        if (allowed(request.url())) {
          request.continue();
        } else {
          bad(`a request outside the page's folder: ${request.url().slice(0, 100)}`);
          request.abort();
        }
      });
      tab.on('pageerror', (error) => bad(`the page failed: ${error.message}`));
      if (early)
        await tab.evaluateOnNewDocument(early);
      await tab.goto(page + query);
      return {
        evaluate: (f, ...a) => tab.evaluate(f, ...a),
        press: (key) => tab.keyboard.press(key),
        tap: async (selector) => (await tab.waitForSelector(selector)).tap(),
        async swipe(dx, dy) {
          const box = await tab.evaluate(() => {
            const r = document.querySelector('.xterm-screen').getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          });
          await tab.touchscreen.touchStart(box.x, box.y);
          for (let i = 1; i <= 4; i++)
            await tab.touchscreen.touchMove(box.x + (dx * i) / 4, box.y + (dy * i) / 4);
          await tab.touchscreen.touchEnd();
        },
        screenshot: (file) => tab.screenshot({ path: file }),
        resize: (screen) => tab.setViewport(viewport(screen)),
        close: () => tab.close(),
      };
    },
    close: () => browser.close(),
  };
}

// WebKitGTK's MiniBrowser, where MINIBROWSER names it or in the library
// folder of Debian's package (/usr/lib/TRIPLET/webkit2gtk-4.x/).
function miniBrowser() {
  if (process.env.MINIBROWSER)
    return process.env.MINIBROWSER;
  for (const triplet of readdirSync('/usr/lib'))
    for (const version of ['webkit2gtk-4.1', 'webkit2gtk-4.0']) {
      const candidate = path.join('/usr/lib', triplet, version, 'MiniBrowser');
      if (existsSync(candidate))
        return candidate;
    }
  throw new Error('no MiniBrowser in /usr/lib/*/webkit2gtk-4.*: set MINIBROWSER');
}

// WebKit: WebKitGTK's MiniBrowser through WebKitWebDriver, one window whose
// outer size is set so that the page gets the screen's. Its window is no
// narrower than about 450 pixels. Requests are read from the page's
// resource timing.
async function webkitEngine() {
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  const driver = spawn(program('WEBKIT_WEBDRIVER', 'WebKitWebDriver'), [`--port=${port}`],
                       { stdio: ['ignore', 'ignore', 'inherit'] });
  const call = async (method, where, body) => {
    const response = await fetch(`http://127.0.0.1:${port}${where}`, {
      method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
    const answer = await response.json();
    if (answer.value && answer.value.error)
      throw new Error(`WebDriver ${where}: ${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  };
  const end = Date.now() + patienceMs;
  const browser = miniBrowser();
  let session = null;
  while (session === null) {
    try {
      session = await call('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] } } } });
    } catch (error) {
      if (Date.now() > end)
        throw error;
      await sleep(50);
    }
  }
  const at = `/session/${session.sessionId}`;
  await call('POST', `${at}/timeouts`, { script: patienceMs, pageLoad: patienceMs });
  const evaluate = (f, ...a) => call('POST', `${at}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
             Promise.resolve((${f.toString()}).apply(null, Array.from(arguments).slice(0, -1))).then(done);`,
    args: a });
  // Sets the window's outer size so that the page gets the screen's; false
  // where the window will not take it. A new size reaches the page a while
  // after the call returns: each is waited for.
  const resize = async (screen) => {
    const sized = async (width, height) => {
      const rect = await call('POST', `${at}/window/rect`, { width, height });
      if (rect.width !== width || rect.height !== height)
        return null;
      const end = Date.now() + patienceMs;
      for (;;) {
        const view = await evaluate(() => ({ outer: [outerWidth, outerHeight], inner: [innerWidth, innerHeight] }));
        if ((view.outer[0] === width && view.outer[1] === height) || Date.now() > end)
          return view.inner;
        await sleep(20);
      }
    };
    const inner = await sized(screen.width, screen.height);
    const page = inner && (await sized(2 * screen.width - inner[0], 2 * screen.height - inner[1]));
    return page !== null && page[0] === screen.width && page[1] === screen.height;
  };
  return {
    touch: false,
    async open(query = '', screen = desktop) {
      await call('POST', `${at}/url`, { url: 'about:blank' });
      if (!(await resize(screen)))
        return null;
      await call('POST', `${at}/url`, { url: page + query });
      const check = async () => {
        const asked = await evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
        for (const url of asked.filter((u) => !allowed(u)))
          bad(`a request outside the page's folder: ${url.slice(0, 100)}`);
      };
      return {
        evaluate,
        press: (key) => call('POST', `${at}/actions`, { actions: [{ type: 'key', id: 'keyboard',
          actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] }),
        async screenshot(file) {
          writeFileSync(file, Buffer.from(await call('GET', `${at}/screenshot`), 'base64'));
        },
        resize,
        close: check,
      };
    },
    async close() {
      await call('DELETE', at);
      driver.kill();
    },
  };
}

const desktop = { width: 1280, height: 800 };
const browser = engine === 'webkit' ? await webkitEngine() : await puppeteerEngine(engine);
const open = (query, screen, early) => browser.open(query, screen, early);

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

// Steering on a tab at the start frame: each of moves, [name, act, dc, dr],
// acts and must move the head that way; then quit acts, and the prompt
// shows.
async function steers(tab, moves, quit) {
  let rows = await waitForRows(tab, startFrame);
  expect(rows !== null, 'no start frame');
  for (const [name, act, dc, dr] of moves) {
    const from = rows && head(rows);
    if (from === null)
      return;
    await act();
    rows = await waitForRows(tab, movedBy(from, dc, dr));
    expect(rows !== null, `${name} did not move the head ${dc ? (dc > 0 ? 'right' : 'left') : dr > 0 ? 'down' : 'up'}`);
  }
  await quit();
  expect((await waitForRows(tab, ended)) !== null, 'quitting did not end the game with the prompt');
}

// Keys typed: d and s move the head; x ends the game with the prompt; a key
// then starts a new game from the start.
testCase = 'typed';
{
  const tab = await open();
  await steers(tab, [['d', () => tab.press('d'), 1, 0],
                     ['s', async () => { await tab.screenshot(path.join(kept, 'playing.png')); await tab.press('s'); }, 0, 1]],
               () => tab.press('x'));
  await tab.press('k');
  expect((await waitForRows(tab, startFrame)) !== null, 'a key after the prompt did not start a new game');
  await tab.close();
}

// The screens, in CSS pixels: phones upright and sideways, tablets, desktops.
const screens = [
  { width: 360, height: 640, touch: true }, { width: 390, height: 844, touch: true },
  { width: 640, height: 360, touch: true }, { width: 844, height: 390, touch: true },
  { width: 768, height: 1024, touch: true }, { width: 1024, height: 768, touch: true },
  { width: 1280, height: 800 }, { width: 1920, height: 1080 },
];
const named = (screen) => `${screen.width}x${screen.height}${screen.touch ? '-touch' : ''}`;

// Touch, where the engine emulates a touch screen: on a phone, the buttons
// (found by their names, each label on one line) and swipes on the board do
// what their keys do; a tap brings up no on-screen keyboard. A hardware
// keyboard still steers on a tablet.
if (browser.touch) {
  testCase = 'touch-buttons';
  {
    const tab = await open('', screens[0]);
    const button = (name) => `button[aria-label="${name}"]`;
    const names = await tab.evaluate(() => Array.from(document.querySelectorAll('#keys button'), (b) => b.getAttribute('aria-label')));
    expect(names.length === 5, `not five buttons: ${JSON.stringify(names)}`);
    const wrapped = await tab.evaluate(() => Array.from(document.querySelectorAll('#keys button'))
      .filter((b) => { const r = document.createRange(); r.selectNodeContents(b); return r.getClientRects().length > 1; })
      .map((b) => b.getAttribute('aria-label')));
    expect(wrapped.length === 0, `labels over more than one line: ${wrapped}`);
    await steers(tab, [['right', () => tab.tap(button('right')), 1, 0], ['down', () => tab.tap(button('down')), 0, 1],
                       ['left', () => tab.tap(button('left')), -1, 0], ['up', () => tab.tap(button('up')), 0, -1]],
                 () => tab.tap(button('quit')));
    await tab.close();
  }
  testCase = 'touch-swipes';
  {
    const tab = await open('', screens[0]);
    await steers(tab, [['a swipe right', () => tab.swipe(80, 0), 1, 0], ['a swipe down', () => tab.swipe(5, 80), 0, 1],
                       ['a swipe left', () => tab.swipe(-80, 5), -1, 0], ['a swipe up', () => tab.swipe(0, -80), 0, -1]],
                 () => tab.press('x')); // Chromium's emulation gives a tap after a swipe no click
    // A tap on the board: the terminal's input must not ask for a keyboard,
    // and nothing may have scrolled or zoomed.
    await tab.tap('.xterm-screen');
    const after = await tab.evaluate(() => ({ mode: document.activeElement.getAttribute('inputmode'),
      scroll: [scrollX, scrollY], zoom: visualViewport.scale }));
    expect(after.mode === 'none', `the focused input asks for an on-screen keyboard (inputmode ${after.mode})`);
    expect(after.scroll[0] === 0 && after.scroll[1] === 0 && after.zoom === 1,
           `taps and swipes scrolled or zoomed the page: ${JSON.stringify(after)}`);
    await tab.close();
  }
  testCase = 'touch-tablet-keyboard';
  {
    const tab = await open('', screens[4]);
    await steers(tab, [['d', () => tab.press('d'), 1, 0]], () => tab.press('x'));
    await tab.close();
  }
}

// Every screen: the whole board, and with touch every button, inside the
// window; nothing scrolls; the frame's 22 columns centred; the glyphs at
// least 12 pixels. A window turned from upright to sideways after loading
// lays the page out again.
const layout = (tab) =>
  tab.evaluate(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
    const grid = document.querySelector('.xterm-screen');
    const buttons = Array.from(document.querySelectorAll('#keys button')).filter((b) => b.offsetParent !== null);
    return { board: box(grid), room: box(document.getElementById('board')), columns: term.cols,
             font: term.options.fontSize, buttons: buttons.map(box),
             width: innerWidth, height: innerHeight,
             scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight] };
  });
function laidOut(view, screen) {
  const inside = ([l, t, r, b]) => l >= 0 && t >= 0 && r <= view.width + 0.5 && b <= view.height + 0.5;
  const [left, top, right, bottom] = view.board;
  const frameRight = left + ((right - left) * 22) / view.columns;
  expect(inside(view.board), `the board at ${view.board.map(Math.round)} is not inside ${view.width}x${view.height}`);
  expect(!screen.touch || view.buttons.length === 5,
         `${view.buttons.length} buttons shown on a touch screen`);
  expect(view.buttons.every(inside), `a button outside the window: ${JSON.stringify(view.buttons.map((b) => b.map(Math.round)))}`);
  expect(view.scroll[0] <= view.width && view.scroll[1] <= view.height,
         `the page is ${view.scroll.join('x')} in a window of ${view.width}x${view.height}`);
  // Centred in the board's room: the window's width, less the text's and the
  // buttons' when they stand beside it.
  const [roomLeft, , roomRight] = view.room;
  expect(Math.abs(left - roomLeft - (roomRight - frameRight)) <= 2,
         `the frame is not centred: ${Math.round(left - roomLeft)} pixels to its left, ` +
         `${Math.round(roomRight - frameRight)} to its right`);

  expect(view.font >= 12, `glyphs of ${view.font} pixels`);
}
for (const each of screens) {
  const screen = { ...each, touch: each.touch && browser.touch };
  testCase = `screen-${named(screen)}`;
  const tab = await open('', screen);
  if (tab === null) {
    console.log(`web_test: ${engine} cannot take a window of ${named(screen)}; not tried there`);
    continue;
  }
  await waitForRows(tab, startFrame);
  laidOut(await layout(tab), screen);
  if (screen.width < screen.height) {
    testCase = `screen-${named(screen)}-turned`;
    const turned = { ...screen, width: screen.height, height: screen.width };
    await tab.resize(turned);
    // The page lays itself out again when the board's room changes: waited
    // for as the board inside the window.
    const end = Date.now() + patienceMs;
    const fits = (v) => v.width === turned.width && v.board[3] <= v.height + 0.5 && v.board[2] <= v.width + 0.5;
    while (Date.now() < end && !fits(await layout(tab)))
      await sleep(20);
    laidOut(await layout(tab), turned);
  }
  await tab.close();
}

// The writes of 600 frames of a game heading right: each frame opens with
// synchronized output and the cursor sent home, and closes with erase-below
// and the end of synchronized output, so that it is drawn over the last in
// place. Measured: the frame period, against 600 of the engine's 10 ms
// timers alone; the first frame's time from the start of loading, where the
// engine runs a script before the page's own (elsewhere the writes are
// watched from the page's load on).
testCase = 'measure';
{
  const watch = () => {
    window.frameTimes = [];
    window.strayMarks = [];
    const wrap = () => {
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
    };
    if (window.term)
      wrap();
    else
      window.addEventListener('DOMContentLoaded', wrap);
  };
  const early = engine !== 'webkit';
  const tab = await open('?keys=d', desktop, early ? watch : null);
  if (!early)
    await tab.evaluate(watch);
  const frames = await tab.evaluate(async (patience) => {
    const end = performance.now() + patience;
    while (frameTimes.length < 601 && performance.now() < end)
      await new Promise((resolve) => setTimeout(resolve, 50));
    return frameTimes.length;
  }, patienceMs);
  expect(frames >= 601, `only ${frames} frames`);
  const game = await tab.evaluate(() => ({ first: frameTimes[0], period: (frameTimes[600] - frameTimes[0]) / 600 }));
  const floor = await tab.evaluate(async () => {
    const t0 = performance.now();
    for (let i = 0; i < 600; i++)
      await new Promise((resolve) => setTimeout(resolve, 10));
    return (performance.now() - t0) / 600;
  });
  console.log(`web_test: ${engine}: frame period ${game.period.toFixed(3)} ms, the 10 ms timers alone ` +
              `${floor.toFixed(3)} ms (game / floor ${(game.period / floor).toFixed(3)})` +
              (early ? `; first frame ${game.first.toFixed(0)} ms after the page began to load` : ''));
  expect(game.period > 0, 'no frame period');
  const stray = await tab.evaluate(() => strayMarks);
  expect(stray.length === 0, `frames not opened or closed as drawn in place: ${JSON.stringify(stray.slice(0, 2))}`);
  await tab.close();
}

await browser.close();
console.log(`web_test: ${engine}: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
