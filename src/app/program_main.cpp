// The composition root: the program's entry point wires the parts of this build together.

#include "app/entry/main_entry.hpp"

int main(int argc, char** argv) {
  const tavimond::Main::Wiring wiring{};  // no assistant server in this build
  return tavimond::Main::main(argc, argv, wiring);
}
