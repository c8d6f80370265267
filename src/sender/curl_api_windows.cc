#include "sender/curl_api.h"

#include "common/format.h"

namespace vostrel::sender {
namespace {

common::Result<const CurlApi*> Load() {
  static const CurlApi api{&curl_global_init, &curl_easy_init,    &curl_easy_cleanup,  &curl_easy_reset,
                           &curl_easy_setopt, &curl_easy_perform, &curl_easy_getinfo,  &curl_easy_strerror,
                           &curl_slist_append, &curl_slist_free_all};
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return common::Fail(common::Sprintf("failed initialise libcurl: %s", api.easy_strerror(rc)));
  }
  return &api;
}

}  // namespace

common::Result<const CurlApi*> LoadCurl() {
  static const common::Result<const CurlApi*> loaded = Load();
  return loaded;
}

}  // namespace vostrel::sender
