// Process entry: a GUI-subsystem program that never opens a window of its own.
#include <windows.h>

#include "app/run_bridge.h"
#include "platform/crash.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  // First of all: whatever crashes later, in the bridge or in the plug-in, ends the process at
  // once with a failing exit code, with no dialog for anyone to close.
  pw::sys::EndQuietlyOnCrash();
  return pw::RunBridge(commandLine);
}
