// The game's side of the web page, run in a Web Worker so that the game's
// loop and the page's terminal (its parsing and drawing) each have a thread
// of their own, and neither holds up the other's frames.
//
// The page (page.js) starts the worker from this function's text, which it
// holds as wraptail.js's wraptailWorker, and passes it the names of the
// messages between them (Message). The worker runs the program, a new
// instance each game, its state loaded afresh, and gives it the three
// functions that console/platform_web.cpp calls:
// - pageSize(columns, rows, frameColumns) tells the page the size of
//   terminal the game draws on and the frame's width in it (size), before
//   its first write;
// - pageWrite(bytes) posts the bytes to the page's terminal (write): all
//   the writes of one turn of the program, from when it wakes to when it
//   next pauses (a frame, drawn whole), in one message, since each message
//   costs both threads time;
// - pageKey() takes the oldest key code the page has posted (keys), or -1
//   when none is waiting;
// - pageGameOver() tells the page that the game has ended (gameOver), so
//   that its player's keys, not a script's, answer the prompt; the program
//   itself drops the codes still queued.
// A program that cannot be made (its promise rejected) or that fails as it
// plays (the runtime's quit with an error) is reported to the page
// (failed), which shows it; an error the worker does not catch reaches the
// page as the worker's error event.
//
// The program is Emscripten's build of wraptail, createWraptail; the build
// (web/CMakeLists.txt) puts it in this function where the line naming it
// stands, so that the page holds the worker's whole text in one function.
function wraptailWorker(Message) {
  // createWraptail: the program

  // Key codes posted by the page, oldest first from queue[next]: taken by
  // index, since a script's codes may be a hundred thousand.
  let queue = [];
  let next = 0;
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
      for (const code of event.data.codes) // not push(...codes): a call takes only so many arguments
        queue.push(code);
  };

  function takeKey() {
    if (next < queue.length)
      return queue[next++];
    queue = [];
    next = 0;
    return -1;
  }

  const failed = (why) => postMessage({ type: Message.failed, why: String(why) });
  function play() {
    createWraptail({
      pageSize: (columns, rows, frameColumns) => postMessage({ type: Message.size, columns, rows, frameColumns }),
      pageWrite: (bytes) => {
        if (written.length === 0)
          queueMicrotask(post); // runs once the program yields to the worker's event loop
        written.push(bytes);
      },
      pageKey: takeKey,
      pageGameOver: () => postMessage({ type: Message.gameOver }),
      onExit: () => setTimeout(play, 0),
      // How the program ends: thrown, as the runtime does by itself; an
      // error (status 1) is the runtime's own catch of one in the program,
      // which no promise then reports.
      quit: (status, thrown) => {
        if (status !== 0)
          failed(thrown);
        throw thrown;
      },
    }).catch(failed);
  }
  play();
}
