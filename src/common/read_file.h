#ifndef HOSTPREP_COMMON_READ_FILE_H_
#define HOSTPREP_COMMON_READ_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace hostprep {

// The most the configuration or the status file may hold: far above any real one (100,000
// configured items take 3.4 MiB), and low enough that a path naming a device such as /dev/zero
// is refused long before memory runs out.
inline constexpr size_t kDocumentSizeLimit = size_t{64} << 20;

// Reads the whole file at `path`, which may hold at most `limit` bytes. Failures are path errors
// with the operation that failed (open or read), so a directory gives "read PATH: is a
// directory" and a longer file "read PATH: file is larger than 64 MiB" (code EFBIG). A regular
// file is refused by its size before anything is read; devices and pipes once they have given
// one byte more than `limit`. Only regular files, directories (whose read fails) and the
// character devices that never wait (/dev/null, /dev/zero, /dev/full, /dev/random,
// /dev/urandom) are opened; anything else is refused at once, as checkFileKind() says.
Result<std::string> readWholeFile(const std::string& path, size_t limit);

// The contents of the files in `directory` whose names end in `suffix`, in name order, each read
// as readWholeFile() reads it. A directory that does not exist holds none; one that cannot be
// listed, or a file that cannot be read, is an error naming it.
Result<std::vector<std::string>> readFilesEndingIn(const std::string& directory,
                                                   std::string_view suffix, size_t limit);

// Which devices checkFileKind() lets through: the memory devices that readWholeFile() reads, or
// none, for a file that is to be written (and created beside).
enum class Devices { kMemoryDevices, kNone };

// Whether the file at `path`, once symbolic links are followed, is of a kind that
// readWholeFile() opens: an error "open PATH: is a named pipe, not a regular file" (or a socket,
// a block device, a character device) otherwise. A path that cannot be examined (missing, among
// others) passes: opening it reports what is wrong.
Status checkFileKind(const std::string& path, Devices devices = Devices::kMemoryDevices);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_READ_FILE_H_
