// QOR Convert's executable.
#include "platform/process.h"
#include "qorconvert/window/startup.h"

int main(int argc, char** argv) {
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  return qorconvert::run_main(argc, argv);
}
