// SPDX-License-Identifier: MIT
// The one window: its fixed components (menu, commands, open dialog, browser
// view) in GTK, with behaviour delegated to TForm1.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quirelle::ui {

struct ProgramContext {
  std::string executable_path;               // real path of the executable
  std::optional<std::string> first_argument;  // the book named at start, if any
};

class MainWindow {
 public:
  explicit MainWindow(ProgramContext context);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and starts the browser engine.
  void Show();
  // Runs `closed` once when the window is closed (close button or exit entry).
  void SetOnClosed(std::function<void()> closed);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quirelle::ui
