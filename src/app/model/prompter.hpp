#pragma once

// Every panel and alert the application model shows goes through this port: the desktop program
// shows them with its toolkit, modal on the GUI thread; tests answer them from a script.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavimond::app {

// An open panel: what it may choose and what it says.
struct OpenPanel {
  std::string message;  // shown above the files; may be empty
  std::string prompt;   // the confirm button's title; empty: the toolkit's own
  bool files = true;
  bool folders = false;
  bool multiple = false;
  bool createFolders = false;
  // Lower-case extensions without the dot that files must have; empty: any file.
  std::vector<std::string> extensions;
};

// A modal question with buttons, the first of which is the default, and an optional check box that
// lets the user keep the answer.
struct Alert {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  std::optional<std::string> suppression;  // the check box's title; none: no box (shown unchecked)
  // The button that Escape and closing the question's window (its close button, Alt+F4) stand for;
  // none: only a button answers.
  std::optional<std::size_t> cancel;
};

struct AlertAnswer {
  std::optional<std::size_t> button;  // the position of the chosen button; none when dismissed
  bool suppressed = false;            // the check box was ticked
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  // The chosen paths in the panel's order; empty when the user cancelled.
  virtual std::vector<std::filesystem::path> open(const OpenPanel& panel) = 0;
  virtual AlertAnswer ask(const Alert& alert) = 0;
};

}  // namespace tavimond::app
