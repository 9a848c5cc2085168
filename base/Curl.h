#pragma once

// libcurl's start-up and the ownership of its handles.
//
// Every handle is held by a std::unique_ptr whose deleter is libcurl's own clean-up function
// (CurlEasy, CurlMulti, CurlShare, CurlUrl, CurlHeaderList). CurlTransfer pairs an easy handle
// with a multi handle of its own for transfers that the caller drives step by step.

#include <curl/curl.h>
#include <memory>

namespace base {

// Initialises libcurl once per process, thread-safely, before the first handle. Never cleaned
// up: requests may still run on other threads while the process ends. False when it failed.
bool EnsureCurl();

// The deleter of a libcurl handle: calls `Cleanup` (curl_easy_cleanup, curl_free, ...).
template <auto Cleanup> struct CurlCleanup {
    template <typename Handle> void operator()(Handle* handle) const { Cleanup(handle); }
};

using CurlEasy = std::unique_ptr<CURL, CurlCleanup<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, CurlCleanup<curl_multi_cleanup>>;
using CurlShare = std::unique_ptr<CURLSH, CurlCleanup<curl_share_cleanup>>;
using CurlUrl = std::unique_ptr<CURLU, CurlCleanup<curl_url_cleanup>>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlCleanup<curl_slist_free_all>>;

// Appends `line` to `list`. False when out of memory; the list is then as it was.
bool AppendHeaderLine(CurlHeaderList& list, const char* line);

// One easy handle driven through a multi handle of its own: the caller runs the transfer as far
// as it can go (Perform) and waits for its sockets (Wait) when it chooses, so that it can pull a
// body as it reads it or watch limits of its own. The easy handle is taken out of the multi
// handle before either is cleaned up.
class CurlTransfer {
public:
    // Creates both handles (starting libcurl first); Valid() tells whether that worked.
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    bool Valid() const { return m_easy != nullptr && m_multi != nullptr; }
    // The easy handle, to set up before Start() (and, once stopped, to set up again).
    CURL* Easy() const { return m_easy.get(); }

    // Adds the easy handle to the multi handle: the transfer begins with the next Perform().
    // False when libcurl refuses.
    bool Start();
    // Takes the easy handle out of the multi handle (a finished or abandoned transfer).
    void Stop();

    // Runs the transfer as far as it can go without waiting. True once it has ended; Result()
    // then says how (CURLE_RECV_ERROR when the multi handle itself failed).
    bool Perform();
    // Waits up to `ms` milliseconds for activity on the transfer's sockets. False when the multi
    // handle failed.
    bool Wait(int ms);

    bool Done() const { return m_done; }
    CURLcode Result() const { return m_result; }

private:
    CurlMulti m_multi;
    CurlEasy m_easy; // declared after the multi handle: cleaned up before it
    bool m_started = false;
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
};

} // namespace base
