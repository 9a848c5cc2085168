#include "download/stream/Decryption.h"

#include <algorithm>
#include <cstring>

namespace download::stream {

bool DecryptingReader::Start(const unsigned char* key, const unsigned char* iv) {
    return m_context != nullptr && EVP_DecryptInit_ex(m_context, EVP_aes_128_cbc(), nullptr, key, iv) == 1;
}

int DecryptingReader::Read(std::uint8_t* buffer, int size) {
    while (m_plainPos == m_plain.size()) {
        if (m_finished) {
            return AVERROR_EOF;
        }
        if (const int error = Refill(); error < 0) {
            return error;
        }
    }
    const std::size_t n = std::min(static_cast<std::size_t>(size), m_plain.size() - m_plainPos);
    std::memcpy(buffer, m_plain.data() + m_plainPos, n);
    m_plainPos += n;
    return static_cast<int>(n);
}

int DecryptingReader::Refill() {
    m_cipher.resize(kIoBufferSize);
    m_plain.resize(m_cipher.size() + EVP_MAX_BLOCK_LENGTH);
    m_plainPos = 0;
    int produced = 0;
    const int n = m_inner->Read(m_cipher.data(), static_cast<int>(m_cipher.size()));
    if (n == AVERROR_EOF) {
        m_finished = true;
        if (EVP_DecryptFinal_ex(m_context, m_plain.data(), &produced) != 1) {
            m_fetcher.Fail(DownloadStatus::StreamError,
                           "an encrypted segment cannot be decrypted (wrong key?)");
            return AVERROR_INVALIDDATA;
        }
    } else if (n < 0) {
        m_plain.clear();
        return n;
    } else if (EVP_DecryptUpdate(m_context, m_plain.data(), &produced, m_cipher.data(), n) != 1) {
        m_fetcher.Fail(DownloadStatus::StreamError, "an encrypted segment cannot be decrypted");
        return AVERROR_INVALIDDATA;
    }
    m_plain.resize(static_cast<std::size_t>(produced));
    return 0;
}
} // namespace download::stream
