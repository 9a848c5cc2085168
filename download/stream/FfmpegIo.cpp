#include "download/stream/FfmpegIo.h"

#include "base/Ascii.h"
#include "base/Number.h"
#include "download/DownloadSupport.h"
#include "download/stream/Decryption.h"
#include "download/stream/Fetching.h"
#include "page/MediaSniff.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace download::stream {

namespace {

const AVOption kReaderOptionList[] = {
    {"location",
     "the address after redirects",
     offsetof(ReaderOptions, location),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

AVClass MakeClass(const char* name, const AVOption* options, void* (*childNext)(void*, void*)) {
    AVClass avClass{};
    avClass.class_name = name;
    avClass.item_name = av_default_item_name;
    avClass.option = options;
    avClass.version = LIBAVUTIL_VERSION_INT;
    avClass.child_next = childNext;
    return avClass;
}

const AVClass kReaderOptionsClass = MakeClass("stream address", kReaderOptionList, nullptr);

void* ReaderOptionsOf(void* ioContext, void* previous);

// The class of every AVIOContext we open for FFmpeg: its only child holds the options above.
const AVClass kReaderIoClass = MakeClass("stream reader", nullptr, ReaderOptionsOf);

// 16 bytes from exactly 32 hexadecimal digits (the key and IV the HLS demuxer hands over).
bool ParseHex16(const char* hex, unsigned char* out) {
    return hex != nullptr && base::ParseHexBytes(hex, out, 16);
}

} // namespace

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::int64_t DictionaryNumber(AVDictionary* dictionary, const char* key, std::int64_t fallback) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    if (entry == nullptr || entry->value == nullptr || entry->value[0] == '\0') {
        return fallback;
    }
    return base::ParseInteger<std::int64_t>(entry->value).value_or(fallback);
}

ReaderOptions::ReaderOptions() : avClass(&kReaderOptionsClass) {}

namespace {

void* ReaderOptionsOf(void* ioContext, void* previous) {
    auto* io = static_cast<AVIOContext*>(ioContext);
    if (previous != nullptr || io == nullptr || io->opaque == nullptr) {
        return nullptr;
    }
    return static_cast<Reader*>(io->opaque)->OptionsObject();
}

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<Reader*>(opaque)->Read(buffer, size);
}

std::int64_t SeekReader(void* opaque, std::int64_t, int whence) {
    if ((whence & AVSEEK_SIZE) != 0) {
        const std::int64_t size = static_cast<Reader*>(opaque)->Size();
        return size >= 0 ? size : AVERROR(ENOSYS);
    }
    return AVERROR(ENOSYS); // read front to back, as the stream demuxers do
}

} // namespace

AVIOContext* ReaderContext(std::unique_ptr<Reader> reader) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return nullptr;
    }
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBufferSize, 0, reader.get(), &ReadPacket, nullptr, &SeekReader);
    if (io == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    io->seekable = 0;
    io->av_class = &kReaderIoClass;
    static_cast<void>(reader.release()); // owned by the context from here on
    return io;
}

void FreeReaderContext(AVIOContext* io) {
    if (io == nullptr) {
        return;
    }
    delete static_cast<Reader*>(io->opaque);
    io->opaque = nullptr;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

namespace {

StreamFetcher& FetcherOf(AVFormatContext* context) {
    return *static_cast<StreamFetcher*>(context->opaque);
}

// Hands `reader` to FFmpeg as `io`.
int HandOver(std::unique_ptr<Reader> reader, AVIOContext** io) {
    *io = ReaderContext(std::move(reader));
    return *io != nullptr ? 0 : AVERROR(ENOMEM);
}

// A playlist made from a DASH manifest, served from memory (checked like a fetched one).
int OpenMadePlaylist(StreamFetcher& fetcher, const std::string& address, const std::string& text,
                     AVIOContext** io) {
    if (!AcceptPlaylist(fetcher, text, address, PlaylistRole::Named)) {
        return AVERROR(EPERM);
    }
    auto reader = std::make_unique<UrlReader>(fetcher);
    reader->OpenWithData(address, text);
    return HandOver(std::move(reader), io);
}

// An encrypted HLS segment: the fetched bytes decrypted with the key and IV of the demuxer's
// options.
int OpenDecrypted(StreamFetcher& fetcher, std::unique_ptr<UrlReader> reader, AVDictionary* given,
                  AVIOContext** io) {
    unsigned char key[16];
    unsigned char iv[16];
    const AVDictionaryEntry* keyEntry = av_dict_get(given, "key", nullptr, 0);
    const AVDictionaryEntry* ivEntry = av_dict_get(given, "iv", nullptr, 0);
    auto decrypting = std::make_unique<DecryptingReader>(fetcher, std::move(reader));
    if (keyEntry == nullptr || ivEntry == nullptr || !ParseHex16(keyEntry->value, key) ||
        !ParseHex16(ivEntry->value, iv) || !decrypting->Start(key, iv)) {
        fetcher.Fail(DownloadStatus::StreamError, "an encrypted segment comes without a usable key");
        return AVERROR(EINVAL);
    }
    return HandOver(std::move(decrypting), io);
}

// Enough of a body for the media recogniser to decide.
constexpr std::size_t kSniffBytes = 512;

// False (the failure recorded) when the body of a segment is plainly not media: an error page
// served with 200 (HTML, XML, JSON, an image, a short text). A subtitle segment (WebVTT) is text.
bool AcceptSegment(StreamFetcher& fetcher, UrlReader& reader) {
    const std::string_view start = reader.Peek(kSniffBytes);
    const page::SniffResult sniffed = page::SniffMedia(reader.ContentType(), start);
    if (sniffed.kind != page::SniffedKind::NotMedia || sniffed.container == "content-type" ||
        base::TrimStart(start, base::kXmlWhitespace).starts_with("WEBVTT")) {
        return true;
    }
    fetcher.Fail(DownloadStatus::StreamError, "a segment of the stream is not media but " +
                                                  std::string(sniffed.container) + " (" + reader.Location() +
                                                  ")");
    return false;
}

// A fetched address as it is; a playlist is checked whole before FFmpeg reads a line of it, a
// segment by its first bytes. `key`: the address is a key, whose bytes are not media.
int OpenFetched(StreamFetcher& fetcher, std::unique_ptr<UrlReader> reader, bool key, AVIOContext** io) {
    if (!key && !IsPlaylistText(reader->Peek(10)) && !AcceptSegment(fetcher, *reader)) {
        return AVERROR_INVALIDDATA;
    }
    if (IsPlaylistText(reader->Peek(10))) {
        std::string text;
        if (const int error = reader->ReadAll(text, kMaxManifestBytes); error < 0) {
            return error;
        }
        const std::string location = reader->Location();
        if (!AcceptPlaylist(fetcher, text, location, PlaylistRole::Named)) {
            return AVERROR(EPERM);
        }
        reader = std::make_unique<UrlReader>(fetcher);
        reader->OpenWithData(location, std::move(text));
    }
    return HandOver(std::move(reader), io);
}

} // namespace

// Every address FFmpeg opens: http and https only, through libcurl with our settings. Nested
// contexts of the demuxers carry the same opaque.
int OpenAddress(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                AVDictionary** options) {
    StreamFetcher& fetcher = FetcherOf(context);
    try {
        if (fetcher.ShouldStop()) {
            return AVERROR_EXIT;
        }
        const std::string address = url != nullptr ? url : "";
        if (const auto made = fetcher.served.find(address); made != fetcher.served.end()) {
            return OpenMadePlaylist(fetcher, address, made->second, io);
        }
        // An encrypted HLS segment comes as "crypto+<address>" (the demuxer's name for it), its
        // key and IV as options; the address itself is fetched like any other.
        const bool encrypted = address.starts_with("crypto+") || address.starts_with("crypto:");
        const std::string fetched = encrypted ? address.substr(7) : address;
        if (fetcher.masters.contains(fetched) || fetcher.masters.contains(RequestAddress(fetched))) {
            fetcher.Fail(DownloadStatus::StreamError, "the master playlist names itself");
            return AVERROR(ELOOP);
        }
        if ((flags & AVIO_FLAG_WRITE) != 0 || !IsHttpAddress(fetched)) {
            const std::string scheme = address.substr(0, std::min<std::size_t>(address.find(':'), 40));
            fetcher.Fail(DownloadStatus::StreamError,
                         "the stream refers to an address that is not http or https (" + scheme + ":)");
            return AVERROR(EPERM);
        }
        auto reader = std::make_unique<UrlReader>(fetcher);
        AVDictionary* given = options != nullptr ? *options : nullptr;
        const std::int64_t first = DictionaryNumber(given, "offset", 0);
        const std::int64_t end = DictionaryNumber(given, "end_offset", -1); // exclusive
        if (const int error = reader->Open(fetched, first, end > 0 ? end - 1 : -1); error < 0) {
            return error;
        }
        if (encrypted) {
            return OpenDecrypted(fetcher, std::move(reader), given, io);
        }
        const bool key = fetcher.keys.contains(fetched) || reader->Size() == 16;
        return OpenFetched(fetcher, std::move(reader), key, io);
    } catch (...) {
        fetcher.Fail(DownloadStatus::NetworkError, "out of memory");
        return AVERROR(ENOMEM);
    }
}

int CloseAddress(AVFormatContext* /*context*/, AVIOContext* io) {
    FreeReaderContext(io);
    return 0;
}

int RefuseAddress(AVFormatContext* /*context*/, AVIOContext** /*io*/, const char* /*url*/, int /*flags*/,
                  AVDictionary** /*options*/) {
    return AVERROR(EPERM);
}

int InterruptWhenStopping(void* fetcher) {
    return static_cast<StreamFetcher*>(fetcher)->ShouldStop() ? 1 : 0;
}

OutputFile::~OutputFile() {
    FreeContext();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

AVIOContext* OutputFile::NewContext() {
    FreeContext();
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        m_error = errno;
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return nullptr;
    }
    m_context =
        avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &OutputFile::Write, &OutputFile::Seek);
    if (m_context == nullptr) {
        av_free(buffer);
    }
    return m_context;
}

int OutputFile::Finish() {
    if (m_context != nullptr) {
        avio_flush(m_context);
    }
    FreeContext();
    if (m_error == 0 && ::fsync(m_fd) != 0) {
        m_error = errno;
    }
    if (::close(m_fd) != 0 && m_error == 0) {
        m_error = errno;
    }
    m_fd = -1;
    return m_error;
}

int OutputFile::Write(void* opaque, std::uint8_t* data, int size) {
    auto* file = static_cast<OutputFile*>(opaque);
    const std::uint8_t* at = data;
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0) {
        const ssize_t written = ::write(file->m_fd, at, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            file->m_error = errno;
            return AVERROR(errno);
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return size;
}

std::int64_t OutputFile::Seek(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<OutputFile*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat info {};
        return ::fstat(file->m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(file->m_fd, offset, whence & ~AVSEEK_FORCE);
    return at >= 0 ? static_cast<std::int64_t>(at) : AVERROR(errno);
}

void OutputFile::FreeContext() {
    if (m_context != nullptr) {
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
}

} // namespace download::stream
