// The copy with its file calls failing one at a time: the destination is always the whole old
// file or the whole new one, no temporary is left behind, and the code says what failed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/file_errors.h"
#include "platform/windows/files.h"
#include "platform/windows/system_calls.h"
#include "platform/windows/temporary_file.h"
#include "platform/windows/win.h"
#include "windows/files_fixture.h"

namespace aggiorna::windows {
namespace replace_calls_test {

using file_tests::FilesTest;

// One call made to fail: the `nth` call of `kind` (counted from the copy's start) with `error`;
// with `stays`, every later call of that kind as well, as a file another program keeps open does.
struct Failure {
    std::string kind;
    int nth = 0;
    DWORD error = ERROR_IO_DEVICE;
    bool stays = false;
};

// Counts the calls of each kind and fails those its failures name; the rest are the real calls.
struct Injector {
    std::vector<Failure> failures;
    std::map<std::string, int> seen;

    // Whether this call fails; then GetLastError gives its error.
    bool fails(const std::string& kind) {
        const int n = ++seen[kind];
        for (const Failure& f : failures) {
            if (f.kind == kind && (n == f.nth || (f.stays && n > f.nth))) {
                SetLastError(f.error);
                return true;
            }
        }
        return false;
    }
};

SystemCalls injected_calls(const std::shared_ptr<Injector>& in) {
    const SystemCalls real = win32_calls();
    SystemCalls c;
    c.create_file = [=](const wchar_t* p, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
        return in->fails("CreateFileW") ? INVALID_HANDLE_VALUE : real.create_file(p, access, share, disposition, flags);
    };
    c.read_file = [=](HANDLE f, void* b, DWORD n, DWORD* got) {
        *got = 0;
        return in->fails("ReadFile") ? FALSE : real.read_file(f, b, n, got);
    };
    c.write_file = [=](HANDLE f, const void* b, DWORD n, DWORD* put) {
        *put = 0;
        return in->fails("WriteFile") ? FALSE : real.write_file(f, b, n, put);
    };
    c.flush_file_buffers = [=](HANDLE f) { return in->fails("FlushFileBuffers") ? FALSE : real.flush_file_buffers(f); };
    c.set_file_information_by_handle = [=](HANDLE f, FILE_INFO_BY_HANDLE_CLASS what, void* info, DWORD size) {
        return in->fails("SetFileInformationByHandle") ? FALSE : real.set_file_information_by_handle(f, what, info, size);
    };
    c.get_file_information_by_handle = [=](HANDLE f, BY_HANDLE_FILE_INFORMATION* facts) {
        return in->fails("GetFileInformationByHandle") ? FALSE : real.get_file_information_by_handle(f, facts);
    };
    c.get_file_attributes = [=](const wchar_t* p) {
        return in->fails("GetFileAttributesW") ? INVALID_FILE_ATTRIBUTES : real.get_file_attributes(p);
    };
    c.delete_file = [=](const wchar_t* p) { return in->fails("DeleteFileW") ? FALSE : real.delete_file(p); };
    // A failing CloseHandle has still closed the handle, as on Windows.
    c.close_handle = [=](HANDLE h) {
        const BOOL closed = real.close_handle(h);
        return in->fails("CloseHandle") ? FALSE : closed;
    };
    return c;
}

// What a copy threw: its code (0: nothing) and side.
struct Thrown {
    int code = 0;
    Side side = Side::unknown;
};

class ReplaceCallsTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        // Three reads' worth and a bit: several calls of each kind.
        for (std::size_t i = 0; new_archive_.size() < 150000; ++i) new_archive_ += static_cast<char>('a' + i % 23);
        write("Estr.bin", new_archive_);
        sum_ = files_.sha256(path("Estr.bin"));
    }

    // A copy of "Estr.bin" over "Dest.bin", which holds the old archive, through `in`; on a volume
    // where the delete-on-close mark is used (`mark`) or where the temporary is deleted by name.
    Thrown copy(const std::shared_ptr<Injector>& in, bool mark) {
        write("Dest.bin", kOld);
        SystemQueries system;
        system.store = {};
        system.delete_mark_reliable = [mark](const std::wstring&) { return mark; };
        system.holders = [](const std::wstring&) { return std::vector<Holder>{}; };
        WindowsFileSystem files(system, injected_calls(in));
        try {
            files.copy_file(path("Estr.bin"), path("Dest.bin"), sum_);
        } catch (const Error& e) {
            return {e.code(), e.side()};
        }
        return {};
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const std::string& name : list()) {
            if (is_temporary_name(name, "Dest.bin")) found.push_back(name);
        }
        return found;
    }

    static constexpr const char* kOld = "vecchio archivio";
    std::string new_archive_;
    std::string sum_;
};

// Every call of the copy, at each of its occurrences, failing with each of the errors a disk, a
// share or another program gives: the destination is the old file or the whole new one (the new
// one exactly when the copy says it succeeded), never a mix, and no temporary is left. Nobody
// holds the destination, so the code is never the host's 75.
TEST_F(ReplaceCallsTest, EveryFailingCallLeavesTheOldFileOrTheNewOne) {
    const DWORD errors[] = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_IO_DEVICE};
    for (const bool mark : {true, false}) {
        auto counter = std::make_shared<Injector>();
        ASSERT_EQ(copy(counter, mark).code, 0);
        ASSERT_EQ(read("Dest.bin"), new_archive_);
        for (const char* kind : {"CreateFileW", "ReadFile", "WriteFile", "FlushFileBuffers", "SetFileInformationByHandle",
                                 "GetFileInformationByHandle", "GetFileAttributesW", "CloseHandle"}) {
            EXPECT_GT(counter->seen[kind], 0) << kind << " is not in the table the copy uses";
        }
        for (const auto& [kind, times] : counter->seen) {
            for (int nth = 1; nth <= times; ++nth) {
                for (const DWORD error : errors) {
                    SCOPED_TRACE(kind + " #" + std::to_string(nth) + ", error " + std::to_string(error) +
                                 (mark ? ", marked" : ", deleted by name"));
                    const Thrown t = copy(std::make_shared<Injector>(Injector{{{kind, nth, error}}, {}}), mark);
                    const std::string now = read("Dest.bin");
                    EXPECT_TRUE(now == kOld || now == new_archive_) << now.size() << " bytes";
                    EXPECT_EQ(t.code == 0, now == new_archive_) << "code " << t.code;
                    EXPECT_NE(t.code, code::path_file_access);
                    if (t.code != 0 && t.code != kDeviceIoError) {
                        const int own = file_error_code(error);
                        EXPECT_EQ(t.code, own == code::path_file_access ? code::permission_denied : own);
                    }
                    EXPECT_EQ(temporaries(), std::vector<std::string>{});
                }
            }
        }
    }
}

// Chosen failures and what the run is told: the code, and whether the delivered file or the
// destination's side failed. A sharing violation is the host holding its file only on the
// destination itself, and only past the wait for brief holds.
TEST_F(ReplaceCallsTest, EachFailureIsReportedWithItsCodeAndSide) {
    struct Case {
        const char* what;
        Failure failure;
        int code;
        Side side;
    };
    const Case cases[] = {
        {"the source is gone", {"CreateFileW", 1, ERROR_FILE_NOT_FOUND}, code::file_not_found, Side::source},
        {"the source held by another program", {"CreateFileW", 1, ERROR_SHARING_VIOLATION, true},
         code::permission_denied, Side::source},
        {"the destination held by another program", {"CreateFileW", 3, ERROR_SHARING_VIOLATION, true},
         code::path_file_access, Side::unknown},
        {"no room for the temporary", {"CreateFileW", 4, ERROR_DISK_FULL}, code::disk_full, Side::destination},
        {"the temporary's name held", {"CreateFileW", 4, ERROR_SHARING_VIOLATION}, code::permission_denied,
         Side::destination},
        {"the source's facts", {"GetFileInformationByHandle", 1, ERROR_IO_DEVICE}, kDeviceIoError, Side::source},
        {"the source's facts at the end", {"GetFileInformationByHandle", 3, ERROR_IO_DEVICE}, kDeviceIoError,
         Side::source},
        {"a read in the middle", {"ReadFile", 2, ERROR_IO_DEVICE}, kDeviceIoError, Side::source},
        {"the disk full at the first write", {"WriteFile", 1, ERROR_DISK_FULL}, code::disk_full, Side::destination},
        {"the disk full at the last write", {"WriteFile", 3, ERROR_DISK_FULL}, code::disk_full, Side::destination},
        {"a write refused", {"WriteFile", 2, ERROR_ACCESS_DENIED}, code::permission_denied, Side::destination},
        {"the flush", {"FlushFileBuffers", 1, ERROR_IO_DEVICE}, kDeviceIoError, Side::destination},
        {"the mark cleared before the rename", {"SetFileInformationByHandle", 2, ERROR_DISK_FULL}, code::disk_full,
         Side::destination},
        {"the rename on a full disk", {"SetFileInformationByHandle", 3, ERROR_DISK_FULL}, code::disk_full,
         Side::destination},
        {"the rename refused past the wait", {"SetFileInformationByHandle", 3, ERROR_SHARING_VIOLATION, true},
         code::path_file_access, Side::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Thrown t = copy(std::make_shared<Injector>(Injector{{c.failure}, {}}), true);
        EXPECT_EQ(t.code, c.code);
        EXPECT_EQ(t.side, c.side);
        EXPECT_EQ(read("Dest.bin"), kOld);
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

// Where the temporary is deleted by name and that delete fails too, it stays behind, the old file
// whole; the next copy to that destination removes it.
TEST_F(ReplaceCallsTest, ATemporaryThatCouldNotBeDeletedGoesWithTheNextCopy) {
    const Thrown t = copy(std::make_shared<Injector>(Injector{
                              {{"FlushFileBuffers", 1, ERROR_IO_DEVICE}, {"DeleteFileW", 1, ERROR_ACCESS_DENIED}}, {}}),
                          false);
    EXPECT_EQ(t.code, kDeviceIoError);
    EXPECT_EQ(read("Dest.bin"), kOld);
    EXPECT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(copy(std::make_shared<Injector>(), false).code, 0);
    EXPECT_EQ(read("Dest.bin"), new_archive_);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace replace_calls_test
}  // namespace aggiorna::windows
