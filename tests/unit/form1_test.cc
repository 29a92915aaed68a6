// SPDX-License-Identifier: MIT
#include "ui/window/form1.h"

#include <glib.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "tests/unit/support/fakes.h"
#include "tests/unit/support/reference.h"
#include "tests/unit/support/temp_folder.h"

namespace quirelle::ui {
namespace {

using testref::TempFolder;

// Every call the window makes on its view, in order, as one line each.
class FakeBrowser : public WebBrowser {
 public:
  // Records each mapping as one line, so tests can compare the host, the folder and the access
  // kind.
  void SetVirtualHostNameToFolderMapping(const std::string& host, const std::string& folder,
                                         THostResourceAccessKind access) override {
    calls.push_back("map " + host + " " + folder + " " +
                    (access == THostResourceAccessKind::akAllow  ? "allow"
                     : access == THostResourceAccessKind::akDeny ? "deny"
                                                                 : "deny-cors"));
  }
  void Navigate(const std::string& url) override { calls.push_back("navigate " + url); }
  void ExecuteJavaScript(std::string script) override { calls.push_back("script " + script); }
  void DiscardQueuedScripts() override { calls.push_back("discard"); }
  void StopWebProcess() override { calls.push_back("stop"); }

  // Tests compare whole sequences, so the order and number of every call the view receives matter.
  std::vector<std::string> calls;
};

// The program folder is fixed so the expected "map" line is known. The dialog callback is kept so
// a test can choose a file, or cancel by never calling it.
class FakeServices : public FormServices {
 public:
  std::string ProgramFolder() override { return "/opt/quirelle/"; }
  std::optional<std::string> FirstArgument() override { return first_argument; }
  void ShowOpenDialog(std::function<void(const std::string&)> chosen) override {
    ++dialogs;
    dialog_callback = std::move(chosen);
  }
  void ShowError(const std::string& message) override { errors.push_back(message); }
  // Each offer replaces the stop callback and a withdrawal clears it, so a test can tell a live
  // offer from a withdrawn one.
  void OfferToStop(const std::string& message, std::function<void()> stop) override {
    offers.push_back(message);
    stop_choice = std::move(stop);
  }
  void WithdrawStopOffer() override {
    ++withdrawn;
    stop_choice = nullptr;
  }

  std::optional<std::string> first_argument;
  std::vector<std::string> offers;
  std::function<void()> stop_choice;
  int withdrawn = 0;
  int dialogs = 0;
  std::function<void(const std::string&)> dialog_callback;
  std::vector<std::string> errors;
};

// A reset is these three calls in order: discard, cleanup, navigate. kReaderPage is the address
// that kNavigate opens.
const std::string kDiscard = "discard";
const std::string kCleanup = "script window.ReaderApp.cleanup;";
const std::string kNavigate = "navigate http://quirelle.invalid/index.html";
const std::string kReaderPage = "http://quirelle.invalid/index.html";

class Form : public ::testing::Test {
 protected:
  // BindEvents runs after construction, so the browser's callbacks are set before any test fires
  // them. The book has a non-ASCII name, so delivery is checked with such a name.
  void SetUp() override {
    form_ = std::make_shared<TForm1>(browser_, services_, dispatcher_);
    form_->BindEvents();
    book_ = dir_.Write("\xE6\x9C\xAC.epub", "PK\x03\x04 book");
  }
  // The delivery script the view should have been given for `path`.
  static std::string DeliveryCall(const std::string& path, std::string_view contents) {
    // The expected delivery is built by the reference support code from the same bytes and path,
    // and compared as exact script text.
    return "script " + testref::DeliveryScript(
                           std::vector<std::uint8_t>(contents.begin(), contents.end()), path);
  }
  // The dispatcher runs after the message, so any read it started has finished before the checks.
  void Message(const std::string& source, const std::string& json) {
    browser_.OnWebMessageReceived(TWebMessageReceivedParams{source, json});
    dispatcher_.RunAll();
  }

  TempFolder dir_;
  FakeBrowser browser_;
  FakeServices services_;
  testref::QueueDispatcher dispatcher_;
  std::shared_ptr<TForm1> form_;
  std::string book_;
};

// The folder mapping must come before the reader page is first loaded.
TEST_F(Form, InitializedMapsTheProgramFolderThenResetsThenLoadsTheReader) {
  ASSERT_TRUE(browser_.OnInitialized);
  browser_.OnInitialized();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{
                                "map quirelle.invalid /opt/quirelle/ allow", kDiscard, kCleanup, kNavigate}));
}

TEST_F(Form, ResetDropsQueuedScriptsRunsCleanupThenReloads) {
  form_->Action1Execute();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{kDiscard, kCleanup, kNavigate}));
}

// In the first round, a reset comes before the worker runs. In the second, before_main_step resets
// after the read and before its result reaches the main thread. Each round shows only a reset
// sequence. The third open proves resets do not block later opens.
TEST_F(Form, ResetDuringAHandOverDropsTheBookButLaterOpensArrive) {
  // Reset while the worker reads, and while its result waits for the main
  // thread: neither book reaches the page, and no error is shown.
  form_->OpenFile(book_);
  form_->Action1Execute();
  dispatcher_.RunAll();
  dispatcher_.before_main_step = [&] { form_->Action1Execute(); };
  form_->OpenFile(book_);
  dispatcher_.RunAll();
  dispatcher_.before_main_step = nullptr;
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{kDiscard, kCleanup, kNavigate, kDiscard, kCleanup, kNavigate}));
  EXPECT_TRUE(services_.errors.empty());
  browser_.calls.clear();
  form_->OpenFile(book_);
  dispatcher_.RunAll();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{DeliveryCall(book_, "PK\x03\x04 book")}));
}

struct MessageCase {
  const char* name;
  std::string source;
  std::string json;
  // Selects what FirstArgument returns. hands_over says whether a delivery is expected.
  enum Argument { kBook, kMissing, kFolder, kNone, kEmpty, kFifo } argument;
  bool hands_over;
};

// Prints only the source and the JSON in failure output; the row name already appears in the test
// name.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.source) << " " << ::testing::PrintToString(c.json);
}

class PageMessage : public Form, public ::testing::WithParamInterface<MessageCase> {};

// The folder and FIFO exist in every row, so the rows that name them do name something. Only a
// message that decodes to exactly the string "loaded", from the reader's origin on any page, with
// a usable argument, hands the book over.
TEST_P(PageMessage, OnlyTheReadySignalFromTheReaderOpensTheFirstArgument) {
  const MessageCase& c = GetParam();
  dir_.Folder("folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  switch (c.argument) {
    case MessageCase::kBook: services_.first_argument = book_; break;
    case MessageCase::kMissing: services_.first_argument = dir_ / "missing.epub"; break;
    case MessageCase::kFolder: services_.first_argument = dir_ / "folder"; break;
    case MessageCase::kNone: services_.first_argument.reset(); break;
    case MessageCase::kEmpty: services_.first_argument = ""; break;
    case MessageCase::kFifo: services_.first_argument = dir_ / "fifo"; break;
  }
  Message(c.source, c.json);
  if (c.hands_over) {
    EXPECT_EQ(browser_.calls, (std::vector<std::string>{DeliveryCall(book_, "PK\x03\x04 book")}));
  } else {
    EXPECT_TRUE(browser_.calls.empty());
    // An argument that is missing or not a file must be turned away before any read is queued, and
    // silently, since errors stays empty too.
    EXPECT_TRUE(dispatcher_.pool.empty()) << "a hand-over was started";
  }
  EXPECT_TRUE(services_.errors.empty());
}

// Several source rows put the reader host as a prefix, inside the user part, or in the path, so
// the origin must be parsed, not searched for. The NUL row sends 11 bytes, so the whole message
// must parse, not just the text before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, PageMessage,
    ::testing::Values(
        MessageCase{"Ready", kReaderPage, R"("loaded")", MessageCase::kBook, true},
        MessageCase{"ReadyEscaped", kReaderPage, R"("\u006Coaded")", MessageCase::kBook, true},
        MessageCase{"ReadyFromOtherReaderDocument", "http://quirelle.invalid/other.html",
                    R"("loaded")", MessageCase::kBook, true},
        MessageCase{"Capitalised", kReaderPage, R"("Loaded")", MessageCase::kBook, false},
        MessageCase{"LeadingSpace", kReaderPage, R"(" loaded")", MessageCase::kBook, false},
        MessageCase{"Number", kReaderPage, "1", MessageCase::kBook, false},
        MessageCase{"Object", kReaderPage, R"({"type":"loaded"})", MessageCase::kBook, false},
        MessageCase{"Array", kReaderPage, R"(["loaded"])", MessageCase::kBook, false},
        MessageCase{"Null", kReaderPage, "null", MessageCase::kBook, false},
        MessageCase{"Malformed", kReaderPage, R"("loaded)", MessageCase::kBook, false},
        MessageCase{"RawNulThenGarbage", kReaderPage, std::string("\"loaded\"\0{]", 11),
                    MessageCase::kBook, false},
        MessageCase{"MissingArgument", kReaderPage, R"("loaded")", MessageCase::kMissing, false},
        MessageCase{"FolderArgument", kReaderPage, R"("loaded")", MessageCase::kFolder, false},
        MessageCase{"FifoArgument", kReaderPage, R"("loaded")", MessageCase::kFifo, false},
        MessageCase{"NoArgument", kReaderPage, R"("loaded")", MessageCase::kNone, false},
        MessageCase{"EmptyArgument", kReaderPage, R"("loaded")", MessageCase::kEmpty, false},
        MessageCase{"OtherSite", "https://evil.example/", R"("loaded")", MessageCase::kBook, false},
        MessageCase{"LocalFile", "file:///tmp/x.html", R"("loaded")", MessageCase::kBook, false},
        MessageCase{"Https", "https://quirelle.invalid/index.html", R"("loaded")",
                    MessageCase::kBook, false},
        MessageCase{"OtherPort", "http://quirelle.invalid:8080/index.html", R"("loaded")",
                    MessageCase::kBook, false},
        MessageCase{"LongerHost", "http://quirelle.invalid.evil.example/index.html",
                    R"("loaded")", MessageCase::kBook, false},
        MessageCase{"UserInfo", "http://quirelle.invalid@evil.example/index.html",
                    R"("loaded")", MessageCase::kBook, false},
        MessageCase{"ReaderAddressInPath", "https://evil.example/http://quirelle.invalid/",
                    R"("loaded")", MessageCase::kBook, false},
        MessageCase{"NoSource", "", R"("loaded")", MessageCase::kBook, false},
        MessageCase{"AboutBlank", "about:blank", R"("loaded")", MessageCase::kBook, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A dropped file is read by a worker, so nothing reaches the view until the dispatcher runs.
TEST_F(Form, DroppedFileIsHandedOver) {
  ASSERT_TRUE(browser_.OnExternalFileDropped);
  browser_.OnExternalFileDropped(book_);
  EXPECT_TRUE(browser_.calls.empty()) << "delivered before the worker ran";
  dispatcher_.RunAll();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{DeliveryCall(book_, "PK\x03\x04 book")}));
  EXPECT_TRUE(services_.errors.empty());
}

TEST_F(Form, OpenCommandOpensTheChosenFile) {
  // The open command only shows the dialog; the read starts when the callback receives a path.
  form_->Action2Execute();
  ASSERT_EQ(services_.dialogs, 1);
  EXPECT_TRUE(browser_.calls.empty());
  ASSERT_TRUE(services_.dialog_callback);
  services_.dialog_callback(book_);
  dispatcher_.RunAll();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{DeliveryCall(book_, "PK\x03\x04 book")}));
}

TEST_F(Form, OpenCommandCancelledDoesNothing) {
  form_->Action2Execute();
  dispatcher_.RunAll();
  EXPECT_TRUE(browser_.calls.empty());
  EXPECT_TRUE(services_.errors.empty());
}

// Each failure shows exactly one error, and it contains the path as given.
TEST_F(Form, FailureShowsAnErrorNamingTheFile) {
  dir_.Folder("a folder");
  for (const std::string& path : {dir_ / "missing \xE6\x9C\xAC.epub", dir_ / "a folder"}) {
    services_.errors.clear();
    form_->OpenFile(path);
    dispatcher_.RunAll();
    EXPECT_TRUE(browser_.calls.empty()) << path;
    ASSERT_EQ(services_.errors.size(), 1u) << path;
    EXPECT_NE(services_.errors[0].find(path), std::string::npos) << services_.errors[0];
  }
}

TEST_F(Form, FailureMessageForANonUtf8NameIsValidText) {
  // The name holds bytes that are not UTF-8. The error text must still be valid UTF-8 and keep the
  // readable part of the name.
  const std::string path = dir_ / "bad\xFF\xFEname.epub";
  form_->OpenFile(path);
  dispatcher_.RunAll();
  ASSERT_EQ(services_.errors.size(), 1u);
  const std::string& message = services_.errors[0];
  EXPECT_TRUE(g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr));
  EXPECT_NE(message.find("name.epub"), std::string::npos) << message;
}

// Reads of a good and of a missing file are queued, then the form is released. The queued work
// must neither deliver nor report.
TEST_F(Form, WindowClosedBeforeTheBookIsReadTouchesNothing) {
  form_->OpenFile(book_);
  form_->OpenFile(dir_ / "missing.epub");
  form_.reset();
  dispatcher_.RunAll();
  EXPECT_TRUE(browser_.calls.empty());
  EXPECT_TRUE(services_.errors.empty());
}

// The callbacks bound by the released form still sit on the browser, and calling them must do
// nothing.
TEST_F(Form, EventsAfterTheWindowIsGoneAreIgnored) {
  services_.first_argument = book_;
  form_.reset();
  browser_.OnInitialized();
  browser_.OnWebMessageReceived(TWebMessageReceivedParams{kReaderPage, R"("loaded")"});
  browser_.OnExternalFileDropped(book_);
  dispatcher_.RunAll();
  EXPECT_TRUE(browser_.calls.empty());
  EXPECT_TRUE(services_.errors.empty());
}

struct EndCase {
  const char* name;
  TWebProcessEnd reason;
  const char* says;    // why, in the user's words
  const char* detail;  // the technical line
};

class WebProcessEnd : public Form, public ::testing::WithParamInterface<EndCase> {};

// The book is opened first, so the error can name it. 3072 is the memory limit in MB the message
// reports. The phrase this test forbids belongs to repeated ends of a command-line book. The view
// is reset afterwards, and any stop offer is withdrawn.
TEST_P(WebProcessEnd, TellsWhyAndWhichBookThenBringsTheReaderBack) {
  const EndCase& c = GetParam();
  form_->OpenFile(book_);
  dispatcher_.RunAll();
  browser_.calls.clear();
  browser_.OnWebProcessTerminated(TWebProcessTerminatedParams{c.reason, 3072});
  ASSERT_EQ(services_.errors.size(), 1u);
  const std::string& message = services_.errors[0];
  EXPECT_NE(message.find(c.says), std::string::npos) << message;
  EXPECT_NE(message.find(book_), std::string::npos) << message;
  EXPECT_NE(message.find("詳細: "), std::string::npos) << message;
  EXPECT_NE(message.find(c.detail), std::string::npos) << message;
  EXPECT_EQ(message.find("自動では開きません"), std::string::npos) << message;
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{kDiscard, kCleanup, kNavigate}));
  EXPECT_GE(services_.withdrawn, 1) << "an offer to stop outlived the process";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, WebProcessEnd,
    ::testing::Values(EndCase{"Crashed", TWebProcessEnd::kCrashed, "予期せず終了しました", "web process terminated"},
                      EndCase{"Memory", TWebProcessEnd::kMemoryExceeded, "メモリーの上限 (3072 MB) を超えた",
                              "web process exceeded its memory limit of 3072 MB"},
                      EndCase{"Stopped", TWebProcessEnd::kStopped, "応答しなくなった読書画面を停止し",
                              "web process stopped by the user"}),
    [](const auto& info) { return std::string(info.param.name); });

// SetUp runs again for each row, making a fresh form on the same browser and services. That is why
// calls and errors are cleared by hand. Each end follows a "loaded", so the book is in view. For
// example, with two crashes both "loaded" hand over, only the second box carries the phrase, and
// the final "loaded" delivers nothing.
TEST_F(Form, ACommandLineBookThatEndsTheProcessTwiceOrIsStoppedIsNotHandedOverAgain) {
  using E = TWebProcessEnd;
  // The ends in a row with the command-line book in the view, and whether
  // the reader's next "loaded" still hands it over.
  const std::pair<std::vector<E>, bool> cases[] = {
      {{E::kCrashed}, true},
      {{E::kMemoryExceeded}, true},
      {{E::kCrashed, E::kCrashed}, false},
      {{E::kMemoryExceeded, E::kCrashed}, false},
      {{E::kStopped}, false},
  };
  for (const auto& [ends, hands_over] : cases) {
    SetUp();
    services_.first_argument = book_;
    for (E reason : ends) {
      Message(kReaderPage, R"("loaded")");
      browser_.OnWebProcessTerminated(TWebProcessTerminatedParams{reason, 3072});
    }
    ASSERT_EQ(services_.errors.size(), ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const bool last = i + 1 == ends.size();
      // The phrase must appear exactly on the last box, and only when the book will no longer be
      // handed over.
      EXPECT_EQ(services_.errors[i].find("自動では開きません") != std::string::npos, last && !hands_over)
          << ends.size() << " ends, box " << i;
    }
    browser_.calls.clear();
    Message(kReaderPage, R"("loaded")");
    EXPECT_EQ(browser_.calls.size(), hands_over ? 1u : 0u) << ends.size() << " ends";
    services_.errors.clear();
  }
}

// true raises an offer naming the book. false withdraws it without stopping anything. A fresh
// offer, when chosen, calls StopWebProcess.
TEST_F(Form, UnresponsiveReaderIsOfferedToStopNamingTheBook) {
  form_->OpenFile(book_);
  dispatcher_.RunAll();
  browser_.calls.clear();
  ASSERT_TRUE(browser_.OnWebProcessUnresponsive);
  browser_.OnWebProcessUnresponsive(true);
  ASSERT_EQ(services_.offers.size(), 1u);
  EXPECT_NE(services_.offers[0].find("応答していません"), std::string::npos);
  EXPECT_NE(services_.offers[0].find(book_), std::string::npos);
  // Answering again takes the offer away and stops nothing.
  browser_.OnWebProcessUnresponsive(false);
  EXPECT_EQ(services_.withdrawn, 1);
  EXPECT_FALSE(services_.stop_choice);
  EXPECT_TRUE(browser_.calls.empty());
  // Chosen, the offer ends the web process.
  browser_.OnWebProcessUnresponsive(true);
  ASSERT_TRUE(services_.stop_choice);
  services_.stop_choice();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{"stop"}));
  // A choice that comes after the window has gone does nothing.
  auto late = services_.stop_choice;
  form_.reset();
  browser_.calls.clear();
  late();
  EXPECT_TRUE(browser_.calls.empty());
}

// The title is the last path component cut at its first dot. Its first character is kept and the
// rest lowered, multi-byte letters included. "/x/MyReader.Exe" becomes "MyReader", then
// "Myreader". In "/x.d/Reader" the dot sits in a folder and is ignored.
TEST(ApplicationTitle, FileNameCutAtFirstDotFirstCharacterKeptRestLowered) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/lib/quirelle/quirelle", "quirelle"},
      {"/x/MyReader.Exe", "Myreader"},
      {"/x/quirelle.bin.old", "quirelle"},
      {"/x/QUIRELLE", "Quirelle"},
      {"quirelle", "quirelle"},
      {"/x.d/Reader", "Reader"},
      {"/x/a", "a"},
      {"/x/\xC3\x89" "B\xC3\x88NE.x", "\xC3\x89" "b\xC3\xA8ne"},  // ÉBÈNE → Ébène
      {"/x/\xC3\xA9" "COLE", "\xC3\xA9" "cole"},                  // éCOLE → école
      {"/x/\xE6\x9C\xAC" "ABC", "\xE6\x9C\xAC" "abc"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitle(path), title) << path;
}

TEST(ApplicationTitle, ExitEntryNamesTheProgram) {
  // The exit entry is the same title followed by a fixed suffix.
  EXPECT_EQ(ExitEntryText("/usr/lib/quirelle/quirelle"), "quirelle を終了");
  EXPECT_EQ(ExitEntryText("/x/MyReader.Exe"), "Myreader を終了");
}

}  // namespace
}  // namespace quirelle::ui
