#include "qorsync/window/sync_app.h"

int main() {
  return qorsync::main_standalone();
}
