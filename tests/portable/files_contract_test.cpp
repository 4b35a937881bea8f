// PosixFileSystem under the file system's shared contract: a prefix whose C: holds the test's folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contract/files_contract.h"
#include "platform/portable/files.h"
#include "platform/portable/holders.h"
#include "portable/files_fixture.h"
#include "temporary_folder.h"

namespace aggiorna::portable {
namespace files_contract_test {
namespace fs = std::filesystem;

// Drives the FileSystemContract suite on a Wine-like prefix: dosdevices/c: links to drive_c, so a
// path like C:\Prova\x.bin lands in pfx/drive_c/Prova/x.bin.
class PortableBackend {
public:
    void set_up() {
        root_ = std::make_unique<testing_support::TemporaryFolder>("aggiorna-contract");
        prefix_ = root_->path() / "pfx";
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directories(prefix_ / "drive_c" / "Prova");
        // The relative target resolves from the dosdevices folder, so the link stays good wherever
        // the temporary folder is.
        fs::create_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
        files_ = std::make_unique<PosixFileSystem>(prefix_);
    }
    void tear_down() {
        // The file system object goes before the folder it works in is removed.
        files_.reset();
        root_.reset();
    }

    FileSystem& files() { return *files_; }
    std::string folder() const { return "C:\\Prova"; }
    std::string path(const std::string& name) const { return folder() + "\\" + name; }
    void write(const std::string& path, const std::string& bytes) { write_whole(unix(path), bytes); }
    std::string read(const std::string& path) {
        // An absent or non-regular file reads as "<missing>", which no expected content equals.
        return fs::is_regular_file(unix(path)) ? read_whole(unix(path)) : "<missing>";
    }
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(unix(folder))) found.push_back(entry.path().filename().string());
        return found;
    }
    // Another process holds the file open, as a running host holds its archive.
    bool hold(const std::string& path) { return hold_in_child(path, O_RDONLY); }
    bool hold_for_writing(const std::string& path) { return hold_in_child(path, O_WRONLY | O_APPEND); }
    // SIGKILL ends the holder and waitpid reaps it, so its descriptor is closed when release
    // returns.
    void release() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        children_.clear();
    }
    // No folder comes back, and why says so; the contract treats that as a test it cannot run
    // here.
    std::string small_drive_folder(std::string& why) {
        why = "the portable tests mount no file system of their own; the Windows backend's tests fill a small drive";
        return {};
    }
    std::string executable_name() const { return fs::canonical("/proc/self/exe").filename().string(); }

private:
    fs::path unix(const std::string& windows) const {
        // Assumes a three-character drive prefix and ignores the letter: "C:\Prova\a.bin" becomes
        // Prova/a.bin under drive_c.
        std::string rest = windows.substr(3);  // after "C:\"
        for (char& c : rest) if (c == '\\') c = '/';
        return prefix_ / "drive_c" / rest;
    }
    // The child opens the file, reports y or n through the pipe and then pauses, holding the
    // descriptor until release kills it; reading that byte means the file is held when this
    // returns, and a failed pipe or fork returns false with no child started.
    bool hold_in_child(const std::string& path, int flags) {
        int ready[2];
        if (::pipe(ready) != 0) return false;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            const char ok = ::open(unix(path).c_str(), flags) >= 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        // Recorded even when the open failed, so release still ends that child.
        children_.push_back(child);
        ::close(ready[1]);
        char ok = 0;
        const bool held = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
        return held;
    }

    std::unique_ptr<testing_support::TemporaryFolder> root_;
    fs::path prefix_;
    std::unique_ptr<PosixFileSystem> files_;
    std::vector<pid_t> children_;
};

}  // namespace files_contract_test
}  // namespace aggiorna::portable

namespace aggiorna::contract {
// Runs every test of the shared contract suite with this backend under the name Portable.
INSTANTIATE_TYPED_TEST_SUITE_P(Portable, FileSystemContract, portable::files_contract_test::PortableBackend);
}  // namespace aggiorna::contract
