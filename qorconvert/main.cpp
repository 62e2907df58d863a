// QOR Convert's executable.
#include "qorconvert/window/startup.h"

int main(int argc, char** argv) {
  return qorconvert::run_main(argc, argv);
}
