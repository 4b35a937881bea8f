// The table of file calls over kernel32.
#include "platform/windows/system_calls.h"

namespace aggiorna::windows {

// Every slot is filled, so a caller may call any member of the returned table.
SystemCalls win32_calls() {
    SystemCalls calls;
    // The lambdas pass the null security attributes, template file and OVERLAPPED that the slots
    // leave out. The calls below already match their slots, so they are assigned as the functions
    // themselves.
    calls.create_file = [](const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
        return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    };
    calls.read_file = [](HANDLE file, void* buffer, DWORD size, DWORD* got) {
        return ReadFile(file, buffer, size, got, nullptr);
    };
    calls.write_file = [](HANDLE file, const void* buffer, DWORD size, DWORD* put) {
        return WriteFile(file, buffer, size, put, nullptr);
    };
    calls.flush_file_buffers = FlushFileBuffers;
    calls.set_file_information_by_handle = SetFileInformationByHandle;
    calls.get_file_information_by_handle = GetFileInformationByHandle;
    calls.get_file_attributes = GetFileAttributesW;
    calls.delete_file = DeleteFileW;
    calls.close_handle = CloseHandle;
    return calls;
}

}  // namespace aggiorna::windows
