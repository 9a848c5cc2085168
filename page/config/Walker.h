#pragma once
// The walker every reader of configurations feeds: it is told of containers, member names and
// scalar values as a reader meets them, keeps what each container holds, and when a container
// closes decides which of its strings are media addresses (by the member names, the container's
// names up the way, the hints beside them) and adds them to the findings.

#include "page/PlayerConfig.h"
#include "page/config/KeyWords.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace page::config {

enum class WalkMode {
    Config, // any configuration: players, state blobs (and schema.org objects within)
    JsonLd, // schema.org JSON-LD only
};

// "VideoObject", "schema:VideoObject", "https://schema.org/VideoObject" (and AudioObject,
// MediaObject).
bool IsMediaObjectType(std::string_view type);

// A scalar member of a container (an item of an array has the array's name).
struct Member {
    std::string key;
    std::string value; // a string, or the text of a number, true, false or null
    bool isString = true;
};

// The hints the members of a container give about the addresses in it: the declared type, a
// quality label and the height it stands for (or a height, or a width at 16:9), the size and
// the bitrate.
MediaHints HintsOfMembers(const std::vector<Member>& members);

// What an address holds by its extension and the declared type beside it: the type decides,
// but a generic "video"/"audio" type or none leaves a media extension its say.
MediaFormat FormatFor(std::string_view address, const MediaHints& hints);

class Walker {
public:
    Walker(ConfigFindings& out, WalkMode mode) : m_out(out), m_mode(mode) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker() { Finish(); }

    // An object or array opens; its member name is the last Key (for an array's items, the
    // array's).
    void Begin(bool isArray);
    // The innermost open container closes.
    void End();
    // The name of the next member.
    void Key(std::string_view key);
    // A scalar member or item: a string, or the text of a number, true, false or null.
    void Value(std::string_view value, bool isString);
    // Closes what is still open (a literal cut short).
    void Finish();

private:
    struct Frame {
        bool isArray = false;
        std::string key; // the member this container is the value of (arrays pass theirs to items)
        std::vector<Member> scalars;
        std::size_t entriesStart = 0;
        int childrenWithEntries = 0;
        bool preview = false;
        bool advert = false;
        bool related = false;
        bool media = false;
        bool qualityList = false;
    };

    void Close(Frame& frame);
    bool LooksLikeQualities(const Frame& frame) const;
    void CloseArray(Frame& frame);
    void CloseObject(Frame& frame);
    void Consider(const Frame& frame, const std::string& key, const std::string& address,
                  const MediaHints& hints);
    void AddEntry(const Frame& frame, const std::string& key, const std::string& address, MediaHints hints,
                  MediaFormat format, bool jsonLd, const KeyFlags* flags = nullptr);

    ConfigFindings& m_out;
    WalkMode m_mode;
    std::vector<Frame> m_frames;
    std::string m_pendingKey;
    std::size_t m_skipDepth = 0;
};

} // namespace page::config
