// WindowsFileSystem under the file system's shared contract: a fresh folder under %TEMP% whose
// name is outside ASCII; holds are handles that share nothing, or share everything and write.
#include <memory>
#include <string>
#include <vector>

#include "contract/files_contract.h"
#include "platform/windows/files.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"
#include "windows/files_fixture.h"

namespace aggiorna::windows {
namespace files_contract_test {

// Backend handed to the typed FileSystemContract suite: set_up makes a fresh folder, tear_down
// removes it and any small-drive folder, and the helpers read, write, list and hold files there
// through the Windows API.
class WindowsBackend {
public:
    // The folder name carries a euro sign, the process id and the tick count, so parallel runs and
    // reruns in the same process each get a new non-ASCII folder; CreateDirectoryW fails if it
    // already exists.
    void set_up() {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        folder_ = to_utf8(temp) + "Aggiorna Contratto € " + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(wide(folder_).c_str(), nullptr));
    }
    // Files still held with no sharing cannot be deleted, so release() should come before
    // tear_down or the EXPECT reports the folder as left behind.
    void tear_down() {
        file_tests::remove_whole(wide(folder_));
        if (!small_.empty()) file_tests::remove_whole(wide(small_));
        EXPECT_EQ(GetFileAttributesW(wide(folder_).c_str()), INVALID_FILE_ATTRIBUTES) << folder_ << " is left behind";
    }

    FileSystem& files() { return files_; }
    std::string folder() const { return folder_; }
    std::string path(const std::string& name) const { return folder_ + "\\" + name; }
    // CREATE_ALWAYS truncates an existing file; the handle is closed before the size check, so a
    // short write still frees it.
    void write(const std::string& path, const std::string& bytes) {
        HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        ASSERT_EQ(written, bytes.size()) << path;
    }
    // Sharing everything lets it read a file that another handle holds for writing or deleting;
    // any failure to open, not only absence, gives "<missing>".
    std::string read(const std::string& path) {
        HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, file_tests::kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "<missing>";
        std::string bytes;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
        CloseHandle(file);
        return bytes;
    }
    // Returns names in the order FindNextFileW yields them, without "." and ".."; an unreadable
    // folder gives an empty list.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> found;
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW(wide(folder + "\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return found;
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") found.push_back(to_utf8(name));
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        return found;
    }
    // Another program holds the file without sharing it, as a running host holds its archive.
    bool hold(const std::string& path) { return hold_with(path, GENERIC_READ | GENERIC_WRITE, 0); }
    // A download or an extraction still writing the file, sharing everything.
    bool hold_for_writing(const std::string& path) { return hold_with(path, GENERIC_WRITE, file_tests::kShareAll); }
    // Closes every handle that hold and hold_for_writing kept.
    void release() {
        for (const HANDLE held : held_) CloseHandle(held);
        held_.clear();
    }
    // A result of 0 means the variable is unset, and 8 or more means it does not fit the buffer,
    // so both give an empty path with the reason in `why`. For example, "E:" gives "E:\\Quintrel",
    // which tear_down then removes.
    std::string small_drive_folder(std::string& why) {
        wchar_t drive[8] = {};
        const DWORD length = GetEnvironmentVariableW(L"AGGIORNA_TEST_SMALL_DRIVE", drive, 8);
        if (length == 0 || length >= 8) {
            why = "no small drive: run tests/windows/small_drive.sh";
            return {};
        }
        small_ = to_utf8(drive) + "\\Quintrel";
        if (!CreateDirectoryW(wide(small_).c_str(), nullptr)) {
            why = "cannot make " + small_;
            small_.clear();
        }
        return small_;
    }
    std::string executable_name() const { return "backend_tests.exe"; }

private:
    static std::wstring wide(const std::string& utf8) { return to_wide(utf8, 52); }
    // OPEN_EXISTING fails on a missing file; a refused open, such as one that conflicts with
    // another handle's sharing, returns false and stores nothing.
    bool hold_with(const std::string& path, DWORD access, DWORD share) {
        const HANDLE held = CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return false;
        held_.push_back(held);
        return true;
    }

    std::string folder_, small_;
    WindowsFileSystem files_;
    // Handles stay open until release().
    std::vector<HANDLE> held_;
};

}  // namespace files_contract_test
}  // namespace aggiorna::windows

namespace aggiorna::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, FileSystemContract, windows::files_contract_test::WindowsBackend);
}  // namespace aggiorna::contract
