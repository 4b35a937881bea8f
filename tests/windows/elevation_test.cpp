// Who really needs administrator rights: the access check that tells whether a virtualized run's
// writes to a host's folder would be redirected, a host set to run elevated through its
// manifest or its shortcuts, and the decision that puts them together.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/files.h"
#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/program_manifest.h"
#include "platform/windows/redirection.h"
#include "platform/windows/run_as_administrator.h"
#include "platform/windows/shortcuts.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"
#include "windows/files_fixture.h"

#include <sddl.h>
#include <shobjidl.h>

namespace aggiorna::windows {
namespace elevation_test {

using file_tests::FilesTest;

ScopedHandle own_impersonation_token() {
    HANDLE primary = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &primary));
    const ScopedHandle owned(primary);
    HANDLE duplicate = nullptr;
    EXPECT_TRUE(DuplicateToken(primary, SecurityIdentification, &duplicate));
    return ScopedHandle(duplicate);
}

// The folder's descriptor decides, with this run's token (Everyone is in every token): a folder
// that lets it create files and replace them takes its writes; one that does not would see them
// redirected. Users' "Modify" passed on to the files is enough (the replace deletes the old file
// through its own DELETE right); "Modify" on the folder alone is not.
TEST(WritesRedirected, FollowTheFoldersEntriesForThisRunsToken) {
    struct Case { const char* what; const wchar_t* sddl; bool may_write; };
    const Case cases[] = {
        {"full control, passed on", L"O:SYG:SYD:P(A;OICI;FA;;;WD)", true},
        {"read and execute", L"O:SYG:SYD:P(A;OICI;0x1200a9;;;WD)", false},
        {"modify, passed on to files", L"O:SYG:SYD:P(A;OICI;0x1301bf;;;WD)", true},
        {"modify on the folder alone", L"O:SYG:SYD:P(A;;0x1301bf;;;WD)", false},
        {"create files, files given everything", L"O:SYG:SYD:P(A;;0x1200af;;;WD)(A;OIIO;GA;;;WD)", true},
        {"full control but creating files denied", L"O:SYG:SYD:P(D;;0x2;;;WD)(A;OICI;FA;;;WD)", false},
        {"only the system", L"O:SYG:SYD:P(A;OICI;FA;;;SY)", false},
        {"nothing at all", L"O:SYG:SYD:P", false},
        {"modify passed on only to the files' creator", L"O:SYG:SYD:P(A;;0x1301bf;;;WD)(A;OIIO;GA;;;CO)", false},
        {"files passed a denial of writing", L"O:SYG:SYD:P(D;OIIO;0x2;;;WD)(A;OICI;0x1301bf;;;WD)", false},
    };
    const ScopedHandle token = own_impersonation_token();
    ASSERT_TRUE(token.valid());
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
            << c.what;
        const ScopedLocal owned(descriptor);
        EXPECT_EQ(token_may_write_in(descriptor, nullptr, token.get()), c.may_write) << c.what;
    }
}

// An existing file's own entries decide its replace where the folder does not let the run
// delete what it holds.
TEST(WritesRedirected, AnExistingFilesOwnEntriesDecideItsReplace) {
    struct Case { const char* what; const wchar_t* file; bool may_write; };
    const Case cases[] = {
        {"a file Users may modify", L"O:SYG:SYD:(A;;0x1301bf;;;WD)", true},
        {"a file they may only read", L"O:SYG:SYD:(A;;0x1200a9;;;WD)", false},
        {"a file they may only read, in a folder that lets them delete what it holds", L"O:SYG:SYD:(A;;0x1200a9;;;WD)",
         true},
    };
    const ScopedHandle token = own_impersonation_token();
    const wchar_t* folders[] = {L"O:SYG:SYD:P(A;;0x1200af;;;WD)", L"O:SYG:SYD:P(A;;0x1200af;;;WD)",
                                L"O:SYG:SYD:P(A;OICI;FA;;;WD)"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        PSECURITY_DESCRIPTOR folder = nullptr, file = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(folders[i], SDDL_REVISION_1, &folder, nullptr));
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(cases[i].file, SDDL_REVISION_1, &file, nullptr));
        const ScopedLocal folder_owner(folder), file_owner(file);
        EXPECT_EQ(token_may_write_in(folder, file, token.get()), cases[i].may_write) << cases[i].what;
    }
}

// The test's own folder lets this run write; a folder that cannot be read counts as redirected
// (as a virtualized run's writes to such a folder were always taken to be).
TEST_F(FilesTest, ThisRunsWritesToItsOwnFolderAreNotRedirected) {
    write("Estr.bin", "x");
    EXPECT_FALSE(writes_would_be_redirected(wide(folder_), {}));
    EXPECT_FALSE(writes_would_be_redirected(wide(folder_), wide(path("Estr.bin"))));
    EXPECT_TRUE(writes_would_be_redirected(wide(path("Manca")), {}));
}

TEST(ProgramManifest, AsksForAdministratorOnlyWithThoseLevels) {
    const std::pair<const char*, bool> cases[] = {
        {R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)", true},
        {R"(<requestedExecutionLevel uiAccess='false' level='highestAvailable'/>)", true},
        {R"(<ms_asmv2:requestedExecutionLevel level = "requireAdministrator" />)", true},
        {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)", false},
        {R"(<requestedExecutionLevel xlevel="requireAdministrator" level="asInvoker"/>)", false},
        {R"(<!-- no level --><assembly/>)", false},
        {R"(<requestedExecutionLevels level="requireAdministrator"/>)", false},
        {R"(<requestedExecutionLevel
               level="highestAvailable"/>)", true},
        {"", false},
    };
    for (const auto& [manifest, asks] : cases) EXPECT_EQ(manifest_asks_for_administrator(manifest), asks) << manifest;
}

// Any execution level named, "asInvoker" included, keeps Windows from virtualizing the program.
TEST(ProgramManifest, NamesAnExecutionLevelWithAnyLevel) {
    const std::pair<const char*, bool> cases[] = {
        {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)", true},
        {R"(<requestedExecutionLevel level="requireAdministrator"/>)", true},
        {R"(<ms_asmv2:requestedExecutionLevel level='asInvoker'></ms_asmv2:requestedExecutionLevel>)", true},
        {R"(<assembly><dependency/></assembly>)", false},
        {R"(<requestedExecutionLevels level="asInvoker"/>)", false},
        {R"(<!-- asInvoker --><trustInfo/>)", false},
        {"", false},
    };
    for (const auto& [manifest, names] : cases) EXPECT_EQ(manifest_names_execution_level(manifest), names) << manifest;
}

// A copy of this test program carrying `manifest` as its own (resource 1 of RT_MANIFEST), as a
// host's program file would: the program files the manifest reader sees in the tests.
void program_with_manifest(const std::wstring& program, const std::string& manifest) {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    ASSERT_TRUE(CopyFileW(self.c_str(), program.c_str(), FALSE));
    const HANDLE update = BeginUpdateResourceW(program.c_str(), FALSE);
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(UpdateResourceW(update, RT_MANIFEST, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char*>(manifest.data()), static_cast<DWORD>(manifest.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
}

std::string manifest_asking(const char* level) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><assembly xmlns="urn:schemas-microsoft-com:asm.v1" )"
                       R"(manifestVersion="1.0"><trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security>)"
                       R"(<requestedPrivileges><requestedExecutionLevel level=")") +
           level + R"(" uiAccess="false"/></requestedPrivileges></security></trustInfo></assembly>)";
}

// Read from a real program file, whole; a file that is not there has none.
TEST_F(FilesTest, AProgramFilesManifestIsReadFromIt) {
    const std::string program = path("programma.exe");
    program_with_manifest(wide(program), manifest_asking("asInvoker"));
    const std::string manifest = program_manifest(wide(program));
    EXPECT_EQ(manifest, manifest_asking("asInvoker"));
    EXPECT_FALSE(manifest_asks_for_administrator(manifest));
    EXPECT_EQ(program_manifest(L"C:\\nessuno\\manca.exe"), "");
}

// What Windows reads of a host's program file: its own manifest, the external one beside it, and
// its type (this test program's: 64-bit in the 64-bit build).
TEST_F(FilesTest, AProgramsFactsAreReadFromItsFiles) {
    const std::string program = path("quintrel.exe");
    program_with_manifest(wide(program), manifest_asking("requireAdministrator"));
    ProgramFacts facts = program_facts(wide(program), {});
    EXPECT_EQ(facts.manifest, manifest_asking("requireAdministrator"));
    EXPECT_EQ(facts.external_manifest, "");
    EXPECT_EQ(facts.is_64_bit, sizeof(void*) == 8);
    EXPECT_FALSE(facts.layers_run_as_administrator);
    EXPECT_FALSE(facts.shortcut_run_as_administrator);
    write("quintrel.exe.manifest", "\xEF\xBB\xBF" + manifest_asking("asInvoker"));
    facts = program_facts(wide(program), {Shortcut{wide(path("QUINTREL.EXE")), SLDF_RUNAS_USER},
                                           Shortcut{wide(path("altro.exe")), SLDF_RUNAS_USER}});
    EXPECT_EQ(facts.external_manifest, manifest_asking("asInvoker"));
    EXPECT_TRUE(facts.shortcut_run_as_administrator);
    EXPECT_FALSE(is_64_bit_program(wide(path("quintrel.exe.manifest"))));
    EXPECT_FALSE(is_64_bit_program(L"C:\\nessuno\\manca.exe"));
}

// Only the host's own program decides: the App Paths entry's (version 3.0's), or where there is
// none the programs that its shortcuts start from its folder, never an uninstaller, a program in
// a folder below it or elsewhere.
TEST(HostPrograms, AreTheHostsOwnAmongItsHelpers) {
    const std::wstring host = L"C:\\Program Files (x86)\\Quintrel4";
    const auto link = [](const wchar_t* target) { return Shortcut{target, 0}; };
    struct Case {
        const char* what;
        std::vector<std::wstring> app_paths;
        std::vector<Shortcut> shortcuts;
        std::vector<std::wstring> programs;
    };
    const Case cases[] = {
        {"the App Paths entry's program",
         {L"C:\\Windows\\notepad.exe", host + L"\\quintrel.exe"},
         {link(L"C:\\Program Files (x86)\\Quintrel4\\unins000.exe"), link(L"C:\\Program Files (x86)\\Quintrel4\\Q4.exe")},
         {host + L"\\quintrel.exe"}},
        {"no App Paths entry there: the shortcuts' programs, but the uninstaller",
         {L"C:\\Windows\\notepad.exe"},
         {link(L"C:\\Program Files (x86)\\Quintrel4\\Quintrel4.exe"), link(L"C:\\Program Files (x86)\\Quintrel4\\unins000.exe"),
          link(L"C:\\Program Files (x86)\\Quintrel4\\Uninstall.exe"), link(L"c:/program files (x86)/quintrel4/QUINTREL4.EXE")},
         {host + L"\\Quintrel4.exe"}},
        {"a program below the folder, or elsewhere, is not the host",
         {L"C:\\Program Files (x86)\\Quintrel4\\Strumenti\\aiuto.exe"},
         {link(L"C:\\Program Files (x86)\\Quintrel4 Beta\\Quintrel4.exe"), link(L"C:\\Altrove\\Quintrel4.exe")},
         {}},
        {"nothing names it", {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::wstring> found = host_programs_in(host, c.app_paths, c.shortcuts);
        std::vector<std::string> got, expected;
        for (const auto& p : found) got.push_back(to_utf8(p));
        for (const auto& p : c.programs) expected.push_back(to_utf8(p));
        EXPECT_EQ(got, expected) << c.what;
    }
}

// Run as administrator (any program of the host's set so) wins over never virtualized (64-bit,
// or a manifest naming any level, embedded or beside it); otherwise the host is virtualized.
TEST(HostStart, FollowsTheHostsOwnPrograms) {
    const std::string as_invoker = manifest_asking("asInvoker");
    const std::string administrator = manifest_asking("requireAdministrator");
    const std::string highest = manifest_asking("highestAvailable");
    const std::string plain = R"(<assembly><dependency/></assembly>)";
    struct Case { const char* what; std::vector<ProgramFacts> programs; HostStart start; };
    const Case cases[] = {
        {"a plain 32-bit program without a manifest", {ProgramFacts{}}, HostStart::virtualized},
        {"a manifest naming no level", {ProgramFacts{false, false, false, plain, ""}}, HostStart::virtualized},
        {"no program known", {}, HostStart::virtualized},
        {"compatibility setting", {ProgramFacts{true, false, false, "", ""}}, HostStart::run_as_administrator},
        {"a shortcut set so", {ProgramFacts{false, true, false, "", ""}}, HostStart::run_as_administrator},
        {"its manifest asks for it", {ProgramFacts{false, false, false, administrator, ""}}, HostStart::run_as_administrator},
        {"highest available", {ProgramFacts{false, false, false, highest, ""}}, HostStart::run_as_administrator},
        {"the manifest beside it asks for it", {ProgramFacts{false, false, false, "", administrator}},
         HostStart::run_as_administrator},
        {"asInvoker, embedded", {ProgramFacts{false, false, false, as_invoker, ""}}, HostStart::not_virtualized},
        {"asInvoker, beside it", {ProgramFacts{false, false, false, plain, as_invoker}}, HostStart::not_virtualized},
        {"64-bit", {ProgramFacts{false, false, true, "", ""}}, HostStart::not_virtualized},
        {"64-bit and a shortcut set to run as administrator", {ProgramFacts{false, true, true, "", ""}},
         HostStart::run_as_administrator},
        {"one of two programs asInvoker", {ProgramFacts{}, ProgramFacts{false, false, false, as_invoker, ""}},
         HostStart::not_virtualized},
    };
    for (const Case& c : cases) EXPECT_EQ(decide_host_start(c.programs), c.start) << c.what;
}

// Shortcuts made with the shell's own link object, as Explorer saves them: only one set to run as
// administrator and pointing into the host's folder counts, also in a folder below the places.
class ShortcutTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        for (const char* name : {"Quintrel4", "Altrove", "Desktop", "Start", "Start\\Programmi", "Start\\Programmi\\Quibex"}) {
            ASSERT_TRUE(CreateDirectoryW(wide(path(name)).c_str(), nullptr)) << name;
        }
    }
    void TearDown() override {
        for (const std::string& link : links_) DeleteFileW(wide(link).c_str());
        for (const char* name : {"Start\\Programmi\\Quibex", "Start\\Programmi", "Start", "Desktop", "Altrove", "Quintrel4"}) {
            RemoveDirectoryW(wide(path(name)).c_str());
        }
        CoUninitialize();
        FilesTest::TearDown();
    }
    void link(const std::string& where, const std::string& target, bool as_administrator) {
        ComPtr<IShellLinkW> shell_link;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                               shell_link.put_void())));
        ASSERT_TRUE(SUCCEEDED(shell_link->SetPath(wide(target).c_str())));
        ComPtr<IShellLinkDataList> data;
        ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IShellLinkDataList, data.put_void())));
        DWORD flags = 0;
        data->GetFlags(&flags);
        flags = as_administrator ? (flags | SLDF_RUNAS_USER) : (flags & ~DWORD{SLDF_RUNAS_USER});
        data->SetFlags(flags);
        ComPtr<IPersistFile> file;
        ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, file.put_void())));
        ASSERT_TRUE(SUCCEEDED(file->Save(wide(where).c_str(), TRUE)));
        links_.push_back(where);
        // Wine's link object keeps no such flag: it is written into the saved header (LinkFlags,
        // at offset 20 of a shell link file) as Explorer saves it, and read from there below.
        const HANDLE saved = CreateFileW(wide(where).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(saved, INVALID_HANDLE_VALUE);
        DWORD header_flags = 0, got = 0;
        SetFilePointer(saved, 20, nullptr, FILE_BEGIN);
        ReadFile(saved, &header_flags, sizeof header_flags, &got, nullptr);
        header_flags = as_administrator ? (header_flags | SLDF_RUNAS_USER) : (header_flags & ~DWORD{SLDF_RUNAS_USER});
        SetFilePointer(saved, 20, nullptr, FILE_BEGIN);
        WriteFile(saved, &header_flags, sizeof header_flags, &got, nullptr);
        CloseHandle(saved);
    }
    std::vector<std::string> links_;

    // The shell's own reading of a link (its target), with the flags of its saved header.
    static std::optional<Shortcut> read_with_header_flags(const std::wstring& link) {
        std::optional<Shortcut> shortcut = read_shortcut(link);
        if (!shortcut) return shortcut;
        const HANDLE saved = CreateFileW(link.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        SetFilePointer(saved, 20, nullptr, FILE_BEGIN);
        ReadFile(saved, &shortcut->flags, sizeof shortcut->flags, &got, nullptr);
        CloseHandle(saved);
        return shortcut;
    }
};

TEST_F(ShortcutTest, TheShellReadsAShortcutsTarget) {
    write("Quintrel4\\quintrel.exe", "MZ");
    link(path("Desktop\\Quintrel.lnk"), path("Quintrel4\\quintrel.exe"), true);
    const auto shortcut = read_shortcut(wide(path("Desktop\\Quintrel.lnk")));
    ASSERT_TRUE(shortcut.has_value());
    EXPECT_TRUE(lies_in(shortcut->target, wide(path("Quintrel4\\quintrel.exe")))) << to_utf8(shortcut->target);
    EXPECT_FALSE(read_shortcut(wide(path("Desktop\\Manca.lnk"))).has_value());
}

TEST_F(ShortcutTest, EveryShortcutInThePlacesAndBelowIsFound) {
    write("Quintrel4\\quintrel.exe", "MZ");
    write("Altrove\\altro.exe", "MZ");
    const std::vector<std::wstring> places = {wide(path("Desktop")), wide(path("Start"))};
    EXPECT_TRUE(find_shortcuts(places, read_with_header_flags).empty());
    link(path("Desktop\\Quintrel.lnk"), path("Quintrel4\\quintrel.exe"), false);
    link(path("Desktop\\Altro.lnk"), path("Altrove\\altro.exe"), true);
    link(path("Start\\Programmi\\Quibex\\Quintrel! Professional 4.lnk"), path("Quintrel4\\quintrel.exe"), true);
    write("Desktop\\rotto.lnk", "not a shortcut");
    links_.push_back(path("Desktop\\rotto.lnk"));
    const std::vector<Shortcut> found = find_shortcuts(places, read_with_header_flags);
    ASSERT_EQ(found.size(), 3u) << "a file that is no shortcut is passed over";
    EXPECT_EQ(find_shortcuts({wide(path("Desktop"))}, read_with_header_flags).size(), 2u);
    // Of these, the host's own program, set to run as administrator by the Start menu's shortcut.
    const std::wstring host = wide(path("Quintrel4"));
    const std::vector<std::wstring> programs = host_programs_in(host, {}, found);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_TRUE(lies_in(programs[0], wide(path("Quintrel4\\quintrel.exe"))));
    EXPECT_TRUE(program_facts(programs[0], found).shortcut_run_as_administrator);
    EXPECT_FALSE(program_facts(programs[0], find_shortcuts({wide(path("Desktop"))}, read_with_header_flags))
                     .shortcut_run_as_administrator)
        << "the desktop's shortcut to it is a plain one";
}

// The host's shortcuts are looked for where the desktop's user keeps them, the programs pinned to
// the taskbar included, and in the common Desktop and Start menu.
TEST(ShortcutPlaces, AreTheUsersTheTaskbarsAndTheCommonOnes) {
    const std::vector<std::wstring> places = shortcut_places();
    const auto among = [&](const std::wstring& place) {
        return std::any_of(places.begin(), places.end(), [&](const std::wstring& p) { return lies_in(p, place) && lies_in(place, p); });
    };
    wchar_t folder[MAX_PATH + 1] = {};
    for (const int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_STARTMENU, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU}) {
        ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
        EXPECT_TRUE(among(folder)) << to_utf8(folder);
    }
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    const std::wstring taskbar = std::wstring(folder) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
    EXPECT_TRUE(among(taskbar)) << to_utf8(taskbar);
}

// The decision: a run that Windows virtualizes, a folder that it virtualizes, writes there that
// this run may not make (and so would be redirected), and a host set to run as administrator.
// Only all four together mean the host would not see the update.
TEST(HostRunsElevated, OnlyWhenEveryConditionHolds) {
    struct Case { bool virtualized; bool protected_folder; bool redirected; bool set_to_administrator; bool elevated; };
    const Case cases[] = {
        {true, true, true, true, true},
        {false, true, true, true, false},  // started as administrator: writes the real files
        {true, false, true, true, false},  // a folder Windows does not virtualize
        {true, true, false, true, false},  // the installer let Users write there: the real files
        {true, true, true, false, false},  // the host runs virtualized too and reads the store
        {false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.virtualized << c.protected_folder << c.redirected << c.set_to_administrator);
        std::vector<std::string> asked;
        SystemQueries system;
        system.store = VirtualStore{"C:\\Users\\Mario\\AppData\\Local\\VirtualStore", {"C:\\Program Files (x86)"}};
        system.store.virtualized = c.virtualized;
        system.writes_redirected = [&](const std::wstring& folder, const std::wstring&) {
            asked.push_back(to_utf8(folder));
            return c.redirected;
        };
        system.runs_as_administrator = [&](const std::string&) { return c.set_to_administrator; };
        // The same conditions with a host that Windows never virtualizes.
        system.never_virtualized = [&](const std::string&) { return c.set_to_administrator; };
        const std::string folder = c.protected_folder ? "C:\\Program Files (x86)\\Quintrel4" : "C:\\Quintrel4";
        EXPECT_EQ(WindowsFileSystem(system).host_runs_elevated(folder), c.elevated);
        EXPECT_EQ(WindowsFileSystem(system).host_not_virtualized(folder), c.elevated);
        for (const std::string& at : asked) EXPECT_EQ(at, folder);
    }
}

}  // namespace elevation_test
}  // namespace aggiorna::windows
