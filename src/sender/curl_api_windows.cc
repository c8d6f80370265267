/*
 * Fills the table from the linked-in functions; the initialisers are positional and must follow
 * CurlApi's member order.
 */
#include "sender/curl_api.h"

namespace vostrel::sender {

common::Status OpenCurl(CurlApi& api) {
  api = CurlApi{&curl_global_init,  &curl_easy_init,    &curl_easy_cleanup,  &curl_easy_reset,   &curl_easy_setopt,
                &curl_easy_perform, &curl_easy_getinfo, &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all};
  return {};
}

}  // namespace vostrel::sender
