// SPDX-License-Identifier: MIT
#include "bridge/handover.h"

#include <exception>
#include <optional>
#include <utility>

#include "bridge/book_file.h"
#include "bridge/memory.h"
#include "bridge/protocol.h"

namespace quirelle::bridge {
namespace {

constexpr char kUnexpected[] = "予期しない問題で本を読み込めませんでした。もう一度開いてください。";

bool Cancelled(const HandOverCancel& cancelled) { return cancelled && cancelled->load(); }

void RunHandOver(Dispatcher& dispatcher, const std::weak_ptr<BookSink>& sink, const std::string& file_name,
                 const HandOverCancel& cancelled) {
  std::optional<Error> failure;
  std::string script;
  try {
    auto bytes = ReadBookFile(file_name);
    if (Cancelled(cancelled)) return;
    if (!bytes) {
      failure = bytes.failure();
    } else {
      auto built = BuildDeliveryScript(bytes.value().span(), file_name);
      // The file's bytes go before the hand-off so that at most the bytes
      // and the script are alive at once, never the script twice.
      bytes = Bytes();
      if (built) {
        script = std::move(built.value());
      } else {
        failure = built.failure();
      }
    }
  } catch (const std::bad_alloc&) {
    failure = Error{kNoMemory, "std::bad_alloc"};
  } catch (const std::exception& e) {
    // Whatever else a worker meets is this book's failure, never the
    // process's end.
    failure = Error{kUnexpected, e.what()};
  } catch (...) {
    failure = Error{kUnexpected, "unknown exception"};
  }
  if (Cancelled(cancelled)) return;

  dispatcher.RunOnMainAndWait([&] {
    const auto target = sink.lock();
    if (!target || Cancelled(cancelled)) return;
    if (!failure) {
      target->SubmitDeliveryScript(std::move(script));
    } else {
      target->ReportHandOverFailure(file_name, *failure);
    }
  });
}

}  // namespace

void StartHandOver(Dispatcher& dispatcher, std::weak_ptr<BookSink> sink, std::string file_name,
                   HandOverCancel cancelled) {
  dispatcher.RunOnPool([&dispatcher, sink = std::move(sink), file_name = std::move(file_name),
                        cancelled = std::move(cancelled)] { RunHandOver(dispatcher, sink, file_name, cancelled); });
}

}  // namespace quirelle::bridge
