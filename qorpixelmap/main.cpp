#include "qorpixelmap/pixelmap_tool.h"

// Stand-alone entry: the tool in its own Tk interpreter.
int main() {
  return qorpixelmap::main_standalone();
}
