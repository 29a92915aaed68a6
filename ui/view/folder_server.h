// SPDX-License-Identifier: MIT
// The reader folder, served to the view. WebKit will not take handlers for
// http, so the folder is served through our own scheme, and the view's
// addresses are translated between http://<host>/ (what the window and the
// page see) and <scheme>://<host>/ (what the engine loads).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "ui/glib/callback.h"


namespace quirelle::ui {

class VoiceService;
class DictionaryService;

class FolderServer {
 public:
  // The scheme that stands in for http on the mapped host.
  static constexpr std::string_view kScheme = "quirelle";

  // Registers the scheme on `context`, which must outlive nothing but this.
  explicit FolderServer(WebKitWebContext* context);
  FolderServer(const FolderServer&) = delete;
  FolderServer& operator=(const FolderServer&) = delete;
  ~FolderServer();

  // From now on http://host/<path> is answered from folder/<path>, or
  // nothing is served when `active` is false.
  void Map(std::string host, std::string folder, bool active);

  // Requests under the voice service's path go to `voices` (which must
  // outlive this), never to a file; without it they are not found.
  void SetVoiceService(VoiceService* voices) { voices_ = voices; }
  void SetDictionaryService(DictionaryService* dictionary) { dictionary_ = dictionary; }

  // <scheme>://<host>/... for an address of the mapped host.
  bool IsReaderUri(std::string_view uri) const;
  // The engine's form of http://<host>[/...], or "" for any other address.
  std::string EngineUri(std::string_view http_uri) const;
  // The http form of an engine address (others unchanged).
  static std::string HttpUri(std::string_view engine_uri);
  // The reader's start page in the engine's form, or "" when unmapped.
  std::string StartUri() const;

 private:
  void Serve(WebKitURISchemeRequest* request);
  static void ServeRequestCb(WebKitURISchemeRequest* request, gpointer anchor);

  bool active_ = false;
  std::string host_;
  std::string folder_;
  VoiceService* voices_ = nullptr;
  DictionaryService* dictionary_ = nullptr;
  WeakAnchor<FolderServer> anchor_{this};
};

}  // namespace quirelle::ui
