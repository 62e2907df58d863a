#include "qorsync/sync_app.h"

int main() {
  return qorsync::main_standalone();
}
