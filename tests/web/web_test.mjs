// The web page played in each browser engine as shipped (tests/web/
// engines.mjs drives them). In each: key scripts through ?keys=, one of
// them 100,000 codes long, whose last frames must be the rules' last frames
// (the rules' model, script_tool.js, runs under Node.js with the same C
// library's rand as the page), the player's keys ignored while a script
// plays and answering the prompt once it has ended, and the next game's
// score line the start's; keys typed as real key events and a button's
// click with no press, the cursor and the failure message hidden;
// keys typed as the game ends or in the prompt's first half second not
// answering it; what a phone's browser needs (no zoom on focus, no drag
// that scrolls or refreshes, the safe area); what a screen reader is told;
// each of the terminal's writes one whole frame, between its marks, and the
// frames no shorter than the pause; no request outside the page's folder
// and no error the page logs or throws; on a table of screens, the whole
// board in the window and its safe area, the buttons where there is touch
// and only there, nothing scrolling, the board centred and its glyphs
// readable, and the page laid out again when the window turns; the buttons
// on a screen with a mouse and touch both; the layout kept through a
// terminal with no size; where the engine emulates a touch screen, the
// buttons and swipes, steering before the finger lifts, a touch under 16 px
// a tap. Served by the test's own host, which lets files be kept an hour:
// the offline copy, kept through a host gone, failing or silent, replaced
// by a new build, and kept apart from a second copy's; a page broken five
// ways shows what failed.
// Keeps a screenshot of a game in play per engine, and prints the frame
// period and the time from loading to the first frame.
// Usage: node web_test.mjs ENGINE path/to/build-web [PAGE-FOLDER]
//   ENGINE chromium, firefox or webkit; the page of the build, or the one
//   in PAGE-FOLDER (a release's, unpacked). WebKit needs an X display.
import { execFileSync } from 'node:child_process';
import { closeSync, cpSync, mkdirSync, openSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { desktop, head, launch, patienceMs, rowsOf, sleep, waitForRows, watchFrames } from './engines.mjs';
import { serve } from './serve.mjs';

const engine = process.argv[2];
const build = path.resolve(process.argv[3]);
const folder = path.resolve(process.argv[4] || path.join(build, 'page'));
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

// What the rules' model prints for its arguments. It writes to a file: Node.js
// can end with a pipe's last writes still pending, and lose them.
function modelSays(...words) {
  const file = path.join(kept, `model-${process.pid}.out`); // the test's own, if several run at once
  const out = openSync(file, 'w');
  execFileSync('node', [model, ...words], { stdio: ['ignore', out, 'inherit'] });
  closeSync(out);
  const said = readFileSync(file, 'latin1');
  unlinkSync(file);
  return said;
}

// The rules' frames for keys, split on the clear sequence; the last one's
// lines.
function rulesLastFrame(keys) {
  const out = modelSays('frames', keys);
  const frames = out.split('\x1b[H\x1b[2J').filter((f) => f.length > 0);
  return frames[frames.length - 1].replace(/\n$/, '').split('\n');
}
const steer = (n) => modelSays('steer', String(n));

const served = await serve(folder);
const browser = await launch(engine, folder, bad, served.origin);
const open = (...how) => browser.open(...how);

const prompt = 'Press any key to play again.';
const ended = (rows) => rows[20] === prompt;
const start = '#          O         #';
const startFrame = (rows) => rows[19] === 'Score:0' && rows[9] === start && rows[20] === '';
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

// Key scripts: the last frame on the page is the rules' last frame. Once a
// script has ended, the player's key answers the prompt, and the new game's
// score line is the start's, nothing of the last one's left at its end.
const wrapAll = 'a'.repeat(12) + 'w'.repeat(18) + 'd'.repeat(22) + 's'.repeat(18) + 'x';
// A script of 100,000 codes, taken whole, whose game ends at its fifth.
const long = 'ddssx' + 'a'.repeat(100000 - 5);
const scripts = { quit: 'ddssx', fruits: steer(4) + 'x', 'back-into-tail': steer(3), 'every-edge': wrapAll,
                  'of-100000-codes': long };
const newGame = (rows) => rows[9] === start && rows[20] === '';
// A new game seen in two reads in a row, which come at least two frames
// apart: its head stays on its start until a key, where a game playing on
// may pass the start but never stay there.
const newGameStill = () => {
  let reads = 0;
  return (rows) => (reads = newGame(rows) ? reads + 1 : 0) >= 2;
};
// Answers the prompt, which takes no key in its first half second: a key
// (k, which steers nothing) every 100 ms until a new game shows; its rows,
// or null.
async function answerPrompt(tab) {
  const end = Date.now() + patienceMs;
  while (Date.now() < end) {
    await tab.press('k');
    const rows = await waitForRows(tab, (rows) => newGame(rows) || !ended(rows), 100);
    if (rows !== null)
      return newGame(rows) ? rows : null;
  }
  return null;
}
// True once the tab's game has ended with the rules' last frame for keys.
async function playsToRulesEnd(tab, keys) {
  const rows = await waitForRows(tab, ended);
  if (rows === null)
    return expect(false, 'the game did not end');
  const want = rulesLastFrame(keys);
  const got = rows.slice(0, 20);
  expect(JSON.stringify(got) === JSON.stringify(want),
         `not the rules' last frame:\n${got.join('\n')}\nexpected:\n${want.join('\n')}`);
  return true;
}
for (const [name, keys] of Object.entries(scripts)) {
  testCase = `keys-${name}`;
  const tab = await open('?keys=' + encodeURIComponent(keys));
  if (await playsToRulesEnd(tab, keys)) {
    const next = await answerPrompt(tab);
    expect(next !== null && next[19] === 'Score:0',
           next ? `the new game's score line is "${next[19]}"` : 'a key after the script\'s end started no new game');
  }
  await tab.close();
}

// A script that runs out before its game ends: the player's key pressed
// while it plays is not the game's, and the head, sent right, goes on right
// along its row, watched until it has come round the edge.
testCase = 'keys-script-runs-out';
{
  const tab = await open('?keys=ddd');
  let strayed = null;
  if ((await waitForRows(tab, (rows) => head(rows) !== null)) !== null)
    await tab.press('s');
  let far = false;
  const round = await waitForRows(tab, (rows) => {
    const now = head(rows);
    if (now === null || now.r !== 8)
      strayed = now;
    far ||= now !== null && now.c >= 15;
    return strayed !== null || (far && now.c < 10);
  });
  expect(round !== null && strayed === null,
         strayed ? `the head left its row, to ${JSON.stringify(strayed)}: the player's key was taken`
                 : 'the head did not come round the edge');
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
  const isNewGame = newGameStill();
  const after = await waitForRows(tab, (rows) => ended(rows) || isNewGame(rows));
  expect(after !== null && ended(after), after ? 'a new game began with no prompt after quitting'
                                              : 'quitting did not end the game with the prompt');
}

// Keys typed: d and s move the head, the cursor hidden; x ends the game
// with the prompt, though keys typed on with it, before the game saw it,
// wait for the prompt; a key then starts a new game from the start.
testCase = 'typed';
{
  const tab = await open();
  const cursorShown = () => tab.evaluate(() => document.querySelector('.xterm-rows .xterm-cursor') !== null);
  // A button's click with no press before it, as a keyboard or a screen
  // reader clicks, steers too, on any screen (the buttons are hidden where
  // nothing is coarse, but a click still reaches them).
  const click = (name) => () => tab.evaluate((name) => document.querySelector(`button[aria-label="${name}"]`).click(), name);
  await steers(tab, [['d', () => tab.press('d'), 1, 0],
                     ['s', async () => { await tab.screenshot(path.join(kept, 'playing.png')); await tab.press('s'); }, 0, 1],
                     ['a click on the left button with no press', click('left'), -1, 0]],
               async () => {
                 expect(!(await cursorShown()), 'the cursor is shown while the game plays');
                 expect(await tab.evaluate(() => document.getElementById('failure').hidden),
                        'the failure message shows while the game plays');
                 await tab.evaluate(() => term.input('xkkk')); // typed in one go: all taken at once
               });
  // The keys typed on with x must not answer the prompt: it stays, watched
  // at each of the page's display refreshes for a second, until a key.
  const stays = await tab.evaluate(async () => {
    const line = () => term.buffer.active.getLine(20).translateToString(true);
    const end = performance.now() + 1000;
    while (performance.now() < end && line() !== '')
      await new Promise(requestAnimationFrame);
    return line();
  });
  expect(stays === prompt, `the prompt went without a key pressed (the last line shows "${stays}")`);
  expect((await answerPrompt(tab)) !== null, 'a key after the prompt did not start a new game');
  await tab.close();
}

// The end seen: keys typed as the game ends, or in the prompt's first half
// second, do not answer it; a key after that does. Each is typed in the
// page, timed from the first display refresh that shows the prompt (before:
// 5 ms after the x, before the game has drawn its end); the prompt must
// still show 1.2 s after it did, or a new game must have begun within 1.5 s
// of the key.
testCase = 'end-seen';
{
  const tab = await open();
  for (const [gap, answers] of [['before', false], [0, false], [20, false], [100, false], [300, false], [700, true]]) {
    testCase = `end-seen-key-${gap}`;
    if ((await waitForRows(tab, startFrame)) === null) {
      expect(false, 'no start frame');
      break;
    }
    const seen = await tab.evaluate(async (gap, prompt, patience) => {
      const line = () => term.buffer.active.getLine(20).translateToString(true);
      const refresh = () => new Promise(requestAnimationFrame);
      term.input('x');
      if (gap === 'before')
        setTimeout(() => term.input('k'), 5);
      const end = performance.now() + patience;
      while (line() !== prompt && performance.now() < end)
        await refresh();
      const shown = performance.now();
      if (gap !== 'before')
        setTimeout(() => term.input('k'), gap);
      // 'before' typed its key before the prompt showed: a key 0 ms after.
      const keyAt = gap === 'before' ? 0 : gap;
      while (line() === prompt && performance.now() < shown + Math.max(1200, keyAt + 1500))
        await refresh();
      return { shown: shown < end, stayed: line() === prompt };
    }, gap, prompt, patienceMs);
    expect(seen.shown, 'the prompt never showed');
    expect(!seen.shown || seen.stayed !== answers,
           answers ? `a key ${gap} ms after the prompt showed did not answer it`
                   : `a key ${gap === 'before' ? 'typed as the game ended' : `${gap} ms after the prompt showed`} answered it`);
    if (seen.stayed)
      await answerPrompt(tab);
  }
  await tab.close();
}

// A phone's browser: the terminal's text input at 16 px at least, or Safari
// on iOS zooms in as it takes the focus; no drag on the page scrolls it or
// pulls it to refresh (touch-action and overscroll-behavior on the page,
// and touch-action on the board and each button, whose double tap would
// otherwise zoom); the page covers the screen past a notch (viewport-fit),
// its content kept inside the safe area (checked on the screens below).
testCase = 'phone-browser';
{
  const tab = await open();
  const styles = await tab.evaluate(() => {
    const style = (e) => getComputedStyle(e);
    return { input: parseFloat(style(term.textarea).fontSize),
             touchAction: ['html', 'body', '#board', ...Array.from(document.querySelectorAll('#keys button'), (b) => `#${b.id}`)]
               .filter((selector) => style(document.querySelector(selector)).touchAction !== 'none'),
             overscroll: ['html', 'body'].filter((selector) => style(document.querySelector(selector)).overscrollBehaviorY !== 'none'),
             viewport: document.querySelector('meta[name="viewport"]').content };
  });
  expect(styles.input >= 16, `the terminal's text input is at ${styles.input} px, under 16`);
  expect(styles.touchAction.length === 0, `a drag or a double tap may scroll or zoom on ${styles.touchAction.join(', ')}`);
  expect(styles.overscroll.length === 0, `a drag past the top may pull to refresh on ${styles.overscroll.join(', ')}`);
  expect(/viewport-fit=cover/.test(styles.viewport), `the page does not cover the screen: ${styles.viewport}`);
  await tab.close();
}

// The screens, in CSS pixels: phones upright and sideways, tablets, desktops.
// An iPhone's safe area: the notch above and the home indicator below,
// upright; sideways, the notch to one side, rounded corners to the other.
const upright = { top: 47, bottom: 34 }, sideways = { left: 47, right: 47, bottom: 21 };
const screens = [
  { width: 360, height: 640, touch: true }, { width: 390, height: 844, touch: true, insets: upright },
  { width: 640, height: 360, touch: true }, { width: 844, height: 390, touch: true, insets: sideways },
  { width: 768, height: 1024, touch: true }, { width: 1024, height: 768, touch: true },
  { width: 1280, height: 800 }, { width: 1920, height: 1080 },
];
const named = (screen) => `${screen.width}x${screen.height}${screen.touch ? '-touch' : ''}`;

// Touch, where the engine emulates a touch screen: on a phone, the buttons
// (found by their names, each label on one line) and swipes on the board do
// what their keys do, as soon as the finger is down or has moved far
// enough, not at its lift; a tap brings up no on-screen keyboard. A
// hardware keyboard still steers on a tablet.
if (browser.touch) {
  const centre = (selector) => tab.evaluate((selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);
  let tab = null;
  testCase = 'touch-buttons';
  {
    tab = await open('', { screen: screens[0] });
    const button = (name) => `button[aria-label="${name}"]`;
    const names = await tab.evaluate(() => Array.from(document.querySelectorAll('#keys button'), (b) => b.getAttribute('aria-label')));
    expect(names.length === 5, `not five buttons: ${JSON.stringify(names)}`);
    const wrapped = await tab.evaluate(() => Array.from(document.querySelectorAll('#keys button'))
      .filter((b) => { const r = document.createRange(); r.selectNodeContents(b); return r.getClientRects().length > 1; })
      .map((b) => b.getAttribute('aria-label')));
    expect(wrapped.length === 0, `labels over more than one line: ${wrapped}`);
    // Held down: the button steers on its press, the finger lifted after.
    const held = (name) => async () => {
      const at = await centre(button(name));
      await tab.touch('touchStart', [{ ...at, id: 1 }]);
      const turned = await waitForRows(tab, (rows) => head(rows) !== null && head(rows).r !== 8);
      await tab.touch('touchEnd', []);
      expect(turned !== null, `the ${name} button, held down, did not steer`);
    };
    await steers(tab, [['down, held', held('down'), 0, 1], ['right', () => tab.tap(button('right')), 1, 0],
                       ['left', () => tab.tap(button('left')), -1, 0], ['up', () => tab.tap(button('up')), 0, -1]],
                 () => tab.tap(button('quit')));
    await tab.close();
  }
  // A touch that moves less than 16 px is a tap: the head stays still; one
  // that moves 16 px steers. The engine's own touches send no move that
  // small (its slop), so these are the page's own, as a touch screen's.
  testCase = 'touch-swipe-16px';
  {
    tab = await open('', { screen: screens[0] });
    const touchMoving = (moves) => tab.evaluate((moves) => {
      const board = document.getElementById('board');
      const r = board.getBoundingClientRect();
      const at = (dx) => new Touch({ identifier: 7, target: board, clientX: r.left + r.width / 2 + dx,
                                     clientY: r.top + r.height / 2 });
      const send = (type, dx, down) => board.dispatchEvent(new TouchEvent(type, {
        changedTouches: [at(dx)], touches: down ? [at(dx)] : [], bubbles: true, cancelable: true }));
      send('touchstart', 0, true);
      for (const dx of moves)
        send('touchmove', dx, true);
      send('touchend', moves[moves.length - 1], false);
    }, moves);
    const rows = await waitForRows(tab, startFrame);
    expect(rows !== null, 'no start frame');
    if (rows !== null) {
      await touchMoving([4, 8, 12, 15]);
      expect((await waitForRows(tab, (rows) => !startFrame(rows), 300)) === null, 'a touch that moved 15 px steered');
      await touchMoving([8, 16]);
      expect((await waitForRows(tab, movedBy(head(rows), 1, 0))) !== null, 'a touch that moved 16 px did not steer');
    }
    await tab.close();
  }
  testCase = 'touch-swipes';
  {
    tab = await open('', { screen: screens[0] });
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
  // A swipe steers once it has gone far enough, the finger still down, and
  // once only, however far it goes on; a second finger neither steers nor
  // moves the first's start; a cancelled touch leaves nothing behind, and
  // the next swipe steers. Each move is watched as the head's own row or
  // column, kept for 30 cells, or its turn.
  testCase = 'touch-swipe-held';
  {
    tab = await open('', { screen: screens[0] });
    const keeps = async (how, from, dc, dr) => {
      let cells = 0, last = from;
      const rows = await waitForRows(tab, (rows) => {
        const now = head(rows);
        if (now === null || (dc !== 0 ? now.r !== from.r : now.c !== from.c))
          return true;
        cells += dc !== 0 ? steps(now.c, last.c, 20) : steps(now.r, last.r, 17);
        last = now;
        return cells >= 30;
      });
      expect(rows !== null && cells >= 30, `${how}: the head turned, to ${JSON.stringify(rows && head(rows))}`);
    };
    let rows = await waitForRows(tab, startFrame);
    const at = await centre('.xterm-screen');
    const touches = (...points) => points.map(([dx, dy, id]) => ({ x: at.x + dx, y: at.y + dy, id }));
    await tab.touch('touchStart', touches([0, 0, 1]));
    await tab.touch('touchMove', touches([0, 40, 1]));
    rows = await waitForRows(tab, movedBy(head(rows), 0, 1));
    expect(rows !== null, 'a swipe down, the finger still down, did not steer');
    await tab.touch('touchMove', touches([80, 40, 1]));
    if (rows !== null)
      await keeps('the same swipe, gone on right', head(rows), 0, 1);
    await tab.touch('touchEnd', []);
    // A second finger, down and swiping left while the first stays.
    rows = await rowsOf(tab);
    await tab.touch('touchStart', touches([0, 0, 2]));
    await tab.touch('touchStart', touches([0, 0, 2], [60, 60, 3]));
    await tab.touch('touchMove', touches([0, 0, 2], [-40, 60, 3]));
    await tab.touch('touchMove', touches([0, 0, 2], [-80, 60, 3]));
    await keeps('a second finger\'s swipe left', head(rows), 0, 1);
    await tab.touch('touchMove', touches([0, 0, 2])); // the second finger lifted
    // The first finger's own swipe right, from its own start.
    await tab.touch('touchMove', touches([30, 0, 2]));
    rows = await waitForRows(tab, movedBy(head(await rowsOf(tab)), 1, 0));
    expect(rows !== null, 'the first finger\'s swipe right, with a second finger down before, did not steer');
    await tab.touch('touchEnd', []);
    // A touch cancelled, then a swipe up.
    await tab.touch('touchStart', touches([0, 0, 4]));
    await tab.touch('touchCancel', []);
    await tab.swipe(0, -80);
    rows = await waitForRows(tab, movedBy(head(await rowsOf(tab)), 0, -1));
    expect(rows !== null, 'a swipe up after a cancelled touch did not steer');
    await tab.close();
  }
  testCase = 'touch-tablet-keyboard';
  {
    tab = await open('', { screen: screens[4] });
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
  // Inside the window and its safe area, where the engine emulates one.
  const safe = { top: 0, right: 0, bottom: 0, left: 0, ...(browser.insets ? screen.insets : {}) };
  const inside = ([l, t, r, b]) => l >= safe.left && t >= safe.top && r <= view.width - safe.right + 0.5 &&
                                   b <= view.height - safe.bottom + 0.5;
  const [left, top, right, bottom] = view.board;
  const frameRight = left + ((right - left) * 22) / view.columns;
  expect(inside(view.board), `the board at ${view.board.map(Math.round)} is not inside ${view.width}x${view.height}` +
                             ` less the safe area's insets ${JSON.stringify(safe)}`);
  expect(view.buttons.length === (screen.touch ? 5 : 0),
         `${view.buttons.length} buttons shown on a screen ${screen.touch ? 'with' : 'without'} touch`);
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
  const tab = await open('', { screen });
  if (tab === null) {
    console.log(`web_test: ${engine} cannot take a window of ${named(screen)}; not tried there`);
    continue;
  }
  await waitForRows(tab, startFrame);
  laidOut(await layout(tab), screen);
  if (screen.width < screen.height) {
    testCase = `screen-${named(screen)}-turned`;
    const turned = { ...screen, width: screen.height, height: screen.width, insets: screen.insets && sideways };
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

// A screen with a mouse and a touch screen both (a laptop's), in Firefox,
// which alone can be told of one: the buttons shown, inside the window,
// and the terminal's input asks for no on-screen keyboard.
if (engine === 'firefox') {
  testCase = 'screen-fine-and-coarse';
  const both = await launch(engine, folder, bad, served.origin, { pointers: 'fine and coarse' });
  const tab = await both.open();
  await waitForRows(tab, startFrame);
  const media = await tab.evaluate(() => ['(pointer: fine)', '(any-pointer: coarse)'].map((m) => matchMedia(m).matches));
  expect(media.every(Boolean), `the screen is not pointed at and touched both: ${media}`);
  laidOut(await layout(tab), { ...desktop, touch: true });
  const mode = await tab.evaluate(() => term.textarea.getAttribute('inputmode'));
  expect(mode === 'none', `the terminal's input asks for an on-screen keyboard (inputmode ${mode})`);
  await tab.close();
  await both.close();
}

// Laid out while the terminal has no size (its cells of 0 px, as in a page
// not yet shown), the board is left as it was, and it is laid out whole
// once the terminal has a size again.
testCase = 'fit-no-cell';
{
  const tab = await open();
  await waitForRows(tab, startFrame);
  const before = await layout(tab);
  const fonts = await tab.evaluate(() => {
    term.element.style.display = 'none';
    fit();
    const hidden = term.options.fontSize;
    term.element.style.display = '';
    fit();
    return [hidden, term.options.fontSize];
  });
  expect(fonts.every((font) => font === before.font),
         `the font was ${before.font} px, ${fonts[0]} laid out with no cell, ${fonts[1]} after`);
  laidOut(await layout(tab), desktop);
  await tab.close();
}

// A screen reader is told the score as it changes and the prompt at the
// end, never the frames: the text of every live region, read over and over
// while a game that eats two fruits plays, and once it has ended.
testCase = 'screen-reader';
{
  const tab = await open('?keys=' + encodeURIComponent(steer(2) + 'x'));
  const heard = new Set();
  let rows = null;
  const end = Date.now() + patienceMs;
  while (rows === null && Date.now() < end) {
    const now = await rowsOf(tab);
    if (ended(now))
      rows = now;
    for (const text of await tab.liveText())
      heard.add(text);
  }
  expect(rows !== null, 'the game did not end');
  const told = [...heard].filter((text) => !/^(Score:\d+(\. Press any key to play again\.)?)?$/.test(text));
  expect(told.length === 0, `a screen reader is told more than the score and the prompt: ${JSON.stringify(told).slice(0, 300)}`);
  const last = rows && `${rows[19]}. ${prompt}`;
  expect(rows === null || (await tab.liveText()).includes(last), `a screen reader is not told "${last}" at the end`);
  await tab.close();
}

// The terminal's writes over 600 frames of a game heading right: each one
// whole frame, opened with synchronized output and the cursor sent home and
// closed with erase-below and the end of synchronized output, so that it is
// drawn over the last in place; none shorter than the game's pause.
// Measured: the frame period; the first frame's time from the start of loading, where the engine
// runs a script before the page's own (elsewhere the writes are watched
// from the page's load on).
testCase = 'measure';
{
  const early = engine !== 'webkit';
  const tab = await open('?keys=d', { early: early ? watchFrames : null });
  if (!early)
    await tab.evaluate(watchFrames);
  const frames = await tab.evaluate(async (patience) => {
    const end = performance.now() + patience;
    while (frameTimes.length < 651 && performance.now() < end)
      await new Promise((resolve) => setTimeout(resolve, 50));
    return frameTimes.length;
  }, patienceMs);
  expect(frames >= 651, `only ${frames} frames`);
  const game = await tab.evaluate(() => ({ first: frameTimes[0], period: (frameTimes[650] - frameTimes[50]) / 600 }));
  console.log(`web_test: ${engine}: frame period ${game.period.toFixed(3)} ms (make bench-web compares it with the floor)` +
              (early ? `; first frame ${game.first.toFixed(0)} ms after the page began to load` : ''));
  // The pause is 10 ms, and no frame is shorter, however loaded the machine.
  // The frames are timed as they reach the page from the game's thread, and
  // the page's thread may take several at once after a stall: their mean
  // is the bound, from the 50th frame on, once loading is done, with half
  // a millisecond for a stall at the start of the 600.
  expect(game.period >= 9.5, `frames shorter than the pause: ${game.period.toFixed(2)} ms on average`);
  const stray = await tab.evaluate(() => strayWrites);
  expect(stray.length === 0, `writes that are not one whole frame: ${JSON.stringify(stray.slice(0, 2))}`);
  await tab.close();
}

// Served by a web host (the test's own server, the page's folder under
// /wraptail/), the page keeps itself for play offline: its service worker
// takes charge, with one cache of its scope, named by its files' digest;
// then the page loads and plays a key script to the rules' last frame from
// the folder's own address (the manifest's start_url, as an installed app
// opens it) with the network gone, from a host answering 503 to every
// request, and from one that never answers. A second build with one file
// changed, the version the same, is shown at the next load and replaces the
// cache; the page served under a second path keeps a cache of its own, and
// the first path's stays and still plays offline. Chromium must find the page installable. Opened
// from its folder, the page registers no worker (and logs no error, as on
// every tab).
const serviceWorker = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/service_worker.cmake');
const digestOf = (folder) => /const digest = '([^']+)'/.exec(readFileSync(path.join(folder, 'sw.js'), 'latin1'))[1];
const cacheOf = (url, folder) => `wraptail ${url} ${digestOf(folder)}`;
// The caches of the scopes named once a service worker is in charge of the
// tab and they pass settled(names), or as they are when the wait ends.
// Chromium looks for a new build's worker some while after the page has
// loaded (9 to 60 s here, under the DevTools protocol), so the wait for a
// new build is longer.
async function cachesWhen(tab, settled, scopes, waitMs = patienceMs) {
  const end = Date.now() + waitMs;
  for (;;) {
    const all = await tab.evaluate(async () => (navigator.serviceWorker?.controller ? caches.keys() : []));
    const now = all.filter((name) => scopes.some((scope) => name.startsWith(`wraptail ${scope} `))).sort();
    if (settled(now) || Date.now() > end)
      return now;
    await sleep(50);
  }
}
// The caches of the scopes named, once they are the names given.
const cachesAre = (tab, names, scopes, waitMs) =>
  cachesWhen(tab, (now) => JSON.stringify(now) === JSON.stringify([...names].sort()), scopes, waitMs);
const servedPage = served.url + 'index.html';
// The host lets the browser keep each file for an hour, as many do, so that
// a new build shown at the next load is the worker's revalidation's, not
// the browser's HTTP cache's. WebKitGTK, so told, was seen to ask the host
// for nothing more after the cases of a host failing, the worker's own
// fetches and its update included, and to show the last build; there
// every answer is no-cache.
if (engine !== 'webkit')
  served.keep = 'max-age=3600';
testCase = 'served';
{
  const tab = await open('', { page: servedPage });
  const names = await cachesAre(tab, [cacheOf(served.url, folder)], [served.url]);
  expect(JSON.stringify(names) === JSON.stringify([cacheOf(served.url, folder)]),
         `no service worker in charge with the cache ${cacheOf(served.url, folder)} alone: ${JSON.stringify(names)}`);
  if (tab.installabilityErrors) {
    const errors = await tab.installabilityErrors();
    expect(errors.length === 0, `the page is not installable: ${JSON.stringify(errors)}`);
  }
  await tab.close();
}
for (const host of ['offline', 'failing', 'silent']) {
  testCase = `served-${host}`;
  served.host = host;
  const keys = steer(2) + 'x';
  const opened = Date.now();
  const tab = await open('?keys=' + encodeURIComponent(keys), { page: served.url });
  // The offline copy stands in once the host has not answered for 3 s.
  const first = await waitForRows(tab, (rows) => rows[19] !== undefined && rows[19].startsWith('Score:'));
  expect(first !== null && Date.now() - opened < 10000,
         `the first frame came ${Date.now() - opened} ms after the page was opened, not within 10 s`);
  await playsToRulesEnd(tab, keys);
  await tab.close();
  served.host = 'online';
  served.dropHung();
}
testCase = 'served-next-build';
{
  const next = path.join(kept, 'next-build');
  rmSync(next, { recursive: true, force: true });
  cpSync(folder, next, { recursive: true });
  const edit = (file, change) => writeFileSync(path.join(next, file), change(readFileSync(path.join(next, file), 'latin1')));
  edit('index.html', (text) => text.replace('<body>', '<body data-build="next">'));
  // The build's own step, on the changed files.
  const files = /const files = \['\.\/', ([^\]]*)\]/.exec(readFileSync(path.join(folder, 'sw.js'), 'latin1'))[1]
    .split(', ').map((name) => name.slice(1, -1));
  execFileSync('cmake', [`-DTEMPLATE=${path.join(path.dirname(serviceWorker), 'sw.js')}`, `-DPAGE=${next}`,
                         `-DFILES=${files.join(';')}`, `-DOUTPUT=${path.join(next, 'sw.js')}`, '-P', serviceWorker]);
  expect(digestOf(next) !== digestOf(folder), 'the changed build has the same digest');
  served.roots['/wraptail/'] = next;
  const tab = await open('', { page: servedPage });
  expect((await tab.evaluate(() => document.body.dataset.build)) === 'next', 'the page shown is not the next build\'s');
  const names = await cachesAre(tab, [cacheOf(served.url, next)], [served.url], 3 * patienceMs);
  expect(JSON.stringify(names) === JSON.stringify([cacheOf(served.url, next)]),
         `the caches are ${JSON.stringify(names)}, not the next build's alone`);
  await tab.close();
  served.roots['/wraptail/'] = folder;
}
testCase = 'served-two-copies';
{
  served.roots['/again/'] = folder;
  const again = `${served.origin}/again/`;
  const tab = await open('', { page: again });
  const names = await cachesAre(tab, [cacheOf(again, folder)], [again]);
  expect(JSON.stringify(names) === JSON.stringify([cacheOf(again, folder)]),
         `the second copy's caches are ${JSON.stringify(names)}, not ${cacheOf(again, folder)} alone`);
  // The first copy's worker may be updating itself to the build its path
  // serves again, in the background: its new cache made, the last build's
  // not yet deleted. Its caches settle to one; none is the fault.
  const first = await cachesWhen(tab, (now) => now.length === 1, [served.url]);
  expect(first.length === 1, `the first copy's caches, with the second's in place, are ${JSON.stringify(first)}`);
  await tab.close();
  // The first copy, its cache kept, still plays offline.
  served.host = 'offline';
  const keys = 'ddssx';
  const offline = await open('?keys=' + keys, { page: served.url });
  await playsToRulesEnd(offline, keys);
  await offline.close();
  served.host = 'online';
}
testCase = 'folder-no-worker';
{
  const tab = await open();
  expect((await waitForRows(tab, startFrame)) !== null, 'no start frame');
  const registered = await tab.evaluate(async () => {
    if (!('serviceWorker' in navigator))
      return null;
    try {
      return (await navigator.serviceWorker.getRegistrations()).length;
    } catch {
      return 0; // service workers refused to a page from a folder, as Chromium does
    }
  });
  expect(registered === 0, registered === null ? 'this browser has no service worker API: nothing was checked'
                                               : `${registered} service workers registered from the folder`);
  await tab.close();
}

// Failures shown: a copy of the page broken one way, served under a path of
// its own, puts a message on the board saying what failed (its own error's
// text names nothing) and what to try, and the tests are told of the error.
const failures = {
  'no-webassembly': [['index.html', (text) => text.replace('<script src="xterm.js">',
                                                           '<script>delete window.WebAssembly;</script><script src="xterm.js">')],
                     /WebAssembly/],
  'worker-fails': [['wraptail.js', () => "function wraptailWorker() { throw new Error('broken at its start'); }"],
                   /worker/],
  'game-dies': [['wraptail.js', (text) => text.replace('pageKey: takeKey,', "pageKey: () => { throw new Error('broken in play'); },")],
                /game failed/],
  'page-script-fails': [['page.js', (text) => "throw new Error('a broken page');\n" + text], /script/],
  'page-promise-fails': [['page.js', (text) => "Promise.reject(new Error('a broken promise'));\n" + text],
                         /script failed \(Error: a broken promise\)/],
};
for (const [name, [[file, change], says]] of Object.entries(failures)) {
  testCase = `failure-${name}`;
  const broken = path.join(kept, `broken-${name}`);
  rmSync(broken, { recursive: true, force: true });
  cpSync(folder, broken, { recursive: true });
  const original = readFileSync(path.join(broken, file), 'latin1');
  expect(change(original) !== original, `the copy of ${file} is not broken`);
  writeFileSync(path.join(broken, file), change(original));
  served.roots[`/broken-${name}/`] = broken;
  const told = [];
  const tab = await open('', { page: `${served.origin}/broken-${name}/index.html`, fault: (why) => told.push(why) });
  const end = Date.now() + patienceMs;
  let shown = null;
  while (shown === null && Date.now() < end) {
    shown = await tab.evaluate(() => {
      const failure = document.getElementById('failure');
      return failure.hidden || failure.offsetHeight === 0 ? null : failure.textContent;
    });
    await sleep(20);
  }
  await tab.close();
  expect(shown !== null && says.test(shown) && /another browser/.test(shown),
         shown === null ? 'nothing shown on the board' : `the board says "${shown}"`);
  expect(told.length > 0, 'the tests were told of no error');
}

await browser.close();
await served.close();
console.log(`web_test: ${engine}: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
