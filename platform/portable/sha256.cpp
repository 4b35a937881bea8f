// Sha256 over EVP (libcrypto uses the processor's SHA extensions where it has them), and the
// thread that sums a copy as it is written.
#include "platform/portable/sha256.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace aggiorna::portable {

// Keeps the EVP context tied to the Sha256 that owns it, so the context is freed whenever that
// Sha256 goes.
struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // A context that could not be made or set to SHA-256 is reported as out of memory, so no
    // Sha256 exists without a ready context.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) noexcept {
    // With a context made for SHA-256 an update cannot fail.
    if (size > 0) EVP_DigestUpdate(context_->ctx, data, size);
}

std::string Sha256::hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_->ctx, sum, &size);
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        // Each byte becomes two digits, high half first: a byte of 0xA7 gives "a7".
        text += kDigits[sum[i] >> 4];
        text += kDigits[sum[i] & 0xF];
    }
    return text;
}

TrailingSha256::TrailingSha256(int fd, bool on_a_thread) : fd_(fd), buffer_(kChunk) {
    try {
        // Without a thread, whether none was asked for or none could start, written() sums on the
        // caller's own thread instead.
        if (on_a_thread) thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // The copy goes on, summing as it goes.
    }
}

TrailingSha256::~TrailingSha256() {
    if (!thread_.joinable()) return;
    // Lets sum_up_to stop at its next chunk instead of reading the rest of the file for a sum that
    // is never asked for.
    abandoned_ = true;
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    more_.notify_one();
    thread_.join();
}

void TrailingSha256::written(std::uint64_t total) {
    if (!thread_.joinable()) {
        // Once a read has failed, its error is kept and no later chunk is read.
        if (error_ == 0) sum_up_to(total);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Only the latest total is kept, so several calls between two wake-ups of the thread cost
        // a single pass over the new bytes.
        written_ = total;
    }
    more_.notify_one();
}

std::string TrailingSha256::hex() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        more_.notify_one();
        // After the join, every byte reported through written() has been summed, or error_ says
        // why not.
        thread_.join();
    }
    if (error_ != 0) throw std::system_error(error_, std::generic_category(), "pread");
    return sum_.hex();
}

void TrailingSha256::run() {
    for (;;) {
        std::uint64_t total = 0;
        bool finishing = false;
        {
            std::unique_lock lock(mutex_);
            // With finishing_ set and bytes still unsummed, those are summed before the thread
            // returns, so hex() covers the whole copy.
            more_.wait(lock, [&] { return written_ > summed_ || finishing_; });
            total = written_;
            finishing = finishing_;
        }
        if (total > summed_) {
            if (!sum_up_to(total)) return;
        } else if (finishing) {
            return;
        }
    }
}

bool TrailingSha256::sum_up_to(std::uint64_t total) {
    while (summed_ < total) {
        if (abandoned_) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - summed_));
        // Reading by offset leaves the file offset that the copy writes at untouched.
        const ssize_t n = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(summed_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;  // none read: the file is shorter than was written
            return false;
        }
        sum_.update(buffer_.data(), static_cast<std::size_t>(n));
        summed_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace aggiorna::portable
