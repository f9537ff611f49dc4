// Waiting in the Windows test helpers: for what a helper must see, up to a
// deadline that a loaded machine running Wine does not reach in a passing run.
#pragma once

#include <windows.h>

// Polls what until it holds, up to two minutes; whether it held.
template <typename F> bool WaitUntil(F what) {
  for (int i = 0; i < 2400; i++) {
    if (what())
      return true;
    Sleep(50);
  }
  return false;
}
