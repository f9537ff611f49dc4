// The game's side of the web page, run in a Web Worker so that the game's
// loop and the page's terminal (its parsing and drawing) each have a thread
// of their own, and neither holds up the other's frames.
//
// The page (page.js) starts the worker from this function's text, which it
// holds as wraptail.js's wraptailWorker, and passes it the names of the
// messages between them (Message). The worker runs the program, a new
// instance each game, its state loaded afresh, and gives it the three
// functions that console/platform_web.cpp calls:
// - pageWrite(bytes) posts the bytes to the page's terminal (write): all
//   the writes of one turn of the program, from when it wakes to when it
//   next pauses (a frame, drawn whole), in one message, since each message
//   costs both threads time;
// - pageKey() takes the oldest key code the page has posted (keys), or -1
//   when none is waiting;
// - pageGameOver() tells the page that the game has ended (gameOver), so
//   that its player's keys, not a script's, answer the prompt; the program
//   itself drops the codes still queued.
//
// The program is Emscripten's build of wraptail, createWraptail; the build
// (web/CMakeLists.txt) puts it in this function where the line naming it
// stands, so that the page holds the worker's whole text in one function.
function wraptailWorker(Message) {
  // createWraptail: the program

  const queue = []; // key codes posted by the page, oldest first
  let written = []; // the bytes written in this turn of the program, not yet posted

  // Posts this turn's writes; called once the program has paused.
  function post() {
    const bytes = new Uint8Array(written.reduce((length, piece) => length + piece.length, 0));
    let at = 0;
    for (const piece of written) {
      bytes.set(piece, at);
      at += piece.length;
    }
    written = [];
    postMessage({ type: Message.write, bytes }, [bytes.buffer]);
  }

  self.onmessage = (event) => {
    if (event.data.type === Message.keys)
      queue.push(...event.data.codes);
  };

  function play() {
    createWraptail({
      pageWrite: (bytes) => {
        if (written.length === 0)
          queueMicrotask(post); // runs once the program yields to the worker's event loop
        written.push(bytes);
      },
      pageKey: () => (queue.length > 0 ? queue.shift() : -1),
      pageGameOver: () => postMessage({ type: Message.gameOver }),
      onExit: () => setTimeout(play, 0),
    });
  }
  play();
}
