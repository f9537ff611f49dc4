// A platform layer for tests: keys come from a string, frames go to std::cout
// as the real layer writes them on a pipe, and pauses cost nothing.
#pragma once

#include <string>

// Queues key codes for KeyWaiting and ReadKey, replacing what is queued.
void FakeKeys(const std::string &keys);

// How many queued codes have not been read yet.
std::size_t FakeKeysLeft();
