// Project1: the program's main block. The process entry point (main on Linux, WinMain's caller
// on Windows) is the class library's, in lib/vcl/entry/Startup.cpp: it sets the process up,
// calls WinMain, and turns an exception that escapes it into the error box and exit code 1.
#include "Unit1.h"

using vcl::Application;

int WinMain() {
  Application->Initialize();
  Application->Title = "VELOR";
  Application->CreateForm(&Form1);
  Application->Run();
  return 0;
}
