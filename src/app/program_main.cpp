#include "app/entry/main_entry.hpp"

int main(int argc, char** argv) { return tavimond::Main::main(argc, argv); }
