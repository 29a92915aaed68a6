// SPDX-License-Identifier: MIT
// The main window's behaviour: its command and browser-view handlers and
// OpenFile. Platform pieces (the view, dialogs, threads) come in through
// interfaces, so the handlers run against fakes in tests. Main thread only.
#pragma once

#include <atomic>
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
  // Offers the user to stop the reader, whose web process no longer
  // answers; `stop` runs if they choose it. While an offer is on screen,
  // another does nothing.
  virtual void OfferToStop(const std::string& message, std::function<void()> stop) = 0;
  // Takes the offer away: the web process answers again, or has ended.
  virtual void WithdrawStopOffer() = 0;
};

class TForm1 : public bridge::BookSink, public std::enable_shared_from_this<TForm1> {
 public:
  TForm1(WebBrowser& browser, FormServices& services, bridge::Dispatcher& dispatcher);

  // Binds the browser view's events to the handlers below.
  void BindEvents();

  void TMSFNCEdgeWebBrowser1Initialized();
  void TMSFNCEdgeWebBrowser1WebMessageReceived(const TWebMessageReceivedParams& Params);
  // The web process ended (crashed, past its memory limit, or stopped by
  // the user): the user is told why and which book was in the view, and the
  // reader comes back. The command-line book is no longer handed over by
  // itself once it was the book in the view at two such ends in a row, so
  // that a book that kills the engine cannot do so forever, nor once the
  // user has stopped it.
  void TMSFNCEdgeWebBrowser1WebProcessTerminated(const TWebProcessTerminatedParams& Params);
  // The web process does not answer (true) or answers again (false): the
  // user is offered to stop it, naming the book, and the offer goes when
  // it answers.
  void TMSFNCEdgeWebBrowser1WebProcessUnresponsive(bool Unresponsive);
  // リセット. Hand-overs under way and scripts not yet run are for the page
  // that goes: they are dropped, and their memory with them.
  void Action1Execute();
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
  std::shared_ptr<std::atomic<bool>> handovers_cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// The application title derived from the executable's path: the file name
// cut before its first ".", first character kept, the rest in lower case.
std::string ApplicationTitle(std::string_view executable_path);
// The exit entry's text, "%s を終了" with the title.
std::string ExitEntryText(std::string_view executable_path);

}  // namespace quirelle::ui
