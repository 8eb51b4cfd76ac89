// Answers every request of the page under our scheme from the embedded table.
#include <cstring>

#include "host/gtk/application_impl.hpp"
#include "host/core/asset_origin.hpp"

namespace host {
namespace {

void on_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* assets = static_cast<const AssetStore*>(user_data);
  try {
    std::string path = request_path_of_uri(webkit_uri_scheme_request_get_uri(request));
    ResolvedAsset asset = resolve_page_asset(*assets, path);
    gsize size = asset.body.size();
    gpointer bytes = g_malloc(size ? size : 1);
    if (size) std::memcpy(bytes, asset.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, asset.status, asset.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } catch (const std::exception& e) {
    GError* err = g_error_new_literal(g_quark_from_static_string("mervolant-assets"), 1, e.what());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetStore* assets) {
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, const_cast<AssetStore*>(assets),
                                         nullptr);
  // CORS-enabled so the page's fetches and fonts load; deliberately not "secure": the localhost host
  // already gives a secure context, and a secure scheme would block plain-http tenant addresses.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              scheme.c_str());
}

}  // namespace host
