// Files the driver reads back and writes (history files, the history export,
// the log), opened so that whatever someone planted at their names cannot
// redirect or stall the driver:
//  - a symbolic link (a reparse point on Windows) at the name is never
//    followed: the file counts as refused;
//  - nothing is opened in a blocking way, and only a regular file is read or
//    written (a FIFO, a device or a directory at the name is refused);
//  - a file is replaced through a new temporary file created exclusively under
//    a unique name in the same directory, then renamed over the old one, so a
//    failed or refused write leaves the old file as it was.
// Paths are written as the driver writes them (see NativePath in platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tkdrv::platform {

enum class FileResult {
  kDone,     // read or written
  kMissing,  // nothing at the name (reading only)
  kRefused,  // something other than a regular file stands at the name
  kFailed,   // the system refused to open, read, write or rename
};

// Reads up to `size` bytes of the regular file at the path into `buffer`;
// `read` tells how many came (fewer when the file is shorter).
FileResult ReadRegularFile(std::string_view hostPath, void* buffer, std::size_t size,
                           std::size_t& read);

// Reads the whole regular file at the path into `text`. Unlike the driver's
// own files, a file the user names (the parameter file) may well be a link,
// which is followed; it is still opened without blocking, and a FIFO, a
// device, a directory or a file of more than maxBytes is refused.
FileResult ReadWholeRegularFile(std::string_view hostPath, std::string& text, std::size_t maxBytes);

// Replaces the file with `size` bytes (see above). A name that holds something
// other than a regular file is refused and left alone.
FileResult ReplaceRegularFile(std::string_view hostPath, const void* data, std::size_t size);

// Appends `text` to the regular file at the path, creating it when there is
// none, and closes it again. With rotateAtBytes above 0, a file that would grow
// past that size is first renamed to the path + kRotatedSuffix (replacing the
// older file there) and a new file is started.
FileResult AppendToRegularFile(std::string_view hostPath, std::string_view text,
                               uint64_t rotateAtBytes = 0);

// The one older file that rotation keeps: the log's name + ".old".
inline constexpr std::string_view kRotatedSuffix = ".old";

}  // namespace tkdrv::platform
