// Key scripts and their frames, for the tests that drive the real program:
//   script_tool steer N   prints keys that eat N fruits and then turn straight
//                         back into the tail, so the game ends by a collision;
//   script_tool frames    reads keys from standard input and prints the frames
//                         that the rules give for them, as the program would;
//   script_tool frames KEYS  the same for the keys given (where standard input
//                         cannot be read to its end, as under Node.js).
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "harness.h"

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "steer") {
    std::cout << SteerIntoTail(argc > 2 ? std::atoi(argv[2]) : 3);
    return 0;
  }
  if (mode == "frames") {
    const std::string keys =
        argc > 2 ? argv[2] : std::string{std::istreambuf_iterator<char>(std::cin), {}};
    std::cout << PlayFrames(keys, 1000000);
    return 0;
  }
  std::cerr << "usage: script_tool steer N | script_tool frames [KEYS] (< keys)\n";
  return 2;
}
