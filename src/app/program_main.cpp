// The composition root: the program's entry point wires the parts of this build together.

#include "app/desktop/desktop_app.hpp"
#include "app/entry/main_entry.hpp"

int main(int argc, char** argv) {
  tavimond::Main::Wiring wiring{};  // no assistant server in this build
  wiring.desktop = tavimond::desktop::runDesktop;
  return tavimond::Main::main(argc, argv, wiring);
}
