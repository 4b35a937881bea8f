// Where an elevated run writes into users' folders and onto shares: no write through a link the
// user made, permissions a share will not let be handed over, other users' virtual copies named,
// short names, network folders and folders past 248 characters.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/windows/files.h"
#include "platform/windows/paths.h"
#include "platform/windows/run_log.h"
#include "platform/windows/text.h"
#include "platform/windows/user_links.h"
#include "platform/windows/virtual_store.h"
#include "platform/windows/win.h"
#include "windows/files_fixture.h"

#include <sddl.h>

namespace aggiorna::windows {
namespace user_folders_test {

using file_tests::FilesTest;
using file_tests::VirtualStoreTest;

// A file system as `link_on_the_way` sees it: which components exist, which of them are links,
// and which cannot be looked at.
// Names compare without regard to case, as Windows compares them (and as the long form of a
// path may spell a folder otherwise: "C:\users" under Wine).
std::wstring lower(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}
std::vector<std::wstring> lower(std::vector<std::wstring> texts) {
    for (std::wstring& text : texts) text = lower(text);
    return texts;
}
OwnAttributesQuery answers(const std::map<std::wstring, OwnAttributes>& known, std::vector<std::wstring>* asked) {
    std::map<std::wstring, OwnAttributes> lowered;
    for (const auto& [path, found] : known) lowered[lower(path)] = found;
    return [=](const std::wstring& path) {
        asked->push_back(path);
        const auto at = lowered.find(lower(path));
        return at == lowered.end() ? OwnAttributes{0, ERROR_FILE_NOT_FOUND} : at->second;
    };
}

// A link at any level below the profile stops the write; above the profile, the machine's own
// folders are not the user's to change, and nothing there is asked. What is not there yet stops
// the walk (the write makes it).
TEST(LinkOnTheWay, IsFoundAtEachLevelBelowTheProfile) {
    const std::wstring profile = L"C:\\Users\\mario";
    const std::wstring file = L"C:\\Users\\mario\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Q\\Estr.bin";
    const std::vector<std::wstring> levels = {
        L"C:\\Users\\mario\\AppData",
        L"C:\\Users\\mario\\AppData\\Local",
        L"C:\\Users\\mario\\AppData\\Local\\VirtualStore",
        L"C:\\Users\\mario\\AppData\\Local\\VirtualStore\\Program Files (x86)",
        L"C:\\Users\\mario\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Q",
        file,
    };
    constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD kLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    for (std::size_t link = 0; link <= levels.size(); ++link) {
        SCOPED_TRACE(link);
        std::map<std::wstring, OwnAttributes> known;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const DWORD plain = i + 1 == levels.size() ? FILE_ATTRIBUTE_ARCHIVE : kFolder;
            known[levels[i]] = {i == link ? plain | kLink : plain, ERROR_SUCCESS};
        }
        // The profile and the folders above it are links on many machines (a moved profile):
        // never looked at.
        known[L"C:\\Users"] = {kLink, ERROR_SUCCESS};
        known[profile] = {kLink, ERROR_SUCCESS};
        std::vector<std::wstring> asked;
        const auto found = link_on_the_way(profile, file, answers(known, &asked));
        if (link == levels.size()) {
            EXPECT_FALSE(found.has_value());
            EXPECT_EQ(lower(asked), lower(levels));
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(lower(found->at), lower(levels[link]));
            EXPECT_TRUE(found->link);
            EXPECT_EQ(asked.size(), link + 1);
        }
    }
}

TEST(LinkOnTheWay, OtherAnswersAndPlaces) {
    struct Case {
        const char* what;
        std::wstring profile, path;
        std::map<std::wstring, OwnAttributes> known;
        std::optional<std::wstring> at;
        bool link;
    };
    const Case cases[] = {
        {"a folder not there yet: made by the write", L"C:\\Users\\mario", L"C:\\Users\\mario\\AppData\\Local\\Nuova\\x.log",
         {{L"C:\\Users\\mario\\AppData", {FILE_ATTRIBUTE_DIRECTORY, 0}},
          {L"C:\\Users\\mario\\AppData\\Local", {FILE_ATTRIBUTE_DIRECTORY, 0}}},
         std::nullopt, false},
        {"a component that cannot be looked at", L"C:\\Users\\mario", L"C:\\Users\\mario\\AppData\\x.log",
         {{L"C:\\Users\\mario\\AppData", {0, ERROR_ACCESS_DENIED}}}, L"C:\\Users\\mario\\AppData", false},
        {"a folder outside the profile: looked at from the drive", L"C:\\Users\\mario", L"D:\\Locale\\mario\\x.log",
         {{L"D:\\Locale", {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0}}}, L"D:\\Locale", true},
        {"the profile written in other letters and separators", L"c:/users/MARIO/", L"C:\\Users\\mario\\AppData\\x.log",
         {{L"C:\\Users\\mario\\AppData", {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0}}},
         L"C:\\Users\\mario\\AppData", true},
        {"a user's folder on a share is not written", L"C:\\Users\\mario", L"\\\\server\\mario\\x.log", {},
         L"\\\\server\\mario\\x.log", false},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> asked;
        const auto found = link_on_the_way(c.profile, c.path, answers(c.known, &asked));
        EXPECT_EQ(found.has_value(), c.at.has_value()) << c.what;
        if (found && c.at) {
            EXPECT_EQ(lower(found->at), lower(*c.at)) << c.what;
            EXPECT_EQ(found->link, c.link) << c.what;
        }
    }
}

// What Windows answers for the component itself, a link not followed: a plain folder and file are
// no links; a missing one is said so.
TEST_F(FilesTest, OwnAttributesAreReadThroughTheComponentsOwnHandle) {
    write("Estr.bin", "x");
    const OwnAttributes folder = own_attributes(wide(folder_));
    EXPECT_EQ(folder.error, DWORD{ERROR_SUCCESS});
    EXPECT_NE(folder.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(folder.attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    const OwnAttributes file = own_attributes(wide(path("Estr.bin")));
    EXPECT_EQ(file.error, DWORD{ERROR_SUCCESS});
    EXPECT_EQ(file.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
    EXPECT_EQ(own_attributes(wide(path("Manca"))).error, DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(link_on_the_way(wide(folder_), wide(path("Estr.bin"))).has_value());
}

// An elevated run replacing the user's virtual copy: a link anywhere below the profile (here the
// test's folder) leaves that copy as it was, says so in the log, and the user is told that their
// copy was not updated. Without a link, or for a run that is not elevated, the copy is replaced.
TEST_F(VirtualStoreTest, AnElevatedRunWritesNoVirtualCopyThroughALink) {
    const std::string host = path("Programmi\\Quintrel4");
    write("Estr.bin", "nuovo archivio");
    struct Case { const char* what; std::string link_at; bool elevated; bool replaced; };
    const Case cases[] = {
        {"no link", "", true, true},
        {"the VirtualStore is a link", store_.root, true, false},
        {"a folder inside it is a link", virtual_host_, true, false},
        {"the copy itself is a link", virtual_host_ + "\\Estr.bin", true, false},
        {"a run that is not elevated writes the user's own folders as the user", virtual_host_, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(host + "\\Estr.bin", "archivio vero");
        put(virtual_host_ + "\\Estr.bin", "archivio virtuale");
        SystemQueries system;
        system.store = store_;
        if (c.elevated) {
            system.store.guarded_top = folder_;
            system.store.user_sid = L"S-1-5-21-1-2-3-1001";
        }
        // The copy replaced is given to its user, as Windows' own virtualization makes it; never the
        // host's file.
        std::vector<std::wstring> owners;
        system.set_owner = [&](HANDLE, const std::wstring& sid) -> DWORD {
            owners.push_back(sid);
            return ERROR_SUCCESS;
        };
        system.own_attributes = [&](const std::wstring& component) {
            OwnAttributes found = own_attributes(component);
            if (!c.link_at.empty() && lies_in(component, wide(c.link_at)) && lies_in(wide(c.link_at), component)) {
                found.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            }
            return found;
        };
        const CopyReport report = WindowsFileSystem(system).copy_file(path("Estr.bin"), host + "\\Estr.bin");
        EXPECT_EQ(get(host + "\\Estr.bin"), "nuovo archivio");
        EXPECT_EQ(get(virtual_host_ + "\\Estr.bin"), c.replaced ? "nuovo archivio" : "archivio virtuale");
        EXPECT_EQ(report.user_copy_unknown, !c.replaced);
        EXPECT_EQ(report.landed.size(), c.replaced ? 2u : 1u);
        EXPECT_EQ(owners, c.elevated && c.replaced ? std::vector<std::wstring>{L"S-1-5-21-1-2-3-1001"}
                                                   : std::vector<std::wstring>{});
        if (c.replaced) {
            EXPECT_TRUE(report.notes.empty());
        } else {
            ASSERT_EQ(report.notes.size(), 1u);
            EXPECT_EQ(report.notes[0].rfind("refused: \"" + virtual_host_ + "\\Estr.bin\"", 0), 0u) << report.notes[0];
            EXPECT_NE(report.notes[0].find("\"" + c.link_at + "\" is a link"), std::string::npos) << report.notes[0];
        }
        // The same for the refresh of the completed archive.
        put(virtual_host_ + "\\Estr.bin", "archivio virtuale");
        const CopyReport refreshed = WindowsFileSystem(system).refresh_virtual_copy(host + "\\Estr.bin");
        EXPECT_EQ(get(virtual_host_ + "\\Estr.bin"), c.replaced ? "nuovo archivio" : "archivio virtuale");
        EXPECT_EQ(refreshed.user_copy_unknown, !c.replaced);
    }
}

// A copy that cannot be given to its user is still the new archive: the log says whose it is.
TEST_F(VirtualStoreTest, AVirtualCopyThatCannotBeGivenToItsUserIsSaidSo) {
    const std::string host = path("Programmi\\Quintrel4");
    write("Estr.bin", "nuovo archivio");
    put(host + "\\Estr.bin", "archivio vero");
    put(virtual_host_ + "\\Estr.bin", "archivio virtuale");
    SystemQueries system;
    system.store = store_;
    system.store.user_sid = L"S-1-5-21-1-2-3-1001";
    system.set_owner = [](HANDLE, const std::wstring&) -> DWORD { return ERROR_PRIVILEGE_NOT_HELD; };
    const CopyReport report = WindowsFileSystem(system).copy_file(path("Estr.bin"), host + "\\Estr.bin");
    EXPECT_EQ(get(virtual_host_ + "\\Estr.bin"), "nuovo archivio");
    EXPECT_EQ(report.notes, std::vector<std::string>{"owner not set: \"" + virtual_host_ + "\\Estr.bin\" belongs to "
                                                     "this run's account, not to its user"});
    // Under Wine the real call gives the file to this run's own user.
    system.set_owner = set_file_owner;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid));
    system.store.user_sid = sid;
    LocalFree(sid);
    EXPECT_TRUE(WindowsFileSystem(system).copy_file(path("Estr.bin"), host + "\\Estr.bin").notes.empty());
}

// Other signed-in users' virtual copies are not this run's to replace: the log names each user
// and copy there is, and only those.
TEST_F(VirtualStoreTest, OtherUsersVirtualCopiesAreNamed) {
    const std::string host = path("Programmi\\Quintrel4");
    write("Estr.bin", "nuovo archivio");
    put(host + "\\Estr.bin", "archivio vero");
    ASSERT_TRUE(CreateDirectoryW(wide(path("Luigi")).c_str(), nullptr));
    std::string luigi_copy = path("Luigi");
    const std::string relative = host.substr(3);
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = relative.find('\\', at);
        luigi_copy += "\\" + relative.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? next : next + 1;
        CreateDirectoryW(wide(luigi_copy).c_str(), nullptr);
    }
    put(luigi_copy + "\\Estr.bin", "la copia di Luigi");
    SystemQueries system;
    system.store = store_;
    system.store.other_users = {{"PC\\luigi", path("Luigi")}, {"PC\\anna", path("Anna")}};
    const CopyReport report = WindowsFileSystem(system).copy_file(path("Estr.bin"), host + "\\Estr.bin");
    EXPECT_EQ(report.notes, std::vector<std::string>{"not replaced: the virtual copy of PC\\luigi, signed in to "
                                                     "another session, \"" + luigi_copy + "\\Estr.bin\""});
    EXPECT_EQ(get(luigi_copy + "\\Estr.bin"), "la copia di Luigi");
    EXPECT_FALSE(report.user_copy_unknown);
    DeleteFileW(wide(luigi_copy + "\\Estr.bin").c_str());
    for (std::string at = luigi_copy; at.size() > folder_.size(); at = at.substr(0, at.find_last_of('\\'))) {
        RemoveDirectoryW(wide(at).c_str());
    }
}

// A share granting "Change" refuses WRITE_DAC: the new file is made without it, keeps its
// folder's permissions, and the log says the old file's were not handed over. Any other refusal
// is still a failed copy.
TEST_F(FilesTest, ARefusedRightToSetPermissionsDoesNotStopTheCopy) {
    struct Case { const char* what; bool refuse_write_dac; bool refuse_all; bool copied; int dacls_set; bool note; };
    const Case cases[] = {
        {"WRITE_DAC granted", false, false, true, 1, false},
        {"WRITE_DAC refused", true, false, true, 0, true},
        {"writing refused too", true, true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("Estr.bin", "nuovo");
        write("Dest.bin", "vecchio");
        int set = 0;
        std::vector<DWORD> asked;
        SystemQueries system;
        system.store = {};
        // Wine gives every file entries of its own from its Unix mode: a DACL to hand over.
        system.volume_keeps_acls = [](HANDLE) { return true; };
        system.set_dacl = [&](HANDLE, PACL, bool) -> DWORD {
            ++set;
            return ERROR_SUCCESS;
        };
        SystemCalls calls = win32_calls();
        calls.create_file = [&, real = calls.create_file](const wchar_t* at, DWORD access, DWORD share,
                                                          DWORD disposition, DWORD flags) {
            if (disposition != CREATE_NEW) return real(at, access, share, disposition, flags);  // not the temporary
            asked.push_back(access);
            if ((c.refuse_write_dac && (access & WRITE_DAC) != 0) || c.refuse_all) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            return real(at, access, share, disposition, flags);
        };
        WindowsFileSystem files(system, calls);
        if (c.copied) {
            const CopyReport report = files.copy_file(path("Estr.bin"), path("Dest.bin"));
            EXPECT_EQ(read("Dest.bin"), "nuovo");
            EXPECT_EQ(report.notes.size(), c.note ? 1u : 0u);
            if (c.note) {
                EXPECT_EQ(report.notes[0].rfind("permissions not handed over: \"" + path("Dest.bin") + "\"", 0), 0u)
                    << report.notes[0];
            }
        } else {
            try {
                files.copy_file(path("Estr.bin"), path("Dest.bin"));
                ADD_FAILURE() << "copied";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), code::permission_denied);
            }
            EXPECT_EQ(read("Dest.bin"), "vecchio");
        }
        EXPECT_EQ(set, c.dacls_set);
        ASSERT_FALSE(asked.empty());
        EXPECT_NE(asked[0] & WRITE_DAC, 0u);
        if (c.refuse_write_dac) {
            EXPECT_EQ(asked.back() & WRITE_DAC, 0u);
        }
    }
}

TEST(NetworkPath, IsAShareOrAMappedDrive) {
    const auto drives = [](const std::wstring& root) -> UINT {
        if (root == L"Z:\\" || root == L"z:\\") return DRIVE_REMOTE;
        if (root == L"C:\\") return DRIVE_FIXED;
        return DRIVE_NO_ROOT_DIR;
    };
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"\\\\server\\share\\Quintrel", true},  {L"//server/share/Quintrel", true},
        {L"\\\\?\\UNC\\server\\share\\Q", true},  {L"\\\\?\\unc\\server\\share\\Q", true},
        {L"Z:\\Quintrel", true},                  {L"z:/Quintrel", true},
        {L"\\\\?\\Z:\\Quintrel", true},           {L"C:\\Programmi\\Quintrel", false},
        {L"\\\\?\\C:\\Programmi\\Quintrel", false}, {L"Q:\\Quintrel", false},
        {L"Quintrel", false},                     {L"", false},
    };
    for (const auto& [path, network] : cases) EXPECT_EQ(is_network_path(path, drives), network) << to_utf8(path);
}

// CreateDirectoryW takes 248 characters at most in the plain form: the long form from there.
TEST(FolderPath, TakesTheLongFormFrom248Characters) {
    for (const std::size_t length : {std::size_t{247}, std::size_t{248}, std::size_t{259}, std::size_t{300}}) {
        const std::wstring folder = L"C:\\" + std::wstring(length - 3, L'a');
        ASSERT_EQ(folder.size(), length);
        const std::wstring api = api_folder_path(folder);
        EXPECT_EQ(api, length < 248 ? folder : L"\\\\?\\" + folder) << length;
    }
    EXPECT_EQ(api_folder_path(L"\\\\server\\share\\" + std::wstring(250, L'b')),
              L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'b'));
}

// A run log folder of 250 characters is made (in the long form) and written.
TEST_F(FilesTest, ALogFolderPast248CharactersIsMade) {
    std::string folder = folder_;
    while (folder.size() < 244) folder += "\\Registro";
    for (std::size_t at = folder.find('\\', folder_.size() + 1);; at = folder.find('\\', at + 1)) {
        ASSERT_TRUE(CreateDirectoryW(api_path(wide(folder.substr(0, at))).c_str(), nullptr));
        if (at == std::string::npos) break;
    }
    const std::string logs = folder + "\\Aggiorna Archivio";
    ASSERT_GE(logs.size(), 248u);
    std::string where;
    {
        FileRunLog log(logs);
        log.write_line("una riga");
        where = log.where();
    }
    EXPECT_FALSE(where.empty());
    EXPECT_NE(GetFileAttributesW(api_path(wide(where)).c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(api_path(wide(where)).c_str());
    for (std::string at = logs; at.size() > folder_.size(); at = at.substr(0, at.find_last_of('\\'))) {
        RemoveDirectoryW(api_path(wide(at)).c_str());
    }
}

// A host folder stored in its short form ("C:\PROGRA~2\...") lies in the protected folder it
// stands for, and its virtual copy is where Windows keeps it, under the long names; the same with
// the protected folder given in its short form.
TEST_F(VirtualStoreTest, AShortNameIsTheFolderItStandsFor) {
    const std::string host = path("Programmi\\Quintrel4");
    wchar_t short_form[MAX_PATH + 1] = {};
    const DWORD length = GetShortPathNameW(wide(host).c_str(), short_form, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    const std::string short_host = to_utf8(short_form);
    ASSERT_NE(short_host, host) << "Wine gives the test's folder a short name of its own";
    EXPECT_TRUE(in_protected_folder(store_, short_host));
    EXPECT_EQ(virtual_copy_path(store_, short_host + "\\Estr.bin"), virtual_host_ + "\\Estr.bin");
    VirtualStore short_store = store_;
    wchar_t short_protected[MAX_PATH + 1] = {};
    ASSERT_GT(GetShortPathNameW(wide(path("Programmi")).c_str(), short_protected, MAX_PATH + 1), 0u);
    short_store.protected_folders = {to_utf8(short_protected)};
    EXPECT_TRUE(in_protected_folder(short_store, host));
    EXPECT_FALSE(in_protected_folder(store_, path("Altrove\\Quintrel4")));
}

}  // namespace user_folders_test
}  // namespace aggiorna::windows
