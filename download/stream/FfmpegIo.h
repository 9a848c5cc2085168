#pragma once

// How FFmpeg reads and writes through the stream download (a part of StreamDownload): every
// address its demuxers open comes to OpenAddress, which fetches it with libcurl (Fetching.h)
// and hands it back as an AVIOContext over a Reader; the saved file is written through an
// AVIOContext over OutputFile. FFmpeg's own protocols are never used.

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace download::stream {

inline constexpr int kIoBufferSize = 64 * 1024;

// FFmpeg's words for an AVERROR code.
std::string AvErrorText(int code);

// The number under `key` of an FFmpeg dictionary; `fallback` when it is missing, empty or not a
// number.
std::int64_t DictionaryNumber(AVDictionary* dictionary, const char* key, std::int64_t fallback);

// Options FFmpeg's demuxers read from an opened address: "location", the address after
// redirects, against which the HLS and DASH demuxers resolve relative addresses.
struct ReaderOptions {
    ReaderOptions();
    const AVClass* avClass = nullptr;
    char* location = nullptr; // av_malloc'ed; freed by its owner
};

// What FFmpeg reads an opened address through (see ReaderContext).
class Reader {
public:
    Reader() = default;
    virtual ~Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Up to `size` bytes into `buffer`: the count, AVERROR_EOF at the end, or an AVERROR code.
    virtual int Read(std::uint8_t* buffer, int size) = 0;
    // The whole length when known, else -1.
    virtual std::int64_t Size() const = 0;
    // The options FFmpeg may ask the opened address for.
    virtual ReaderOptions* OptionsObject() = 0;
};

// An AVIOContext over `reader`, which it then owns; null when out of memory.
AVIOContext* ReaderContext(std::unique_ptr<Reader> reader);
// Frees a context ReaderContext made, with its reader. Null is fine.
void FreeReaderContext(AVIOContext* io);

// The input's callbacks (AVFormatContext::io_open, io_close2, interrupt_callback): the
// context's `opaque` is the download's StreamFetcher. OpenAddress opens http and https
// addresses only (an encrypted HLS segment too, decrypted as it is read); CloseAddress frees
// what it opened; InterruptWhenStopping stops FFmpeg once the download must stop.
int OpenAddress(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                AVDictionary** options);
int CloseAddress(AVFormatContext* context, AVIOContext* io);
int InterruptWhenStopping(void* fetcher);
// The output's io_open: a muxer gets no addresses of its own.
int RefuseAddress(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                  AVDictionary** options);

// The temporary output file, written through an AVIOContext.
class OutputFile {
public:
    explicit OutputFile(int fd) : m_fd(fd) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A fresh context writing from the file's start (earlier attempts truncated away); null when
    // that fails (Error() then says why, unless memory ran out).
    AVIOContext* NewContext();
    // Flushes the context, then makes the data durable and closes the file. 0, or an error number.
    int Finish();
    // The first error number of a write, a seek or a truncation; 0 when there was none.
    int Error() const { return m_error; }

private:
    static int Write(void* opaque, std::uint8_t* data, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
    void FreeContext();

    int m_fd = -1;
    int m_error = 0;
    AVIOContext* m_context = nullptr;
};

} // namespace download::stream
