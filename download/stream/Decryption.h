#pragma once

// Decryption for the stream download (a part of StreamDownload): an HLS segment encrypted with
// AES-128 is read through a DecryptingReader.

#include "download/stream/Fetching.h"
#include "download/stream/FfmpegIo.h"

#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace download::stream {

// An encrypted HLS segment (AES-128, CBC, PKCS#7 padding), fetched by `inner` and decrypted
// with the key and IV the HLS demuxer gives. A wrong key shows as bad padding at the end: a
// failure, never a quietly garbled segment.
class DecryptingReader : public Reader {
public:
    DecryptingReader(StreamFetcher& fetcher, std::unique_ptr<UrlReader> inner)
        : m_fetcher(fetcher), m_inner(std::move(inner)), m_context(EVP_CIPHER_CTX_new()) {}
    ~DecryptingReader() override { EVP_CIPHER_CTX_free(m_context); }
    DecryptingReader(const DecryptingReader&) = delete;
    DecryptingReader& operator=(const DecryptingReader&) = delete;

    // Starts decrypting with the 16-byte `key` and `iv`; false when OpenSSL refuses.
    bool Start(const unsigned char* key, const unsigned char* iv);

    int Read(std::uint8_t* buffer, int size) override;

    std::int64_t Size() const override { return -1; } // known only once decrypted
    ReaderOptions* OptionsObject() override { return m_inner->OptionsObject(); }

private:
    int Refill();

    StreamFetcher& m_fetcher;
    std::unique_ptr<UrlReader> m_inner;
    EVP_CIPHER_CTX* m_context;
    std::vector<std::uint8_t> m_cipher;
    std::vector<std::uint8_t> m_plain;
    std::size_t m_plainPos = 0;
    bool m_finished = false;
};

} // namespace download::stream
