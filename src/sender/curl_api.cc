/*
 * Fills one process-wide table of libcurl functions, then initialises the library through that
 * table.
 */
#include "sender/curl_api.h"

#include "common/format.h"

namespace vostrel::sender {
namespace {

common::Result<const CurlApi*> Load() {
  static CurlApi api;
  if (auto opened = OpenCurl(api); !opened) return std::unexpected(opened.error());
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return common::Fail(common::Format("failed initialise libcurl: %s", api.easy_strerror(rc)));
  }
  return &api;
}

}  // namespace

common::Result<const CurlApi*> LoadCurl() {
  // The static keeps a failure as well as a success, so a failed load is not tried again.
  static const common::Result<const CurlApi*> kLoaded = Load();
  return kLoaded;
}

}  // namespace vostrel::sender
