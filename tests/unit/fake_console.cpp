#include "fake_console.h"

#include <iostream>

#include "platform.h"
#include "terminal.h"

static std::string keys;    // codes still to be served
static std::size_t nextKey; // index of the next code in keys

void FakeKeys(const std::string &queued) {
  keys = queued;
  nextKey = 0;
}

std::size_t FakeKeysLeft() { return keys.size() - nextKey; }

void ConsoleOpen() {}
void ConsoleClose() {}
void ConsoleBeginFrame() { std::cout << clearSequence; }
void ConsoleEndFrame() {}
bool KeyWaiting() { return nextKey < keys.size(); }
int ReadKey() { return nextKey < keys.size() ? static_cast<unsigned char>(keys[nextKey++]) : -1; }
void Pause(int) {}
