#pragma once
// libcurl handles that free themselves.
#include <curl/curl.h>

#include <memory>

namespace shell {

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlShareFree {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareFree>;

inline CurlEasy make_curl_easy() { return CurlEasy(curl_easy_init()); }

// Appends a line; the list stays whole when libcurl cannot grow it.
inline void append(CurlList& list, const char* line) {
  if (curl_slist* grown = curl_slist_append(list.get(), line)) {
    list.release();
    list.reset(grown);
  }
}

}  // namespace shell
