// The page's side of the game: a terminal of the size the game asks for, laid
// out as large as the board's room allows; the player's keys, typed, from
// the touch buttons or from swipes on the board; what a screen reader is
// told; and the game itself, in a Web Worker started from the text of
// wraptail.js's wraptailWorker (web/worker.js), so that the terminal's
// parsing and drawing on this thread never hold up the game's frames on
// that one. A worker from a file of the page's folder would be refused on a
// page opened from a folder (file://); one from the text the page already
// holds starts there as on a web host. What fails is shown on the board
// (index.html's showFailure).
//
// ?keys=CODES plays that script, one code a frame, as a pipe does: the codes
// are all posted at the start, and the page's own keys are not posted until
// the game ends.
'use strict';

// The messages between this page and the game's worker, by their type.
const Message = Object.freeze({
  keys: 'keys', // to the worker: codes, key codes for the game, oldest first
  size: 'size', // to the page, before the first write: columns, rows, the terminal's size; frameColumns, the frame's width
  write: 'write', // to the page: bytes, for the terminal
  gameOver: 'gameOver', // to the page: the game has ended, and its prompt follows
  failed: 'failed', // to the page: why, the game could not start or stopped
});

const board = document.getElementById('board');
let frameColumns = 0; // the frame's width in the terminal's columns, centred on the board; 0 until the game says

// The terminal, on the board; its size is the game's to set (Message.size).
function startTerminal() {
  const term = new Terminal({ convertEol: true, cursorBlink: false, fontSize: 16, scrollback: 0,
                              theme: { background: '#111' } }); // the page's own, so that the board stands alone
  term.open(board);
  // Where the screen is touched, focus in the terminal's text input must not
  // bring up the on-screen keyboard over the board; a hardware keyboard
  // still types into it.
  if (matchMedia('(any-pointer: coarse)').matches || navigator.maxTouchPoints > 0)
    term.textarea.setAttribute('inputmode', 'none');
  board.addEventListener('click', () => term.focus());
  return term;
}

// What a screen reader is told, in a live region of the page's own: the
// score each time it changes and the prompt at the end, read from the rows
// once the terminal has taken each frame, never the frames themselves (the
// terminal's own screen reader mode puts every line it is given in its live
// region, hundreds a second).
function speak() {
  const spoken = document.getElementById('spoken');
  const line = (row) => term.buffer.active.getLine(row).translateToString(true);
  const last = term.rows - 1;
  const news = line(last) === '' ? line(last - 1) : `${line(last - 1)}. ${line(last)}`;
  if (news.startsWith('Score:') && news !== spoken.textContent)
    spoken.textContent = news;
}

// The font as large as fits the board's room: the whole terminal in view
// with the frame centred, nothing wider than the window. The cells' sizes
// are rounded, so the size scaled from the last one is then stepped to the
// largest that fits, a few steps at most. Nothing is done before the game
// has said its size, or while the terminal is not laid out (a cell of no
// size).
function fit() {
  const grid = term.element.querySelector('.xterm-screen');
  if (frameColumns === 0 || grid.offsetWidth === 0 || grid.offsetHeight === 0)
    return;
  const spare = term.cols - frameColumns; // the frame is moved right by half of these
  const needed = () => ({ width: (grid.offsetWidth * (term.cols + spare)) / term.cols, height: grid.offsetHeight });
  const free = { width: board.clientWidth - 2, height: board.clientHeight - 2 };
  const fits = () => needed().width <= free.width && needed().height <= free.height;
  const scale = Math.min(free.width / needed().width, free.height / needed().height);
  const smallest = 6;
  term.options.fontSize = Math.max(smallest, Math.floor(term.options.fontSize * scale));
  for (let step = 0; step < 8 && fits(); step++)
    term.options.fontSize += 1;
  for (let step = 0; step < 16 && term.options.fontSize > smallest && !fits(); step++)
    term.options.fontSize -= 1;
  term.element.style.transform = `translateX(${(spare / 2) * (grid.offsetWidth / term.cols)}px)`;
}

// The game's worker, its frames written to the terminal; what it cannot do
// is shown. post(text) sends it keys.
function startGame() {
  if (typeof WebAssembly !== 'object') {
    showFailure('this browser runs no WebAssembly, which the game needs (it may be turned off, ' +
                'as Lockdown Mode does on an iPhone)');
    return null;
  }
  const game = new Worker(URL.createObjectURL(new Blob([`(${wraptailWorker})(${JSON.stringify(Message)});`],
                                                       { type: 'text/javascript' })));
  game.onmessage = (event) => {
    const message = event.data;
    if (message.type === Message.write) {
      if (performance.getEntriesByName('wraptail first frame').length === 0)
        performance.mark('wraptail first frame'); // the page's pace, for its benchmark
      term.write(message.bytes, speak);
    } else if (message.type === Message.size) {
      frameColumns = message.frameColumns;
      term.resize(message.columns, message.rows);
      fit();
    } else if (message.type === Message.gameOver) {
      scripted = false; // the page's own keys answer the prompt
    } else if (message.type === Message.failed) {
      showFailure(`the game failed (${message.why})`);
    }
  };
  game.onerror = (event) => {
    event.preventDefault(); // shown here, not logged as well
    showFailure(`the game's worker failed (${event.message || 'it could not start'})`);
  };
  return game;
}
const post = (text) => game?.postMessage({ type: Message.keys, codes: Array.from(new TextEncoder().encode(text)) });
let scripted = false; // a key script plays, and the player's keys are not posted

// A key from the player: the game's, unless a script plays.
function press(text) {
  if (!scripted)
    post(text);
}

// The touch buttons steer as soon as they are pressed, not at the lift as a
// click comes; a click with no press before it (a keyboard's, or a screen
// reader's) steers too.
function takeButtons() {
  for (const button of document.querySelectorAll('#keys button')) {
    let pressed = false; // a pointer has pressed this button, and its click is not another press
    button.addEventListener('pointerdown', () => {
      pressed = true;
      press(button.dataset.key);
    });
    button.addEventListener('pointercancel', () => { pressed = false; });
    button.addEventListener('click', () => {
      if (!pressed)
        press(button.dataset.key);
      pressed = false;
      term.focus();
    });
  }
}

// A swipe on the board steers as its key does, by its main direction, once
// it has gone swipeMin pixels, with the finger still down: once a swipe,
// and by the first finger alone. A touch that moves less is a tap.
const swipeMin = 16;
function takeSwipes() {
  let swipe = null; // the touch that steers: its identifier, where it began, and whether it has steered
  const ours = (event) => swipe && Array.from(event.changedTouches).find((t) => t.identifier === swipe.id);
  board.addEventListener('touchstart', (event) => {
    if (swipe !== null)
      return;
    const t = event.changedTouches[0];
    swipe = { id: t.identifier, x: t.clientX, y: t.clientY, steered: false };
  }, { passive: true });
  board.addEventListener('touchmove', (event) => {
    const t = ours(event);
    if (!t || swipe.steered)
      return;
    const dx = t.clientX - swipe.x, dy = t.clientY - swipe.y;
    if (Math.max(Math.abs(dx), Math.abs(dy)) < swipeMin)
      return;
    swipe.steered = true;
    press(Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? 'd' : 'a') : (dy > 0 ? 's' : 'w'));
  }, { passive: true });
  const end = (event) => {
    if (!ours(event))
      return;
    if (swipe.steered && event.cancelable)
      event.preventDefault(); // no click, and no focus, from a swipe
    swipe = null;
  };
  board.addEventListener('touchend', end);
  board.addEventListener('touchcancel', end);
}

// Served over http(s), the page keeps itself for play offline (sw.js) and
// names its manifest, for installing; opened from a folder, it is already
// on the machine, a browser would refuse the worker there, and the
// manifest, asked for across origins, would only be refused.
function keepOffline() {
  if (location.protocol !== 'http:' && location.protocol !== 'https:')
    return;
  const manifest = document.createElement('link');
  manifest.rel = 'manifest';
  manifest.href = 'manifest.webmanifest';
  document.head.append(manifest);
  if ('serviceWorker' in navigator)
    navigator.serviceWorker.register('sw.js');
}

const term = startTerminal();
window.term = term; // for the tests, which read the board from its rows
term.onData(press);
takeButtons();
takeSwipes();
// Whatever changes the board's room (a window resized, a phone turned, the
// text beside it wrapped anew) lays the terminal out again.
new ResizeObserver(fit).observe(board);
const game = startGame();
keepOffline();
const script = new URLSearchParams(location.search).get('keys');
if (script !== null) {
  post(script);
  scripted = true;
}
term.focus();
