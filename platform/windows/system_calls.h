// The Win32 file calls a copy makes, in one table so that a test can make any one of them fail,
// and a handle closed through that table.
#pragma once

#include <functional>
#include <utility>

#include "platform/windows/win.h"

namespace aggiorna::windows {

// Each behaves as the Win32 call of that name (the wide-character one where there are two): its
// result, and its error for GetLastError. No security attributes, template file or OVERLAPPED is
// ever passed.
struct SystemCalls {
    std::function<HANDLE(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags)> create_file;
    std::function<BOOL(HANDLE file, void* buffer, DWORD size, DWORD* got)> read_file;
    std::function<BOOL(HANDLE file, const void* buffer, DWORD size, DWORD* put)> write_file;
    std::function<BOOL(HANDLE file)> flush_file_buffers;
    std::function<BOOL(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, void* information, DWORD size)>
        set_file_information_by_handle;
    std::function<BOOL(HANDLE file, BY_HANDLE_FILE_INFORMATION* facts)> get_file_information_by_handle;
    std::function<DWORD(const wchar_t* path)> get_file_attributes;
    std::function<BOOL(const wchar_t* path)> delete_file;
    std::function<BOOL(HANDLE handle)> close_handle;
};

// The real calls.
SystemCalls win32_calls();

// A handle from `calls.create_file`, closed through `calls` on every path out of a scope. A
// failure to close there is of no interest: nothing written depends on it.
class CallHandle {
public:
    CallHandle(HANDLE handle, const SystemCalls& calls) : handle_(handle), calls_(&calls) {}
    CallHandle(CallHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), calls_(other.calls_) {}
    CallHandle& operator=(CallHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
            calls_ = other.calls_;
        }
        return *this;
    }
    CallHandle(const CallHandle&) = delete;
    CallHandle& operator=(const CallHandle&) = delete;
    ~CallHandle() { close(); }

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    const SystemCalls& calls() const { return *calls_; }
    void close() {
        if (valid()) calls_->close_handle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE handle_;
    const SystemCalls* calls_;
};

}  // namespace aggiorna::windows
