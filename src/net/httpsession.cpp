// The kept connection: one libcurl easy handle, whose connection cache survives
// curl_easy_reset between the calls that use it.

#include "net/httpsession.h"

#include <curl/curl.h>

#include "net/http.h"

namespace sorvan {

httpSession::httpSession()
{
    initCurlOnce();
    handle_ = curl_easy_init();
}

httpSession::~httpSession()
{
    if (handle_)
        curl_easy_cleanup(static_cast<CURL*>(handle_));
}

} // namespace sorvan
