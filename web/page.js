// The page's side of the game: a terminal of the frame's size for the game
// to draw on, laid out as large as the board's room allows; the player's
// keys, typed, from the touch buttons or from swipes on the board; and the
// game itself, in a Web Worker started from the text of wraptail.js's
// wraptailWorker (web/worker.js), so that the terminal's parsing and
// drawing on this thread never hold up the game's frames on that one. A
// worker from a file of the page's folder would be refused on a page opened
// from a folder (file://); one from the text the page already holds starts
// there as on a web host.
//
// ?keys=CODES plays that script, one code a frame, as a pipe does: the codes
// are all posted at the start, and the page's own keys are not posted until
// the game ends.
'use strict';

// The messages between this page and the game's worker, by their type.
const Message = Object.freeze({
  keys: 'keys', // to the worker: codes, key codes for the game, oldest first
  write: 'write', // to the page: bytes, for the terminal
  gameOver: 'gameOver', // to the page: the game has ended, and its prompt follows
});

// The frame's 22 columns, widened to hold the prompt below the last frame on
// one line, and its 20 lines with the one the prompt takes.
const columns = 28;
const rows = 21;

const term = new Terminal({ cols: columns, rows: rows, convertEol: true, cursorBlink: false,
                            fontSize: 16, scrollback: 0,
                            theme: { background: '#111' } }); // the page's own, so that the board stands alone
const board = document.getElementById('board');
term.open(board);
window.term = term; // for the tests, which read the board from its rows
// Where the screen is touched, focus in the terminal's text input must not
// bring up the on-screen keyboard over the board; a hardware keyboard still
// types into it.
const touch = matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
if (touch)
  term.textarea.setAttribute('inputmode', 'none');

// What a screen reader is told, in a live region of the page's own: the
// score each time it changes and the prompt at the end, read from the rows
// once the terminal has taken each frame, never the frames themselves (the
// terminal's own screen reader mode puts every line it is given in its live
// region, hundreds a second).
const spoken = document.getElementById('spoken');
function speak() {
  const line = (row) => term.buffer.active.getLine(row).translateToString(true);
  const news = line(rows - 1) === '' ? line(rows - 2) : `${line(rows - 2)}. ${line(rows - 1)}`;
  if (news.startsWith('Score:') && news !== spoken.textContent)
    spoken.textContent = news;
}

const game = new Worker(URL.createObjectURL(new Blob([`(${wraptailWorker})(${JSON.stringify(Message)});`],
                                                     { type: 'text/javascript' })));
let scripted = false; // a key script plays, and the player's keys are not posted
game.onmessage = (event) => {
  if (event.data.type === Message.write) {
    if (performance.getEntriesByName('wraptail first frame').length === 0)
      performance.mark('wraptail first frame'); // the page's pace, for its benchmark
    term.write(event.data.bytes, speak);
  } else if (event.data.type === Message.gameOver) {
    scripted = false; // the page's own keys answer the prompt
  }
};
const post = (text) => game.postMessage({ type: Message.keys, codes: Array.from(new TextEncoder().encode(text)) });
function press(text) {
  if (!scripted)
    post(text);
}
term.onData(press);
for (const button of document.querySelectorAll('#keys button'))
  button.addEventListener('click', () => { press(button.dataset.key); term.focus(); });
board.addEventListener('click', () => term.focus());

// A swipe on the board steers as its key does, by its main direction; a
// touch that hardly moves is a tap.
let swipeFrom = null;
board.addEventListener('touchstart', (event) => {
  const t = event.changedTouches[0];
  swipeFrom = { x: t.clientX, y: t.clientY };
}, { passive: true });
board.addEventListener('touchend', (event) => {
  const t = event.changedTouches[0];
  if (swipeFrom === null)
    return;
  const dx = t.clientX - swipeFrom.x, dy = t.clientY - swipeFrom.y;
  swipeFrom = null;
  if (Math.max(Math.abs(dx), Math.abs(dy)) < 16)
    return;
  press(Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? 'd' : 'a') : (dy > 0 ? 's' : 'w'));
  if (event.cancelable)
    event.preventDefault(); // no click, and no focus, from a swipe
});

// The frame's 22 columns centred on the board: the terminal, 6 columns
// wider for the prompt, is moved right by half of those.
const spare = columns - 22;
// The font as large as fits the board's room: the whole terminal in view
// with the frame centred, nothing wider than the window. The cells' sizes
// are rounded, so the size scaled from the last one is then stepped to the
// largest that fits.
function fit() {
  const grid = term.element.querySelector('.xterm-screen');
  const needed = () => ({ width: (grid.offsetWidth * (columns + spare)) / columns, height: grid.offsetHeight });
  const free = { width: board.clientWidth - 2, height: board.clientHeight - 2 };
  const now = needed();
  const scale = Math.min(free.width / now.width, free.height / now.height);
  const fits = () => needed().width <= free.width && needed().height <= free.height;
  term.options.fontSize = Math.max(6, Math.floor(term.options.fontSize * scale));
  while (fits()) // as large as fits, a step at a time from the estimate
    term.options.fontSize += 1;
  while (term.options.fontSize > 6 && !fits())
    term.options.fontSize -= 1;
  term.element.style.transform = `translateX(${(spare / 2) * (grid.offsetWidth / columns)}px)`;
}
// Whatever changes the board's room (a window resized, a phone turned, the
// text beside it wrapped anew) lays the terminal out again.
new ResizeObserver(fit).observe(board);

// Served over http(s), the page keeps itself for play offline (sw.js);
// opened from a folder, it is already on the machine, and a browser would
// refuse the worker there.
if ((location.protocol === 'http:' || location.protocol === 'https:') && 'serviceWorker' in navigator)
  navigator.serviceWorker.register('sw.js');

const script = new URLSearchParams(location.search).get('keys');
if (script !== null) {
  post(script);
  scripted = true;
}
term.focus();
