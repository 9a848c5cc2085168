/*
 * Collects media addresses from a configuration as a reader streams it. Begin and End open and
 * close containers on a frame stack, Key and Value record scalars in the innermost frame, and the
 * decisions are made when a frame closes. A closing array is read as a tuple, handed up to its
 * parent object, or has each address considered; a closing object derives hints from its members
 * and considers its addresses. Consider drops an address, records a hop, or adds an entry through
 * AddEntry, which stamps the flags inherited down the frames. Containers past kMaxDepth are only
 * counted, so End stays balanced.
 */
#include "page/config/Walker.h"

#include "base/Ascii.h"
#include "page/QualityLabels.h"
#include "page/Uri.h"
#include "page/config/Limits.h"

namespace page::config {

bool IsMediaObjectType(std::string_view type) {
    const auto cut = type.find_last_of("/:#");
    const std::string_view name = cut == std::string_view::npos ? type : type.substr(cut + 1);
    return name == "VideoObject" || name == "AudioObject" || name == "MediaObject";
}

MediaHints HintsOfMembers(const std::vector<Member>& members) {
    MediaHints hints;
    int width = 0;
    for (const Member& s : members) {
        const std::string key = NormalisedKey(s.key);
        const std::string_view value = s.value;
        // The first string type member that fits kMaxHintLength wins; later type members are
        // ignored.
        if (key == "type" || key == "mimetype" || key == "mime" || key == "format" || key == "contenttype" ||
            key == "encodingformat" || key == "container" || key == "ext" || key == "extension" ||
            key == "filetype" || key == "videotype" || key == "streamtype") {
            if (hints.declaredType.empty() && s.isString && value.size() <= kMaxHintLength) {
                hints.declaredType = std::string(value);
            }
        } else if (key == "label" || key == "quality" || key == "qualitylabel" || key == "res" ||
                   key == "resolution" || key == "definition" || key == "name" || key == "title" ||
                   key == "desc" || key == "text" || key == "tag" || key == "formatnote" ||
                   key == "qualityname" || key == "displayname" || key == "profile") {
            if (value.size() > kMaxHintLength) {
                continue;
            }
            // A label that reads as a height sets both height and label, but only while no height
            // is known; a "label" or "quality" member without a height still gives the label if
            // none is set yet.
            const int height = HeightFromLabel(value);
            if (height > 0 && hints.height == 0) {
                hints.height = height;
                hints.label = std::string(value);
            } else if (hints.label.empty() && (key == "label" || key == "quality")) {
                hints.label = std::string(value);
            }
        } else if (value.find('%') != std::string_view::npos) {
            continue; // "width": "100%" is the player's layout
        } else if (key == "height" || key == "h" || key == "frameheight" || key == "videoheight") {
            const auto number = LeadingNumber(value);
            // An explicit height overwrites one taken from an earlier label.
            if (number && PlausibleHeight(static_cast<long>(*number))) {
                hints.height = static_cast<int>(*number);
            }
        } else if (key == "width" || key == "w" || key == "framewidth" || key == "videowidth") {
            const auto number = LeadingNumber(value);
            // Widths outside 100..7680 are ignored; a kept width only matters at the end, when no
            // height was found.
            if (number && *number >= 100 && *number <= 7680) {
                width = static_cast<int>(*number);
            }
        } else if (key == "size") {
            // Players use "size" for the height of a source (720), files for bytes.
            const auto number = LeadingNumber(value);
            // Only a bare number of at most 4320 can be a height, and it never overwrites one;
            // such a number that fails PlausibleHeight is dropped, while a string such as "720" or
            // a larger number is read as a size.
            if (number && *number <= 4320 && !s.isString) {
                if (PlausibleHeight(static_cast<long>(*number)) && hints.height == 0) {
                    hints.height = static_cast<int>(*number);
                }
            } else {
                hints.size = SizeFromText(value);
            }
        } else if (key == "filesize" || key == "contentsize" || key == "bytes" || key == "filesizebytes") {
            hints.size = SizeFromText(value);
        } else if (key == "bitrate" || key == "bandwidth" || key == "br" || key == "vbr" ||
                   key == "averagebitrate" || key == "avgbitrate" || key == "maxbitrate" || key == "kbps") {
            // Any later bitrate member replaces an earlier one, as with the sizes above.
            hints.bitrate = BitrateFromText(value, key == "kbps");
        }
    }
    // A width stands in for a 16:9 height: 1280 gives 1280 * 9 / 16 = 720.
    if (hints.height == 0 && width > 0) {
        hints.height = width * 9 / 16;
    }
    return hints;
}

MediaFormat FormatFor(std::string_view address, const MediaHints& hints) {
    const MediaFormat byExtension = FormatOfExtension(PathExtension(address));
    const MediaFormat byType = FormatOfDeclaredType(hints.declaredType);
    const bool genericType = base::EqualsIgnoreCase(hints.declaredType, "video") ||
                             base::EqualsIgnoreCase(hints.declaredType, "audio");
    // For "a.mp4" with type "video", the playable extension decides; with any other type
    // FormatOfDeclaredType knows, the type decides; with no known type, the extension's verdict is
    // returned whatever it is.
    if (IsPlayable(byExtension) && (byType == MediaFormat::Unknown || genericType)) {
        return byExtension;
    }
    if (byType != MediaFormat::Unknown) {
        return byType;
    }
    return byExtension;
}

void Walker::Begin(bool isArray) {
    // Once a container is skipped, everything inside it is too; m_skipDepth counts the levels so
    // that each matching End only decrements it.
    if (m_skipDepth > 0 || m_frames.size() >= kMaxDepth) {
        ++m_skipDepth;
        return;
    }
    Frame frame;
    frame.isArray = isArray;
    frame.entriesStart = m_out.entries.size();
    if (!m_frames.empty()) {
        const Frame& parent = m_frames.back();
        // An item of an array takes the array's name; a member of an object takes the name its Key
        // gave.
        frame.key = parent.isArray ? parent.key : m_pendingKey;
        frame.preview = parent.preview;
        frame.advert = parent.advert;
        frame.related = parent.related;
        frame.media = parent.media;
    }
    // Flags are inherited down the frames and only added to from the key when the parent is not an
    // array, because an array item's key is the array's, already applied when the array opened.
    // qualityList is only ever set for arrays.
    if (m_frames.empty() || !m_frames.back().isArray) {
        const KeyFlags flags = FlagsOfKey(frame.key);
        frame.preview = frame.preview || flags.preview;
        frame.advert = frame.advert || flags.advert;
        frame.related = frame.related || flags.related;
        frame.media = frame.media || flags.mediaContext;
        frame.qualityList = isArray && flags.qualityList;
    }
    // The pending key is consumed, so it cannot name a later scalar.
    m_pendingKey.clear();
    m_frames.push_back(std::move(frame));
}

void Walker::End() {
    // An End while skipping only closes a skipped level; an End with no open frame is ignored.
    if (m_skipDepth > 0) {
        --m_skipDepth;
        return;
    }
    if (m_frames.empty()) {
        return;
    }
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    Close(frame);
}

void Walker::Key(std::string_view key) {
    // Names are kept to their first 64 characters.
    m_pendingKey.assign(key.substr(0, 64));
}

void Walker::Value(std::string_view value, bool isString) {
    // Values outside any container or inside a skipped one are dropped, and the pending key is
    // cleared either way.
    if (m_skipDepth > 0 || m_frames.empty()) {
        m_pendingKey.clear();
        return;
    }
    Frame& frame = m_frames.back();
    // Past kMaxScalars or kMaxAddressLength the value is not recorded, without any signal.
    if (frame.scalars.size() < kMaxScalars && value.size() <= kMaxAddressLength) {
        frame.scalars.push_back(
            Member{frame.isArray ? frame.key : m_pendingKey, std::string(value), isString});
    }
    m_pendingKey.clear();
}

void Walker::Finish() {
    // Calls End until both open frames and skipped levels are gone, so every frame still open
    // closes and produces its entries; the destructor runs this too.
    while (!m_frames.empty() || m_skipDepth > 0) {
        End();
    }
}

void Walker::Close(Frame& frame) {
    if (frame.isArray) {
        CloseArray(frame);
    } else {
        CloseObject(frame);
    }
    // Entries added while this frame was open start at entriesStart, so any growth means this
    // container or something inside it produced an entry.
    const bool produced = m_out.entries.size() > frame.entriesStart;
    // An array with at least three children that produced entries, not named as a quality list,
    // and whose entries carry no differing heights, is taken as a list of separate videos; every
    // entry made inside it is marked inList.
    if (frame.isArray && frame.childrenWithEntries >= 3 && !frame.qualityList && !LooksLikeQualities(frame)) {
        for (std::size_t i = frame.entriesStart; i < m_out.entries.size(); ++i) {
            m_out.entries[i].inList = true;
        }
    }
    // The parent's count rises by one however many entries this child produced.
    if (produced && !m_frames.empty()) {
        ++m_frames.back().childrenWithEntries;
    }
}

// Items that carry different quality hints are the qualities of one video.
bool Walker::LooksLikeQualities(const Frame& frame) const {
    // Keeps the first positive height and returns true at the first different one: heights 0, 720,
    // 720, 1080 give true at 1080; all 720 or all 0 give false.
    int first = 0;
    for (std::size_t i = frame.entriesStart; i < m_out.entries.size(); ++i) {
        const int height = m_out.entries[i].hints.height;
        if (height > 0 && first > 0 && height != first) {
            return true;
        }
        if (height > 0 && first == 0) {
            first = height;
        }
    }
    return false;
}

void Walker::CloseArray(Frame& frame) {
    // These point into frame.scalars and are used before any scalar is moved out below.
    std::vector<const Member*> addresses;
    for (const Member& s : frame.scalars) {
        if (s.isString && LooksLikeAddress(s.value)) {
            addresses.push_back(&s);
        }
    }
    const bool parentIsObject = !m_frames.empty() && !m_frames.back().isArray;
    // In Config mode, a single address among other scalars is a tuple; in JsonLd mode this case is
    // passed over for the ones below.
    if (addresses.size() == 1 && frame.scalars.size() > 1 && m_mode == WalkMode::Config) {
        // A tuple such as ["/v/a.mp4", "video/mp4", "高清", 0]: the other items describe it.
        MediaHints hints;
        for (const Member& s : frame.scalars) {
            if (&s == addresses.front() || !s.isString || s.value.size() > kMaxHintLength) {
                continue;
            }
            const MediaFormat format = FormatOfDeclaredType(s.value);
            // The first string that names a playable format or contains '/' becomes the declared
            // type; another string can give a height label, the first such one only.
            if (hints.declaredType.empty() &&
                (IsPlayable(format) || s.value.find('/') != std::string::npos)) {
                hints.declaredType = s.value;
            } else if (const int height = HeightFromLabel(s.value); height > 0 && hints.height == 0) {
                hints.height = height;
                hints.label = s.value;
            }
        }
        // The tuple is considered under the array's own member name.
        Consider(frame, frame.key, addresses.front()->value, hints);
        return;
    }
    // The items join the parent with the array's name as their key, so the parent's CloseObject
    // judges them with its own hints; items past kMaxScalars are dropped.
    if (parentIsObject) {
        // ["a.mp4", "b.mp4"] or "@type": [...]: members of the object that holds the array.
        Frame& parent = m_frames.back();
        for (Member& s : frame.scalars) {
            if (parent.scalars.size() < kMaxScalars) {
                parent.scalars.push_back(std::move(s));
            }
        }
        return;
    }
    // An array inside an array or at the top has no object to join; its addresses are considered
    // one by one without hints.
    if (m_mode == WalkMode::Config) {
        for (const Member* s : addresses) {
            Consider(frame, frame.key, s->value, MediaHints{});
        }
    }
}

void Walker::CloseObject(Frame& frame) {
    // @type and @id are found before anything else, since the choice between the two branches
    // below depends on @type.
    bool mediaObject = false;
    std::string id;
    for (const Member& s : frame.scalars) {
        if (s.key == "@type" && IsMediaObjectType(s.value)) {
            mediaObject = true;
        } else if (s.key == "@id" && s.isString) {
            id = s.value;
        }
    }
    // Hints come from all scalars, including those that child arrays handed up.
    const MediaHints hints = HintsOfMembers(frame.scalars);
    if (mediaObject) {
        for (const Member& s : frame.scalars) {
            if (!s.isString || !LooksLikeAddress(s.value)) {
                continue;
            }
            // In a schema.org media object only contentUrl gives an entry, marked as JSON-LD and
            // passed no key flags, and embedUrl gives a hop; its other addresses are not
            // considered.
            if (s.key == "contentUrl") {
                const MediaFormat format = FormatFor(s.value, hints);
                if (format != MediaFormat::NotMedia) { // a page given as contentUrl is no media
                    AddEntry(frame, s.key, s.value, hints, format, true);
                }
            } else if (s.key == "embedUrl" && m_out.hops.size() < ConfigFindings::kMaxHops) {
                m_out.hops.push_back(ConfigHop{s.value, true});
            }
        }
    } else if (m_mode == WalkMode::Config) {
        // Reached only in Config mode; in JsonLd mode an object that is not a media object adds
        // nothing itself, though its @id below can still be handed up.
        for (const Member& s : frame.scalars) {
            if (s.isString && LooksLikeAddress(s.value)) {
                Consider(frame, s.key, s.value, hints);
            }
        }
    }
    // {"contentUrl": {"@id": "..."}}: the address stands for the member that holds it.
    if (!id.empty() && !m_frames.empty() && (frame.key == "contentUrl" || frame.key == "embedUrl") &&
        m_frames.back().scalars.size() < kMaxScalars) {
        // The @id becomes a string member of the parent named contentUrl or embedUrl, so the
        // parent's close treats it like a direct address.
        m_frames.back().scalars.push_back(Member{frame.key, id, true});
    }
}

void Walker::Consider(const Frame& frame, const std::string& key, const std::string& address,
                      const MediaHints& hints) {
    const KeyFlags flags = FlagsOfKey(key);
    const MediaFormat byExtension = FormatOfExtension(PathExtension(address));
    const MediaFormat format = FormatFor(address, hints);
    // A key flagged as a name drops the address; a key flagged as not media drops it unless its
    // extension is playable.
    if (flags.name || (flags.notMedia && !IsPlayable(byExtension))) {
        return;
    }
    if (format == MediaFormat::NotMedia) {
        // A player plugin's page source ({type: "video/youtube", src: ...}) or an embed page.
        if ((flags.embed || !hints.declaredType.empty()) && !flags.notMedia &&
            m_out.hops.size() < ConfigFindings::kMaxHops && byExtension != MediaFormat::NotMedia) {
            // A hop is recorded only when the NotMedia verdict did not come from the extension: an
            // address whose extension itself reads as NotMedia is dropped here.
            m_out.hops.push_back(ConfigHop{address, false});
        }
        return;
    }
    // An embed key with a playable extension falls through and can still become an entry.
    if (flags.embed && !IsPlayable(byExtension)) {
        if (m_out.hops.size() < ConfigFindings::kMaxHops) {
            m_out.hops.push_back(ConfigHop{address, false});
        }
        return;
    }
    // An address whose format is not playable needs a strong media key, or a generic key inside a
    // media context or beside a declared type.
    if (!IsPlayable(format) && !(flags.strongMedia || (flags.generic && frame.media) ||
                                 (flags.generic && !hints.declaredType.empty()))) {
        return;
    }
    AddEntry(frame, key, address, hints, format, false, &flags);
}

void Walker::AddEntry(const Frame& frame, const std::string& key, const std::string& address,
                      MediaHints hints, MediaFormat format, bool jsonLd, const KeyFlags* flags) {
    // Past kMaxEntries addresses are dropped, with no hop recorded instead.
    if (m_out.entries.size() >= ConfigFindings::kMaxEntries) {
        return;
    }
    ConfigEntry entry;
    entry.address = address;
    entry.key = key;
    // A member name that reads as a quality label gives the height when the hints have none.
    if (hints.height == 0) {
        if (const int height = HeightFromLabel(key); height > 0) {
            hints.height = height;
            hints.label = key;
        }
    }
    entry.hints = std::move(hints);
    entry.format = format;
    // The frame's flags come from the names of the containers around it; key flags add the
    // member's own, and JSON-LD entries pass none.
    entry.preview = frame.preview || (flags != nullptr && flags->preview);
    entry.advert = frame.advert || (flags != nullptr && flags->advert);
    entry.related = frame.related || (flags != nullptr && flags->related);
    entry.jsonLdMedia = jsonLd;
    // The order counter lives in the findings, not in the walker, and records the sequence in
    // which entries were added.
    entry.order = m_out.nextOrder++;
    m_out.entries.push_back(std::move(entry));
}

} // namespace page::config
