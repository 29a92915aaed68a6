// SPDX-License-Identifier: MIT
#include "ui/window/form1.h"

#include <glib.h>

#include "bridge/book_file.h"
#include "bridge/protocol.h"
#include "ui/glib/holders.h"
#include "ui/test_trace.h"

namespace quirelle::ui {

using bridge::PageMessageKind;

namespace {

// Two ends in a row with the same book in the view are not chance.
constexpr int kEndsBeforeGivingUp = 2;

}  // namespace

// Only stores references: the view, the services and the dispatcher must outlive the form, which
// owns none of them.
TForm1::TForm1(WebBrowser& browser, FormServices& services, bridge::Dispatcher& dispatcher)
    : TMSFNCEdgeWebBrowser1(browser), services_(services), dispatcher_(dispatcher) {}

// weak_from_this yields an empty pointer unless the form is already owned by a std::shared_ptr, so
// every handler bound here would then do nothing; make the form with std::make_shared before
// calling this.
void TForm1::BindEvents() {
  // The view outlives no window: the window owns it and unbinds nothing, but
  // handlers still go through a weak pointer so a late event after teardown
  // cannot reach a destroyed form.
  std::weak_ptr<TForm1> self = weak_from_this();
  TMSFNCEdgeWebBrowser1.OnInitialized = [self] {
    if (auto form = self.lock()) form->TMSFNCEdgeWebBrowser1Initialized();
  };
  TMSFNCEdgeWebBrowser1.OnWebMessageReceived = [self](const TWebMessageReceivedParams& params) {
    if (auto form = self.lock()) form->TMSFNCEdgeWebBrowser1WebMessageReceived(params);
  };
  TMSFNCEdgeWebBrowser1.OnExternalFileDropped = [self](const std::string& path) {
    if (auto form = self.lock()) form->OpenFile(path);
  };
  TMSFNCEdgeWebBrowser1.OnWebProcessTerminated = [self](const TWebProcessTerminatedParams& params) {
    if (auto form = self.lock()) form->TMSFNCEdgeWebBrowser1WebProcessTerminated(params);
  };
  TMSFNCEdgeWebBrowser1.OnWebProcessUnresponsive = [self](bool unresponsive) {
    if (auto form = self.lock()) form->TMSFNCEdgeWebBrowser1WebProcessUnresponsive(unresponsive);
  };
}

// The reader's host is mapped before Action1Execute navigates to the start address, because the
// view ignores a mapping made before it is ready and the start page is served through it.
void TForm1::TMSFNCEdgeWebBrowser1Initialized() {
  TMSFNCEdgeWebBrowser1.SetVirtualHostNameToFolderMapping(
      std::string(bridge::kReaderHostName), services_.ProgramFolder(),
      THostResourceAccessKind::akAllow);
  Action1Execute();
}

// Hand-overs started earlier hold the old flag, so setting it to true cancels them, and the fresh
// flag serves later OpenFile calls. The discard comes before the cleanup script is queued, or the
// cleanup would be dropped with the rest. Navigate does not wait for that queue.
void TForm1::Action1Execute() {
  handovers_cancelled_->store(true);
  handovers_cancelled_ = std::make_shared<std::atomic<bool>>(false);
  TMSFNCEdgeWebBrowser1.DiscardQueuedScripts();
  TMSFNCEdgeWebBrowser1.ExecuteJavaScript(std::string(bridge::kCleanupScript));
  TMSFNCEdgeWebBrowser1.Navigate(bridge::StartAddress());
}

void TForm1::Action2Execute() {
  std::weak_ptr<TForm1> self = weak_from_this();
  services_.ShowOpenDialog([self](const std::string& path) {
    if (auto form = self.lock()) form->OpenFile(path);
  });
}

void TForm1::TMSFNCEdgeWebBrowser1WebMessageReceived(const TWebMessageReceivedParams& Params) {
  // Only the reader may ask for the user's book: a document from anywhere
  // else that ended up in the view must not receive it.
  const std::string reader_origin = "http://" + std::string(bridge::kReaderHostName) + "/";
  if (Params.Source.compare(0, reader_origin.size(), reader_origin) != 0) return;

  // Only the reader's page-ready message opens anything: the first argument is handed over when it
  // names an existing file and has not been given up on.
  if (bridge::ClassifyPageMessage(Params.WebMessageAsJSON) != PageMessageKind::kPageReady) return;
  const auto book = services_.FirstArgument();
  if (!book || !bridge::NamesExistingFile(*book)) return;
  if (argument_ends_ >= kEndsBeforeGivingUp) return;
  OpenFile(*book);
}

void TForm1::TMSFNCEdgeWebBrowser1WebProcessTerminated(const TWebProcessTerminatedParams& Params) {
  services_.WithdrawStopOffer();
  const auto argument = services_.FirstArgument();
  // An empty last_opened_ never matches, so an empty argument cannot count as in view before
  // anything was opened.
  const bool argument_in_view = argument && !last_opened_.empty() && last_opened_ == *argument;
  argument_ends_ = argument_in_view ? argument_ends_ + 1 : 0;
  // The user stopped this book: it is not handed over again by itself.
  if (argument_in_view && Params.Reason == TWebProcessEnd::kStopped) argument_ends_ = kEndsBeforeGivingUp;
  std::string message;
  std::string book_line;
  std::string detail;
  switch (Params.Reason) {
    case TWebProcessEnd::kMemoryExceeded:
      message = "読書画面が使えるメモリーの上限 (" + std::to_string(Params.MemoryLimitMB) +
                " MB) を超えたため、読書画面を終了しました。本の中に、表示に非常に多くのメモリーを使う部分があります。"
                "読書画面を読み込み直しました。";
      book_line = "原因と思われる本:";
      detail = "読書画面のプロセスがメモリーの上限を超えました（web process exceeded its memory limit of " +
               std::to_string(Params.MemoryLimitMB) + " MB）";
      break;
    case TWebProcessEnd::kStopped:
      message = "応答しなくなった読書画面を停止し、読み込み直しました。";
      book_line = "処理が終わらなかった本:";
      detail = "応答しない読書画面のプロセスを停止しました（web process stopped by the user）";
      break;
    case TWebProcessEnd::kCrashed:
      message = "読書画面が予期せず終了しました。読書画面を読み込み直しますので、本をもう一度開いてください。";
      book_line = "最後に開いた本が原因かもしれません:";
      detail = "読書画面のプロセスが終了しました（web process terminated）";
      break;
  }
  if (!last_opened_.empty()) {
    // g_utf8_make_valid replaces bytes that are not UTF-8, which a file name may hold, so the box
    // gets valid text.
    GUniquePtr<char> shown(g_utf8_make_valid(last_opened_.c_str(), static_cast<gssize>(last_opened_.size())));
    message += "\n\n" + book_line + "\n";
    message += shown.get();
  }
  if (argument_ends_ >= kEndsBeforeGivingUp) {
    message += Params.Reason == TWebProcessEnd::kStopped
                   ? "\n\n停止したため、起動時に指定されたこの本は自動では開きません。"
                   : "\n\nこの本を開くと続けて終了したため、起動時に指定されたこの本は自動では開きません。";
  }
  message += "\n\n詳細: " + detail;
  services_.ShowError(message);
  // Reloads the reader: after an end the view shows nothing live until a Navigate.
  Action1Execute();
}

// The true call repeats while the process stays silent; FormServices ignores an offer while one is
// on screen, so the box is not stacked.
void TForm1::TMSFNCEdgeWebBrowser1WebProcessUnresponsive(bool Unresponsive) {
  if (!Unresponsive) {
    services_.WithdrawStopOffer();
    return;
  }
  std::string message = "読書画面が応答していません。";
  if (!last_opened_.empty()) {
    GUniquePtr<char> shown(g_utf8_make_valid(last_opened_.c_str(), static_cast<gssize>(last_opened_.size())));
    message += "次の本の表示に時間がかかっているか、処理が終わらなくなっています:\n";
    message += shown.get();
  }
  message += last_opened_.empty() ? "\n\n停止すると、読書画面を読み込み直します。"
                                  : "\n\n停止すると、この本を閉じて読書画面を読み込み直します。";
  std::weak_ptr<TForm1> self = weak_from_this();
  // The stop runs later, when the user chooses it, so it goes through a weak pointer in case the
  // form is gone by then.
  services_.OfferToStop(message, [self] {
    if (auto form = self.lock()) form->TMSFNCEdgeWebBrowser1.StopWebProcess();
  });
}

// last_opened_ is set before the hand-over starts, so an end or a stall during delivery still
// names this book. The current flag lets a later Action1Execute cancel it.
void TForm1::OpenFile(const std::string& FileName) {
  TestTrace("open", FileName);
  last_opened_ = FileName;
  bridge::StartHandOver(dispatcher_, weak_from_this(), FileName, handovers_cancelled_);
}

// Goes into the view's script queue, behind any script already waiting.
void TForm1::SubmitDeliveryScript(std::string script) {
  TMSFNCEdgeWebBrowser1.ExecuteJavaScript(std::move(script));
}

void TForm1::ReportHandOverFailure(const std::string& file_name, const Error& failure) {
  GUniquePtr<char> shown(g_utf8_make_valid(file_name.c_str(), static_cast<gssize>(file_name.size())));
  std::string message = "本を開けませんでした。\n\n";
  message += shown.get();
  message += "\n";
  message += failure.message;
  if (!failure.detail.empty()) {
    // The technical reason on a line of its own, for a report.
    GUniquePtr<char> detail(g_utf8_make_valid(failure.detail.c_str(), static_cast<gssize>(failure.detail.size())));
    message += "\n\n詳細: ";
    message += detail.get();
  }
  services_.ShowError(message);
}

// Example: "/usr/bin/QUIRELLE.bin" is cut to "QUIRELLE" and becomes "Quirelle". A name that starts
// with a dot, such as ".app", is cut to nothing and yields "".
std::string ApplicationTitle(std::string_view executable_path) {
  std::string_view name = executable_path;
  if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return {};
  GUniquePtr<char> valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
  // Steps over one whole UTF-8 character, so a first character of several bytes is kept as it is.
  const gchar* rest = g_utf8_next_char(valid.get());
  GUniquePtr<char> lowered(g_utf8_strdown(rest, -1));
  std::string title(valid.get(), static_cast<std::size_t>(rest - valid.get()));
  title += lowered.get();
  return title;
}

// An empty title gives " を終了", with the leading space kept.
std::string ExitEntryText(std::string_view executable_path) {
  return ApplicationTitle(executable_path) + " を終了";
}

}  // namespace quirelle::ui
