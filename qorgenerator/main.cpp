#include "qorgenerator/window_entry.h"

// Stand-alone entry: the generator in its own Tk interpreter.
int main() {
  return qorgenerator::main();
}
