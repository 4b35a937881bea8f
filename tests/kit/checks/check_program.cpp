// The small Google Test program of the kit runner's own checks. It is built once and copied under
// six names; its name says what it does: prova_passa (all pass, one test skipped), prova_fallisce
// (a test fails), prova_crash (a test crashes), prova_blocca (a test never ends), prova_esito (all
// pass, but the program ends with status 1) and prova_cambia (changes what the kit's journal
// covers, then waits to be ended with the kit). Any other name ends it with status 2 and no test.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring system_drive() {
    wchar_t drive[8] = {};
    const DWORD length = GetEnvironmentVariableW(L"SystemDrive", drive, 8);
    return length == 0 || length >= 8 ? L"C:" : drive;
}

void set(HKEY root, const wchar_t* path, REGSAM view, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// An address the compiler cannot know to be invalid: the write is a real access violation.
volatile std::uintptr_t nowhere = 16;

void skips() { GTEST_SKIP() << "a test that says it cannot run here"; }
void fails() { EXPECT_EQ(2 + 2, 5); }
void crashes() { *reinterpret_cast<volatile int*>(nowhere) = 1; }
void hangs() { Sleep(INFINITE); }

// What a test program of the kit, or a scenario, changes: the host's key (and its vendor's, made
// with it), a class registered machine-wide, a compatibility setting changed and one added, a
// folder. Then it waits: the check ends the kit while it runs.
void changes_and_waits() {
    const std::wstring root = system_drive() + L"\\AggiornaKit";
    set(HKEY_LOCAL_MACHINE, L"Software\\Quibex\\Quintrel! 4", KEY_WOW64_32KEY, L"InstallPath", root + L"\\Programmi");
    set(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{438870EE-520F-11D5-BDD5-004033A00C30}\\InprocServer32", 0,
        nullptr, root + L"\\prova\\e2e_componente.dll");
    const wchar_t* layers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    set(HKEY_CURRENT_USER, layers, 0, L"C:\\altro\\vecchio.exe", L"~ RUNASADMIN");
    set(HKEY_CURRENT_USER, layers, 0, (root + L"\\nuovo.exe").c_str(), L"~ RUNASADMIN");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    const HANDLE ready = CreateFileW((root + L"\\pronto").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(ready, INVALID_HANDLE_VALUE);
    CloseHandle(ready);
    Sleep(INFINITE);
}

struct Behaviour {
    const wchar_t* name;        // the program's file name
    const char* test;           // the test it runs after Controllo.Passa, or none
    void (*body)();
    bool says_it_failed;        // every test passed, and yet the program ends with status 1
};

constexpr Behaviour behaviours[] = {
    {L"prova_passa.exe", "Saltato", skips, false},
    {L"prova_fallisce.exe", "Fallisce", fails, false},
    {L"prova_crash.exe", "SiArresta", crashes, false},
    {L"prova_blocca.exe", "NonFinisce", hangs, false},
    {L"prova_esito.exe", nullptr, nullptr, true},
    {L"prova_cambia.exe", "CambiaEAttende", changes_and_waits, false},
};

const Behaviour* own_behaviour() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    for (const Behaviour& behaviour : behaviours) {
        if (_wcsicmp(name, behaviour.name) == 0) return &behaviour;
    }
    return nullptr;
}

class Corpo : public testing::Test {
public:
    explicit Corpo(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

}  // namespace

TEST(Controllo, Passa) { EXPECT_EQ(2 + 2, 4); }

int main(int argc, char** argv) {
    const Behaviour* behaviour = own_behaviour();
    if (behaviour == nullptr) {
        std::fputs("this program's name says none of its behaviours (prova_passa.exe, ...)\n", stderr);
        return 2;
    }
    if (behaviour->test != nullptr) {
        void (*body)() = behaviour->body;
        testing::RegisterTest("Controllo", behaviour->test, nullptr, nullptr, __FILE__, __LINE__,
                              [body]() -> testing::Test* { return new Corpo(body); });
    }
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Every test passed, and yet the program says it failed: its exit status must decide.
    if (behaviour->says_it_failed) return status == 0 ? 1 : status;
    return status;
}
