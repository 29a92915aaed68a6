// SPDX-License-Identifier: MIT
// The host's dictionary service: the word at the reader's point, looked up
// in the dictionaries Debian ships (EDICT and KANJIDIC for Japanese, cut
// into words by MeCab; WordNet for English), answered as JSON to the
// reader's top frame. The rules, the key and the files' formats are in
// bridge/dictionary.h. Nothing is read before the first look-up; the
// dictionaries are then read once and indexed in memory for the run, and
// nothing is written anywhere. MeCab runs sandboxed, one process kept for
// the run, fed only the bounded, one-line text of a request.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "ui/glib/callback.h"

namespace quirelle::ui {

class DictionaryService {
 public:
  // A new key from the system's random source.
  DictionaryService();
  DictionaryService(const DictionaryService&) = delete;
  DictionaryService& operator=(const DictionaryService&) = delete;
  ~DictionaryService();

  // The document-start script of the reader's top frame that tells the
  // page where the service is; no other frame gets it.
  std::string PageScript() const;

  // Answers a request whose path IsDictionaryPath(); exactly one finish
  // call on `request`, now or from a later main-loop turn.
  void Serve(WebKitURISchemeRequest* request, std::string_view raw_path, std::string_view raw_query);

  struct State;

 private:
  std::string key_;
  std::shared_ptr<State> state_;
  WeakAnchor<DictionaryService> anchor_{this};
};

}  // namespace quirelle::ui
