/*
 * Opens libcurl at run time and looks its functions up by name into the table.
 */
#include "common/os/shared_library.h"
#include "sender/curl_api.h"

namespace vostrel::sender {

common::Status OpenCurl(CurlApi& api) {
  // The soname of libcurl's stable interface (libcurl4-openssl on Debian).
  auto library = common::SharedLibrary::Open("libcurl.so.4");
  if (!library) return std::unexpected(library.error());
  // The type of each member is the type the symbol is called with, so name and member must stay
  // paired.
  library->Resolve("curl_global_init", api.global_init);
  library->Resolve("curl_easy_init", api.easy_init);
  library->Resolve("curl_easy_cleanup", api.easy_cleanup);
  library->Resolve("curl_easy_reset", api.easy_reset);
  library->Resolve("curl_easy_setopt", api.easy_setopt);
  library->Resolve("curl_easy_perform", api.easy_perform);
  library->Resolve("curl_easy_getinfo", api.easy_getinfo);
  library->Resolve("curl_easy_strerror", api.easy_strerror);
  library->Resolve("curl_slist_append", api.slist_append);
  library->Resolve("curl_slist_free_all", api.slist_free_all);
  // The lookups are not checked one by one; this check must follow the last of them.
  if (auto resolved = library->Resolved(); !resolved) return resolved;
  library->Keep();  // the table is used until the process ends
  return {};
}

}  // namespace vostrel::sender
