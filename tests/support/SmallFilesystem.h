#pragma once

// A full disk for tests: a tmpfs of a few kilobytes mounted on a directory, in a mount namespace
// of this process's own (nothing outside the process sees it), so that writing there fails with
// ENOSPC once it is full.

#include <cstddef>
#include <string>

namespace fixture {

// Mounts a tmpfs of `bytes` on `directory` (which must exist). Call it before the process
// starts any thread: threads started later see the mount, earlier ones do not, and a process
// that does not run as root needs a user namespace, which a threaded process cannot enter.
// False, with the reason in `why`, where the system allows no such namespace.
bool MountSmallFilesystem(const std::string& directory, std::size_t bytes, std::string& why);

} // namespace fixture
