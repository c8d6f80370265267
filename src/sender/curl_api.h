// The libcurl functions the HTTPS sender calls, reached through one table.
// On Linux libcurl is loaded at run time, only once a configuration asks for
// HTTPS: an agent that sends by UDP maps none of it, nor the TLS, Kerberos,
// LDAP and other libraries libcurl brings (about 4 MB of resident memory).
// On Windows it is linked in statically.
#pragma once

#include <curl/curl.h>

#include "common/error.h"

namespace vostrel::sender {

// Named after libcurl's functions (curl_easy_init: easy_init).
// NOLINTBEGIN(readability-identifier-naming)
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  void (*easy_reset)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};
// NOLINTEND(readability-identifier-naming)

// The table, loaded and initialised (curl_global_init) at the first call
// and kept for the life of the process; later calls return the same result.
// The error names the library and why it cannot be used.
common::Result<const CurlApi*> LoadCurl();

// Fills the table from the library: opened at run time on Linux, linked in
// on Windows. Called once, by LoadCurl.
common::Status OpenCurl(CurlApi& api);

}  // namespace vostrel::sender
