// SPDX-License-Identifier: MIT
// The main window's behaviour: its command and browser-view handlers and
// OpenFile. Platform pieces (the view, dialogs, threads) come in through
// interfaces, so the handlers run against fakes in tests. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/handover.h"
#include "ui/view/web_browser.h"

namespace quirelle::ui {

// What the window's platform side offers its handlers.
class FormServices {
 public:
  virtual ~FormServices() = default;
  // The folder of the running executable's real path, with a trailing "/".
  virtual std::string ProgramFolder() = 0;
  // The program's first command-line argument, if any.
  virtual std::optional<std::string> FirstArgument() = 0;
  // Shows OpenDialog1; calls `chosen` with the path if the user confirms.
  virtual void ShowOpenDialog(std::function<void(const std::string&)> chosen) = 0;
  // A modal error box over the window.
  virtual void ShowError(const std::string& message) = 0;
};

class TForm1 : public bridge::BookSink, public std::enable_shared_from_this<TForm1> {
 public:
  TForm1(WebBrowser& browser, FormServices& services, bridge::Dispatcher& dispatcher);

  // Binds the browser view's events to the handlers below.
  void BindEvents();

  void TMSFNCEdgeWebBrowser1Initialized();
  void TMSFNCEdgeWebBrowser1WebMessageReceived(const TWebMessageReceivedParams& Params);
  // The web process ended: the user is told and the reader comes back. The
  // command-line book is no longer handed over by itself once it was the
  // book in the view at two such ends in a row, so that a book that kills
  // the engine cannot do so forever.
  void TMSFNCEdgeWebBrowser1WebProcessTerminated();
  void Action1Execute();  // リセット
  void Action2Execute();  // 開く
  void OpenFile(const std::string& FileName);

  // bridge::BookSink
  void SubmitDeliveryScript(std::string script) override;
  void ReportHandOverFailure(const std::string& file_name, const Error& failure) override;

 private:
  WebBrowser& TMSFNCEdgeWebBrowser1;
  FormServices& services_;
  bridge::Dispatcher& dispatcher_;
  std::string last_opened_;
  int argument_ends_ = 0;
};

// The application title derived from the executable's path: the file name
// cut before its first ".", first character kept, the rest in lower case.
std::string ApplicationTitle(std::string_view executable_path);
// The exit entry's text, "%s を終了" with the title.
std::string ExitEntryText(std::string_view executable_path);

}  // namespace quirelle::ui
