#ifndef HOSTPREP_COMMON_ATOMIC_FILE_H_
#define HOSTPREP_COMMON_ATOMIC_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace hostprep {

// Replaces the whole content of one file so that a failed or interrupted write leaves the
// previous content in place. The new bytes go to a temporary file beside the target, which gets
// the target's permission bits and owner (0666 less the umask for a new file) and is renamed
// over it on commit. A symbolic link is followed: its target is replaced and the link stays.
//
// Where no temporary file can be made or given the target's owner (a directory the process
// may not write, a file owned by somebody else), or where renaming would change what the path
// means (a hard-linked or non-regular file), the file is opened truncated and written in place,
// and synced on commit; a power loss between the truncation and that sync can leave it empty
// or cut short.
//
// Every error names the path the caller gave, whatever file the step failed on.
class FileReplacement {
 public:
  // Starts replacing the content of `path`, creating it when missing. Errors read
  // "open PATH: description".
  static Result<FileReplacement> open(const std::string& path);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Without a successful commit, removes the temporary file and leaves the target as it was.
  ~FileReplacement();

  // Appends all of `bytes`. Errors read "write PATH: description".
  Status write(std::string_view bytes);

  // Makes the written bytes the file's content. Errors read "OP PATH: description" with OP one
  // of write, sync, close or rename.
  Status commit();

  // True when the file is being written in place rather than through a temporary file.
  bool inPlace() const { return temp_path_.empty(); }

 private:
  FileReplacement(std::string path, std::string target, std::string temp_path, int fd);

  std::string path_;       // as the caller gave it, for error texts
  std::string target_;     // the file that a temporary file replaces
  std::string temp_path_;  // empty when writing in place
  int fd_ = -1;
  bool committed_ = false;
};

// Removes the temporary files that a crashed replacement of `path` left beside it (or beside
// the file its symbolic links name): regular files whose names have the replacement's own
// pattern, ".NAME.tmp-" and six letters or digits. Only safe while nothing else replaces the
// same file, that is under its run lock. Failures are passed over.
void removeLeftoverTemporaries(const std::string& path);

// Whether FileReplacement::open could create `path`, which does not exist, asked of its
// directory without creating anything. Errors read "open PATH: description", as open's would.
Status probeFileCreation(const std::string& path);

// Whether replacing the content of `path` with `size` bytes would go through, tried the way
// FileReplacement would do it and leaving nothing behind: a temporary file beside the target
// (created, given its owner and mode, given room for `size` bytes, synced and removed; the room
// is allocated where the file system can, written elsewhere), then the target
// itself opened for writing without truncating it, which an immutable file refuses although the
// temporary file could be made; where no temporary file can be made (or the file is written in
// place), only the opening for writing, or for a missing file probeFileCreation(). So a read-only
// mount, a full file system and an immutable file are all found before anything depends on the
// write. Errors read "OP PATH: description" with OP one of open, write or sync.
Status probeReplacement(const std::string& path, std::size_t size);

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_ATOMIC_FILE_H_
