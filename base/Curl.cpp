/*
 * Starts libcurl once per process and drives one easy handle through a multi handle of its own.
 * The CurlTransfer constructor creates both handles only after EnsureCurl succeeds. Start adds the
 * easy handle, and repeated Perform and Wait calls advance the transfer until libcurl posts its
 * done message. Stop, which the destructor also runs, takes the easy handle out again before the
 * members are destroyed.
 */
#include "base/Curl.h"

namespace base {

bool EnsureCurl() {
    static const bool kInitialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return kInitialised;
}

bool AppendHeaderLine(CurlHeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) {
        return false;
    }
    // The head stays the same unless the list was empty.
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

CurlTransfer::CurlTransfer() {
    if (EnsureCurl()) {
        m_multi.reset(curl_multi_init());
        m_easy.reset(curl_easy_init());
    }
}

CurlTransfer::~CurlTransfer() {
    Stop();
}

bool CurlTransfer::Start() {
    if (!Valid() || m_started) {
        return false;
    }
    // Clearing the outcome lets a stopped transfer be set up and started again.
    m_done = false;
    m_result = CURLE_OK;
    m_started = curl_multi_add_handle(m_multi.get(), m_easy.get()) == CURLM_OK;
    return m_started;
}

void CurlTransfer::Stop() {
    if (m_started) {
        curl_multi_remove_handle(m_multi.get(), m_easy.get());
        m_started = false;
    }
}

bool CurlTransfer::Perform() {
    if (m_done) {
        return true;
    }
    int running = 0;
    if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
        m_done = true;
        m_result = CURLE_RECV_ERROR;
        return true;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        // Only this handle's done message counts, but the loop still drains every queued message.
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get()) {
            m_done = true;
            m_result = message->data.result;
        }
    }
    return m_done;
}

bool CurlTransfer::Wait(int ms) {
    return curl_multi_poll(m_multi.get(), nullptr, 0, ms, nullptr) == CURLM_OK;
}

} // namespace base
