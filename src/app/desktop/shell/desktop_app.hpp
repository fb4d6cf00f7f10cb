#pragma once

// The desktop program: one running copy per batch, the one that holds the batch's lock in the data
// folder (a later launch hands its files and links to it and ends; one that cannot reach it opens
// nothing, says why and ends with 1), the application model over Qt's loop, the main window, the
// settings and portfolio windows, and quitting. Every way to quit (the Quit command, closing the last
// window, SIGTERM, SIGINT) waits for a describe run to end, at most 10 seconds; the batch is written as
// the program ends.

namespace tavimond::desktop {

// Runs the program; returns its exit code.
int runDesktop(int argc, char** argv);

}  // namespace tavimond::desktop
