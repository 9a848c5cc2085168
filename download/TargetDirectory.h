#pragma once

#include <cstddef>
#include <string>

namespace download {

// The directory of a download target, held open for the whole download so that every file of
// it lands in the same directory even when the path is renamed or replaced meanwhile. Names
// are single path components inside it; none is opened through a symbolic link.
class TargetDirectory {
public:
    TargetDirectory() = default;
    ~TargetDirectory();
    TargetDirectory(const TargetDirectory&) = delete;
    TargetDirectory& operator=(const TargetDirectory&) = delete;

    // Opens the directory of `targetPath` (a path ending in a file name). 0, or an error number.
    int Open(const std::string& targetPath);

    // The target's own name.
    const std::string& TargetName() const { return m_targetName; }

    // Creates `name` for writing; it must not exist (O_EXCL). A descriptor, or -errno.
    int CreateNew(const std::string& name) const;
    // Removes `name` first (whatever it is but a directory, never what a link points to), then
    // creates it as CreateNew does.
    int Recreate(const std::string& name) const;
    // Opens an existing plain file `name` for reading and writing: a link, anything that is not
    // a plain file and a file with other hard links are refused. A descriptor, or -errno.
    int OpenOwnFile(const std::string& name) const;
    // Reads a small plain file (at most `limit` bytes); false when it is missing, a link, not a
    // plain file or larger.
    bool ReadSmallFile(const std::string& name, std::string& text, std::size_t limit) const;
    // Writes `text` to `name` atomically: a new temporary file beside it, fsync, rename.
    // 0, or an error number.
    int WriteFileAtomically(const std::string& name, const std::string& text) const;
    // Removes `name` (never what a link points to); a missing name is fine.
    void Remove(const std::string& name) const;
    // True when `name` is a symbolic link.
    bool IsLink(const std::string& name) const;
    // Renames `from` to `to`, where a finished file goes. A `to` that is a symbolic link is not
    // replaced (ELOOP). 0, or an error number.
    int Publish(const std::string& from, const std::string& to) const;
    // Renames `from` to `to` only when nothing has that name (EEXIST otherwise). 0, or an error
    // number.
    int PublishNew(const std::string& from, const std::string& to) const;
    // Makes the directory's entries durable.
    void Sync() const;

private:
    int m_fd = -1;
    std::string m_targetName;
};

} // namespace download
