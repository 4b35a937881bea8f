// Tests of the SHA-256 sums: libcrypto's, and the copy's, read back from the file as it is written.
#include "platform/portable/sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace aggiorna::portable {
namespace sha256_test {

std::string sum_of(const std::string& data) {
    Sha256 sum;
    sum.update(data.data(), data.size());
    return sum.hex();
}

TEST(Sha256, PublishedVectors) {
    EXPECT_EQ(sum_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sum_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;  // the same bytes handed over in pieces
    for (const char* piece : {"a", "", "bc"}) pieces.update(piece, std::strlen(piece));
    EXPECT_EQ(pieces.hex(), sum_of("abc"));
}

// A file of its own for each test, open for reading and writing, removed at the end.
class ScratchFile {
public:
    explicit ScratchFile(int flags = O_RDWR) {
        std::string name = ::testing::TempDir() + "sha256_test.XXXXXX";
        fd_ = ::mkstemp(name.data());
        EXPECT_GE(fd_, 0);
        if (flags != O_RDWR) {
            ::close(fd_);
            fd_ = ::open(name.c_str(), flags);
        }
        ::unlink(name.c_str());
    }
    ~ScratchFile() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The file written in steps of every size, around and across the sum's chunk: the same sum as at
// once, on the thread and without one.
TEST(TrailingSha256, SumsTheFileAsWrittenWhateverTheSteps) {
    constexpr std::size_t kChunk = TrailingSha256::kChunk;
    std::string data(5 * kChunk + 777, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7919);
    const std::string expected = sum_of(data);
    for (const bool on_a_thread : {true, false}) {
        for (const std::size_t step : {std::size_t{1} << 10, kChunk - 3, kChunk, 4 * kChunk + 1}) {
            SCOPED_TRACE(std::to_string(on_a_thread) + " " + std::to_string(step));
            ScratchFile file;
            TrailingSha256 sum(file.fd(), on_a_thread);
            for (std::size_t at = 0; at < data.size(); at += step) {
                const std::size_t n = std::min(step, data.size() - at);
                ASSERT_EQ(::pwrite(file.fd(), data.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
                sum.written(at + n);
            }
            EXPECT_EQ(sum.hex(), expected);
        }
    }
    // Nothing written: the sum of nothing; abandoned midway: the thread still ends.
    ScratchFile empty;
    EXPECT_EQ(TrailingSha256(empty.fd()).hex(), sum_of(""));
    ScratchFile some;
    ASSERT_EQ(::pwrite(some.fd(), data.data(), 3 * kChunk, 0), static_cast<ssize_t>(3 * kChunk));
    TrailingSha256 abandoned(some.fd());
    abandoned.written(3 * kChunk);
}

// A sum that cannot read back what was written fails with the reason, never a sum of less.
TEST(TrailingSha256, AFailedReadBackIsAnError) {
    struct Case { const char* what; int flags; std::uint64_t claimed; int error; };
    const Case cases[] = {
        {"a descriptor open for writing only", O_WRONLY, 10, EBADF},
        {"a file shorter than was reported written", O_RDWR, 10, EIO},
    };
    for (const Case& c : cases) {
        for (const bool on_a_thread : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (on_a_thread ? ", on the thread" : ", without one"));
            ScratchFile file(c.flags);
            TrailingSha256 sum(file.fd(), on_a_thread);
            sum.written(c.claimed);
            try {
                sum.hex();
                ADD_FAILURE() << "no error";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code().value(), c.error);
            }
        }
    }
}

}  // namespace sha256_test
}  // namespace aggiorna::portable
