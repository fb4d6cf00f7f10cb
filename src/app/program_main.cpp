// The composition root: the program's entry point wires the parts of this build together.

#include "app/entry/main_entry.hpp"
#include "app/mcp/mcp_setup.hpp"

int main(int argc, char** argv) {
  const tavimond::Main::Wiring wiring{tavimond::MCPSetup::starter()};
  return tavimond::Main::main(argc, argv, wiring);
}
