# Writes OUTPUT: WORKER (web/worker.js) with the program, PROGRAM
# (Emscripten's build), put in place of the line that names it.
file(READ ${WORKER} worker)
file(READ ${PROGRAM} program)
set(marker "  // createWraptail: the program\n")
string(FIND "${worker}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "${WORKER} has no line for the program")
endif()
string(REPLACE "${marker}" "${program}\n" worker "${worker}")
file(WRITE ${OUTPUT} "${worker}")
