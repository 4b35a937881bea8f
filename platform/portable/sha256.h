// SHA-256 through OpenSSL's libcrypto (EVP): the sum of a delivered file, and the sum of a copy as
// it is written, taken on a thread of its own so that the copy goes on writing meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aggiorna::portable {

class Sha256 {
public:
    // Throws std::bad_alloc when libcrypto cannot make its context, as any allocation would.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size) noexcept;
    // The sum of every byte given so far, 64 lowercase hex digits. Ends the stream: call it once.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The SHA-256 of a file as it is written: a thread reads back, through the writer's own
// descriptor (pread, which moves no offset), each range the writer reports written, and sums it.
// The writer never waits for the sum, which goes on while the file is flushed; the memory stays one
// buffer of kChunk bytes whatever the file's length. What is summed is what the file holds.
class TrailingSha256 {
public:
    static constexpr std::size_t kChunk = 256 * 1024;
    // `fd` must be open for reading. `on_a_thread` false, or no thread to be had (a process
    // limit): each range is summed when it is reported written.
    explicit TrailingSha256(int fd, bool on_a_thread = true);
    // Abandons the sum: the thread stops at its next chunk.
    ~TrailingSha256();
    TrailingSha256(const TrailingSha256&) = delete;
    TrailingSha256& operator=(const TrailingSha256&) = delete;

    // The file's first `total` bytes are written (totals only grow).
    void written(std::uint64_t total);
    // The sum of the first `total` bytes of the last written(), once they are read back. Ends the
    // stream: call it once. A failed read back (or a file found shorter) throws std::system_error
    // with its errno.
    std::string hex();

private:
    void run();
    bool sum_up_to(std::uint64_t total);  // false: error_ says why

    int fd_;
    Sha256 sum_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t summed_ = 0;  // the thread's own, or the writer's without one
    int error_ = 0;
    std::mutex mutex_;
    std::condition_variable more_;
    std::uint64_t written_ = 0;    // under mutex_
    bool finishing_ = false;       // under mutex_
    std::atomic<bool> abandoned_{false};
    std::thread thread_;  // last: started once everything above is made
};

}  // namespace aggiorna::portable
