// Process entry: a GUI-subsystem program that never opens a window of its own.
#include <windows.h>

#include "app/run_bridge.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  return pw::RunBridge(commandLine);
}
