#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/read_file.h"
#include "support/scratch_dir.h"

namespace hostprep {
namespace {

class ReadWholeFileTest : public testing::ScratchDirTest {
 protected:
  // A file of `size` zero bytes that takes no room on disk.
  std::string sparseFile(const std::string& name, off_t size) const {
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
};

TEST_F(ReadWholeFileTest, RegularFileOfExactlyTheLimitIsReadWhole) {
  const std::string path = sparseFile("at-limit", kDocumentSizeLimit);
  Result<std::string> content = readWholeFile(path, kDocumentSizeLimit);
  ASSERT_TRUE(content.ok()) << content.error().text;
  EXPECT_EQ(content->size(), kDocumentSizeLimit);
  EXPECT_EQ(content->find_first_not_of('\0'), std::string::npos);
}

// A regular file is refused by its size, a device once it has given more than the limit.
TEST_F(ReadWholeFileTest, AnythingLongerThanTheLimitIsRefusedNamingThePath) {
  const std::string over = sparseFile("over-limit", kDocumentSizeLimit + 1);
  for (const std::string& path : {over, std::string("/dev/zero")}) {
    Result<std::string> content = readWholeFile(path, kDocumentSizeLimit);
    ASSERT_FALSE(content.ok()) << path;
    EXPECT_EQ(content.error().text, "read " + path + ": file is larger than 64 MiB");
    EXPECT_EQ(content.error().code, EFBIG);
  }
}

// A FIFO with a writer behind it is read to its end, in many reads, as long as it stays within
// the limit; one byte more is refused.
TEST_F(ReadWholeFileTest, FifoIsReadUpToTheLimit) {
  constexpr size_t kLimit = 200000;  // several pipe buffers and read buffers
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // A reader that stops early ends this writer with SIGPIPE, as it would a shell pipeline.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      std::string bytes(size, 'x');
      size_t done = 0;
      while (fd >= 0 && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<size_t>(n);
      }
      ::_exit(fd >= 0 ? 0 : 1);
    }
    Result<std::string> content = readWholeFile(fifo, kLimit);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    if (size == kLimit) {
      ASSERT_TRUE(content.ok()) << content.error().text;
      EXPECT_EQ(*content, std::string(kLimit, 'x'));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ASSERT_FALSE(content.ok());
      EXPECT_EQ(content.error().text, "read " + fifo + ": file is larger than 200000 bytes");
    }
  }
}

}  // namespace
}  // namespace hostprep
