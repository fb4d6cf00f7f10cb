// The composition root: the program's entry point wires the parts of this build together.

#include "app/desktop/shell/desktop_app.hpp"
#include "app/entry/main_entry.hpp"
#include "app/mcp/mcp_setup.hpp"

int main(int argc, char** argv) {
  const tavimond::Main::Wiring wiring{.mcpStarter = tavimond::MCPSetup::starter(),
                                      .desktop = tavimond::desktop::runDesktop};
  return tavimond::Main::main(argc, argv, wiring);
}
