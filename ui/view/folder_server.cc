// SPDX-License-Identifier: MIT
#include "ui/view/folder_server.h"

#include "ui/glib/holders.h"
#include "ui/test_trace.h"
#include "bridge/dictionary.h"
#include "bridge/voices.h"
#include "ui/view/folder_rule.h"
#include "ui/view/dictionary_service.h"
#include "ui/view/voice_service.h"

namespace quirelle::ui {

// Lets AdoptGRef hold a GUri and release it with g_uri_unref.
QUIRELLE_GREF_TRAITS(GUri, g_uri_ref, g_uri_unref);

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the string's size, so a string shorter than the prefix compares unequal
  // instead of throwing.
  return s.substr(0, prefix.size()) == prefix;
}

// Every request ends in exactly one finish call: this one or the file's.
void FinishWithStatus(WebKitURISchemeRequest* request, int status) {
  // The body has static storage because the memory stream uses it without copying; its length
  // leaves out the terminating NUL.
  static constexpr char kBody[] = "Not available";
  auto body = AdoptGRef(g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr));
  auto response = AdoptGRef(webkit_uri_scheme_response_new(body.get(), sizeof kBody - 1));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

FolderServer::FolderServer(WebKitWebContext* context) {
  // The user data is a heap copy of the weak pointer, deleted by the destroy callback the context
  // calls when it lets go of the handler.
  webkit_web_context_register_uri_scheme(
      context, std::string(kScheme).c_str(), &FolderServer::ServeRequestCb,
      new std::weak_ptr<FolderServer*>(anchor_.Weak()),
      [](gpointer data) { delete static_cast<std::weak_ptr<FolderServer*>*>(data); });
}

FolderServer::~FolderServer() { anchor_.Reset(); }

// The scheme's door: a request that finds no server, or whose serving
// failed, still gets its one answer.
void FolderServer::ServeRequestCb(WebKitURISchemeRequest* request, gpointer anchor) {
  // When the server is gone the lock yields nothing, and the request still gets a 500 below.
  auto cell = static_cast<std::weak_ptr<FolderServer*>*>(anchor)->lock();
  bool answered = false;
  if (cell) {
    Guarded([&] {
      (*cell)->Serve(request);
      // answered is set only once Serve has returned inside Guarded; any other outcome falls
      // through to the 500 answer.
      answered = true;
    });
  }
  if (!answered) FinishWithStatus(request, 500);
}

void FolderServer::Map(std::string host, std::string folder, bool active) {
  host_ = std::move(host);
  folder_ = std::move(folder);
  active_ = active;
  // The voice service gets the folder only while it is served; otherwise it gets an empty string.
  if (voices_) voices_->SetProgramFolder(active_ ? folder_ : std::string());
}

void FolderServer::Serve(WebKitURISchemeRequest* request) {
  // The encoded flags keep the path still percent-encoded, so ResolveMappedRequest decodes each
  // segment once itself; decoding here would turn "%2F" into a separator.
  auto uri = AdoptGRef(g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                                   static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH |
                                                          G_URI_FLAGS_ENCODED_QUERY |
                                                          G_URI_FLAGS_ENCODED_FRAGMENT),
                                   nullptr));
  if (!uri) return FinishWithStatus(request, 404);
  const char* host = g_uri_get_host(uri.get());
  // The host is compared case-insensitively; an inactive mapping or any other host gets 404, as if
  // nothing were there.
  const bool ours = active_ && host && g_ascii_strcasecmp(host, host_.c_str()) == 0;
  if (!ours) return FinishWithStatus(request, 404);

  const std::string path = g_uri_get_path(uri.get());
  // The voice and dictionary paths are checked before files, so a file of the same name in the
  // folder is never served in their place.
  if (bridge::IsVoicePath(path)) {
    if (!voices_) return FinishWithStatus(request, 404);
    const char* query = g_uri_get_query(uri.get());
    return voices_->Serve(request, path, query ? query : "");
  }
  if (bridge::IsDictionaryPath(path)) {
    if (!dictionary_) return FinishWithStatus(request, 404);
    const char* query = g_uri_get_query(uri.get());
    return dictionary_->Serve(request, path, query ? query : "");
  }
  const ResolvedRequest resolved = ResolveMappedRequest(folder_, path);
  if (resolved.status != 200) {
    TestTrace("refused", std::to_string(resolved.status) + " " + path);
    return FinishWithStatus(request, resolved.status);
  }
  auto file = AdoptGRef(g_file_new_for_path(resolved.file_path.c_str()));
  auto stream = AdoptGRef(g_file_read(file.get(), nullptr, nullptr));
  // A file that passed the checks but cannot be opened is answered as not found.
  if (!stream) return FinishWithStatus(request, 404);
  // When the size cannot be queried it stays -1, which WebKit takes as an unknown length.
  gint64 size = -1;
  if (auto info = AdoptGRef(g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                           nullptr, nullptr))) {
    size = g_file_info_get_size(info.get());
  }
  auto response = AdoptGRef(webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), resolved.mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool FolderServer::IsReaderUri(std::string_view uri) const {
  return active_ && StartsWith(uri, std::string(kScheme) + "://" + host_ + "/");
}

std::string FolderServer::EngineUri(std::string_view http_uri) const {
  if (!active_) return {};
  const std::string prefix = "http://" + host_;
  if (!StartsWith(http_uri, prefix)) return {};
  const std::string_view rest = http_uri.substr(prefix.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return {};
  return std::string(kScheme) + "://" + host_ + (rest.empty() ? "/" : std::string(rest));
}

std::string FolderServer::HttpUri(std::string_view engine_uri) {
  const std::string ours = std::string(kScheme) + "://";
  // This check is case-sensitive and ignores host_ and active_: any address of the scheme is
  // converted.
  if (StartsWith(engine_uri, ours)) return "http://" + std::string(engine_uri.substr(ours.size()));
  return std::string(engine_uri);
}

std::string FolderServer::StartUri() const {
  if (!active_) return {};
  return std::string(kScheme) + "://" + host_ + "/index.html";
}

}  // namespace quirelle::ui
