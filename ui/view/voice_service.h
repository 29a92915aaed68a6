// SPDX-License-Identifier: MIT
// The host's voice service: speech for the languages the engine's own
// synthesis lacks (Japanese with Open JTalk, most others with eSpeak NG),
// as WAV files that the reader page plays like any other audio. It is an
// addition beside the page-to-host messages, which it leaves alone: the page
// asks for audio at a path of its own origin (see bridge/voices.h for the
// rules and the key), the folder server hands such requests here, and each
// is answered from GLib's worker pool, where the synthesizer runs as a
// separate program with bounded input and run time.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "ui/glib/callback.h"

namespace quirelle::ui {

class VoiceService {
 public:
  // A new key from the system's random source.
  VoiceService();
  VoiceService(const VoiceService&) = delete;
  VoiceService& operator=(const VoiceService&) = delete;
  ~VoiceService();

  // Voices (.htsvoice files) are looked for in <folder>/voices/, once, when
  // the page first asks: nothing is done before reading aloud is used.
  void SetProgramFolder(std::string folder);

  // The document-start script of the reader's top frame that tells the
  // page where the service is; no other frame gets it.
  std::string PageScript() const;

  // Answers a request whose path IsVoicePath(); exactly one finish call on
  // `request`, now or from a later main-loop turn.
  void Serve(WebKitURISchemeRequest* request, std::string_view raw_path, std::string_view raw_query);

  struct State;

 private:
  std::string key_;
  std::shared_ptr<State> state_;
  WeakAnchor<VoiceService> anchor_{this};
};

}  // namespace quirelle::ui
