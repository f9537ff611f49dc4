// The browser engines that the web page's test and benchmark drive, as
// shipped: Chromium and Firefox through puppeteer-core (the DevTools protocol
// and WebDriver BiDi), WebKit (Safari's engine; WebKitGTK's MiniBrowser)
// through WebKitWebDriver, with the few W3C WebDriver calls it needs; and
// what both read from the page's terminal.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../web/package.json'));
const puppeteer = require('puppeteer-core');

// Every wait is for what the caller must see, up to two minutes.
export const patienceMs = 120000;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const desktop = { width: 1280, height: 800 };

// A program from the PATH, or where the variable named names it.
export function program(variable, ...names) {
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


// The engines. Each gives open(query, { screen, early, page, fault }): a
// tab on the page's URL (the folder's index.html, or page) with query, in a
// window of the screen's size ({ width, height, touch, insets }, CSS
// pixels; insets, the safe area's { top, right, bottom, left }, where the
// engine emulates them), or null where the engine cannot take that size;
// early, a function run in the page before its own scripts, where the
// engine can; fault, what the tab's failures are told to in place of the
// engine's. A tab gives evaluate(function, ...arguments), press(key),
// tap(selector), swipe(dx, dy), screenshot(file), resize(screen),
// touch(type, points) where the engine emulates a touch screen,
// liveText() and close(), and in Chromium installabilityErrors(). blank()
// is a tab on about:blank that gives evaluate and close. touch says whether
// the engine emulates a touch screen, insets whether it emulates a safe
// area. Every tab's errors, what the page logs or throws and what it kept
// in its own pageErrors (index.html), are told to fault: WebKit's driver
// reads only the last, at close.

// The text of each live region, what a screen reader is told as it
// changes: from the accessibility tree, in Chromium; elsewhere, from the
// page's elements marked live.
const liveTextOfPage = () => Array.from(document.querySelectorAll('[aria-live]'), (e) => e.textContent);
async function liveTextOfTree(tab) {
  const session = await tab.createCDPSession();
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const live = (n) => n && (n.properties || []).some((p) => p.name === 'live' && p.value.value !== 'off');
  const text = (n) => (n.role?.value === 'StaticText' ? n.name.value : (n.childIds || []).map((c) => text(byId.get(c))).join(''));
  return nodes.filter((n) => live(n) && !live(byId.get(n.parentId))).map(text);
}

// The errors the page kept, read as a tab closes.
const pageErrorsOf = () => window.pageErrors || ['the page kept no list of its errors'];
const tellPageErrors = (errors, fault) => errors.forEach((error) => fault(`the page failed: ${error}`));

// Chromium and Firefox through puppeteer-core, every request for anything
// the page may not ask for refused and counted as a failure. Chromium is
// started as a player starts it, with no flag that lets a page from a
// folder do more.
async function puppeteerEngine(name, folderPage, allowed, engineFault, pointers) {
  const options = { headless: true };
  if (name === 'chromium') {
    options.executablePath = program('CHROMIUM', 'chromium', 'chromium-browser');
    options.args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                    '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0)
      options.args.push('--no-sandbox'); // Chromium will not start as root without it
  } else {
    options.browser = 'firefox';
    options.executablePath = program('FIREFOX', 'firefox-esr', 'firefox');
    // A mouse that hovers, the main pointer, and a touch screen beside it:
    // the pointers' capabilities, as bits (coarse 1, fine 2, hover 4).
    if (pointers === 'fine and coarse')
      options.extraPrefsFirefox = { 'ui.primaryPointerCapabilities': 6, 'ui.allPointerCapabilities': 7 };
  }
  const browser = await puppeteer.launch(options);
  const viewport = (screen) => ({ width: screen.width, height: screen.height, isMobile: !!screen.touch,
                                  hasTouch: !!screen.touch, deviceScaleFactor: screen.touch ? 2 : 1 });
  // The safe area's insets, in Chromium, through the tab's own session,
  // since a session's overrides end with it; none unless the screen has
  // them.
  const safeArea = async (session, screen) => {
    if (session !== null)
      await session.send('Emulation.setSafeAreaInsetsOverride', { insets: screen.insets || {} });
  };
  return {
    touch: name === 'chromium', // Firefox's WebDriver BiDi emulates no touch screen
    insets: name === 'chromium',
    async open(query = '', { screen = desktop, early = null, page = folderPage, fault = engineFault } = {}) {
      const tab = await browser.newPage();
      const session = name === 'chromium' ? await tab.createCDPSession() : null; // the tab's, for its emulation
      await tab.setViewport(viewport(screen));
      await safeArea(session, screen);
      await tab.setRequestInterception(true);
      // A request still held as its tab closes can be let go no more, and
      // matters no more: that refusal is no failure.
      const closing = () => {};
      tab.on('request', (request) => {
        if (allowed(request.url())) {
          request.continue().catch(closing);
        } else {
          fault(`a request outside the page's folder: ${request.url().slice(0, 100)}`);
          request.abort().catch(closing);
        }
      });
      tab.on('pageerror', (error) => fault(`the page failed: ${error.message}`));
      tab.on('console', (message) => message.type() === 'error' && fault(`the page logged an error: ${message.text()}`));
      if (early)
        await tab.evaluateOnNewDocument(early);
      try {
        await tab.goto(page + query);
      } catch (error) {
        fault(`the page did not load: ${error.message}`);
        await tab.goto('about:blank').catch(() => {}); // a tab with no page, for the test to find it empty
      }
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
        // Touch events as a touch screen gives them: type touchStart or
        // touchMove with every touch down after it (each { x, y, id }; one
        // left out is lifted), touchEnd or touchCancel with none, for all.
        touch: (type, points) => session.send('Input.dispatchTouchEvent',
                                              { type, touchPoints: points.map(({ x, y, id }) => ({ x, y, id })) }),
        screenshot: (file) => tab.screenshot({ path: file }),
        async resize(screen) {
          await tab.setViewport(viewport(screen));
          await safeArea(session, screen);
        },
        liveText: () => (name === 'chromium' ? liveTextOfTree(tab) : tab.evaluate(liveTextOfPage)),
        installabilityErrors: name !== 'chromium' ? undefined : async () => {
          const session = await tab.createCDPSession();
          const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
          await session.detach();
          return installabilityErrors;
        },
        async close() {
          tellPageErrors(await tab.evaluate(pageErrorsOf), fault);
          await tab.close();
        },
      };
    },
    async blank() {
      const tab = await browser.newPage();
      return { evaluate: (f, ...a) => tab.evaluate(f, ...a), close: () => tab.close() };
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
async function webkitEngine(folderPage, allowed, engineFault) {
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
  // A script's own waits, of patienceMs at most, end before the driver's.
  await call('POST', `${at}/timeouts`, { script: 2 * patienceMs, pageLoad: patienceMs });
  const evaluate = (f, ...a) => call('POST', `${at}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
             Promise.resolve((${f.toString()}).apply(null, Array.from(arguments).slice(0, -1))).then(done);`,
    args: a });
  // Sets the window's outer size so that the page gets the screen's; false
  // where the window will not take it. A new size reaches the page a while
  // after the call returns, its outer size first: each size is waited for,
  // and the page's size read until two reads agree, before the outer size
  // is set again by what the page lacks.
  const resize = async (screen) => {
    const view = () => evaluate(() => [outerWidth, outerHeight, innerWidth, innerHeight]);
    let outer = [screen.width, screen.height];
    const end = Date.now() + patienceMs;
    while (Date.now() < end) {
      const rect = await call('POST', `${at}/window/rect`, { width: outer[0], height: outer[1] });
      if (rect.width !== outer[0] || rect.height !== outer[1])
        return false;
      let now = await view();
      for (let last = null; Date.now() < end && (now[0] !== outer[0] || now[1] !== outer[1] || `${now}` !== `${last}`);) {
        await sleep(20);
        [last, now] = [now, await view()];
      }
      if (now[2] === screen.width && now[3] === screen.height)
        return true;
      outer = [outer[0] + screen.width - now[2], outer[1] + screen.height - now[3]];
    }
    return false;
  };
  return {
    touch: false,
    insets: false,
    async open(query = '', { screen = desktop, page = folderPage, fault = engineFault } = {}) {
      await call('POST', `${at}/url`, { url: 'about:blank' });
      if (!(await resize(screen)))
        return null;
      await call('POST', `${at}/url`, { url: page + query });
      const check = async () => {
        const asked = await evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
        for (const url of asked.filter((u) => !allowed(u)))
          fault(`a request outside the page's folder: ${url.slice(0, 100)}`);
        tellPageErrors(await evaluate(pageErrorsOf), fault);
      };
      return {
        evaluate,
        press: (key) => call('POST', `${at}/actions`, { actions: [{ type: 'key', id: 'keyboard',
          actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] }),
        async screenshot(file) {
          writeFileSync(file, Buffer.from(await call('GET', `${at}/screenshot`), 'base64'));
        },
        resize,
        liveText: () => evaluate(liveTextOfPage),
        close: check,
      };
    },
    async blank() {
      await call('POST', `${at}/url`, { url: 'about:blank' });
      return { evaluate, close: async () => {} };
    },
    async close() {
      await call('DELETE', at);
      driver.kill();
    },
  };
}


// The engine named (chromium, firefox or webkit) on the page in folder, or
// in the folder served at the URL served names; a request for anything
// outside those, or an error the page throws or logs, is told to
// fault(why). pointers 'fine and coarse' asks Firefox, which alone can be
// told of them, for a mouse and a touch screen both. WebKit needs an X
// display.
export function launch(engine, folder, fault, served = null, { pointers = 'engine' } = {}) {
  const page = pathToFileURL(path.join(folder, 'index.html')).href;
  // A URL the page may ask for: a file of its folder, the data: URL in which
  // the program carries its WebAssembly, or a blob: URL the page made.
  const allowed = (url) => url.startsWith(pathToFileURL(folder).href + '/') || url.startsWith('data:') ||
                           url.startsWith('blob:') || (served !== null && url.startsWith(served));
  return engine === 'webkit' ? webkitEngine(page, allowed, fault)
                            : puppeteerEngine(engine, page, allowed, fault, pointers);
}

// The terminal's rows as text, without their trailing blanks (blank where
// the page has no terminal); waitForRows
// gives the rows once holds(rows) is true, or null when waitMs has passed.
export const rowsOf = (tab) =>
  tab.evaluate(() => {
    if (!window.term) // a page that failed
      return Array(21).fill('');
    const buffer = term.buffer.active;
    const rows = [];
    for (let i = 0; i < term.rows; i++)
      rows.push(buffer.getLine(buffer.viewportY + i).translateToString(true));
    return rows;
  });
export async function waitForRows(tab, holds, waitMs = patienceMs) {
  const end = Date.now() + waitMs;
  while (Date.now() < end) {
    const rows = await rowsOf(tab);
    if (holds(rows))
      return rows;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return null;
}
// Defines each of the functions given, by its name, in the tab's page, for
// its own scripts to call; each must stand alone.
export const definedInPage = (tab, ...functions) =>
  tab.evaluate((sources) => {
    for (const source of sources) {
      const f = (0, eval)(`(${source})`);
      window[f.name] = f;
    }
  }, functions.map(String));

// Run in a page: from now on, frameTimes holds when each frame's write
// reached the terminal, and strayWrites each write that is not one whole
// frame (its opening marks, after the cursor hidden at the start, its lines,
// its closing marks, and nothing of another frame). Before the page's own
// scripts, it waits for the terminal.
export function watchFrames() {
  window.frameTimes = [];
  window.strayWrites = [];
  const wrap = () => {
    const write = term.write.bind(term);
    const whole = /^(\x1b\[\?25l)?\x1b\[\?2026h\x1b\[H#((?!\x1b\[\?2026)[^])*\x1b\[J\x1b\[\?2026l$/;
    term.write = (bytes, ...rest) => {
      const written = String.fromCharCode(...bytes);
      if (written.includes('\x1b[?2026h')) {
        frameTimes.push(performance.now());
        if (!whole.test(written))
          strayWrites.push(written);
      }
      write(bytes, ...rest);
    };
  };
  if (window.term)
    wrap();
  else
    window.addEventListener('DOMContentLoaded', wrap);
}

// The head's cell on the board, from the rows, or null.
export function head(rows) {
  for (let r = 1; r <= 17; r++) {
    const c = rows[r].indexOf('O');
    if (c > 0)
      return { c: c - 1, r: r - 1 };
  }
  return null;
}
