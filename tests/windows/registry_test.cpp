// The registry backend against Wine's real registry: views, value reads, strings, closing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/windows/registry.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"

namespace aggiorna::windows {
namespace registry_test {

// Read access joined with a registry view flag; both steps of open() take the same value, so the
// view applies to Software and to the key under it.
constexpr std::uint32_t kRead32 = reg_access::read | reg_access::wow64_32key;
constexpr std::uint32_t kRead64 = reg_access::read | reg_access::wow64_64key;

// A key made for one test under <root>\Software in one registry view, removed after. Only
// HKEY_LOCAL_MACHINE\Software has two views; HKEY_CURRENT_USER\Software is shared by both.
class TestKey {
public:
    // Creates root\Software\name in the given view, or opens it if it is already there, with every
    // intermediate key made as needed; on failure key_ stays nullptr and the test records it.
    TestKey(const std::wstring& name, REGSAM view, HKEY root = HKEY_CURRENT_USER)
        : root_(root), name_(L"Software\\" + name), view_(view) {
        EXPECT_EQ(RegCreateKeyExW(root_, name_.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | view_, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    // Closes this object's handle first, then deletes the key in the same view it was made in. A
    // different view flag here would target the other view's key under HKEY_LOCAL_MACHINE.
    ~TestKey() {
        RegCloseKey(key_);
        RegDeleteKeyExW(root_, name_.c_str(), view_, 0);
    }
    // Writes size bytes of data as given, with no terminator added. ASSERT_EQ here returns only
    // from set, so the test goes on after a failed write with the failure recorded.
    void set(const wchar_t* value, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(key_, value, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    // The byte count includes the wide terminator: "Lire" is (4 + 1) * 2 = 10 bytes.
    void set_text(const wchar_t* value, const std::wstring& text) {
        set(value, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY root_;
    std::wstring name_;
    REGSAM view_;
    // Stays nullptr when the constructor's create fails.
    HKEY key_ = nullptr;
};

class RegistryTest : public ::testing::Test {
protected:
    // Opens <root>\Software\<name> one component at a time, as the lookups do.
    RegKey open(const char* name, std::uint32_t access, RegKey root = kHkeyCurrentUser) {
        RegKey software = registry_.open_key(root, "Software", access);
        // A zero handle means Software did not open in that view, and the child is never tried.
        if (software == 0) return 0;
        RegKey key = registry_.open_key(software, name, access);
        // The child's handle does not depend on its parent's, so Software is closed at once and
        // only the returned key is left for the caller to close.
        registry_.close_key(software);
        return key;
    }
    WindowsRegistry registry_;
};

// The host's machine-wide keys are read in the 32-bit view, from the 64-bit build as well.
TEST_F(RegistryTest, EachViewSeesOnlyItsOwnKey) {
    // Each view gets its own key and its own InstallPath, so the text read back shows which view
    // answered.
    TestKey only32(L"AggiornaTest Vista32", KEY_WOW64_32KEY, HKEY_LOCAL_MACHINE);
    TestKey only64(L"AggiornaTest Vista64", KEY_WOW64_64KEY, HKEY_LOCAL_MACHINE);
    only32.set_text(L"InstallPath", L"C:\\Trentadue");
    only64.set_text(L"InstallPath", L"C:\\Sessantaquattro");

    RegKey key32 = open("AggiornaTest Vista32", kRead32, kHkeyLocalMachine);
    ASSERT_NE(key32, 0u);
    EXPECT_EQ(registry_.query_string(key32, "InstallPath"), "C:\\Trentadue");
    registry_.close_key(key32);
    // Opened through the other view, the key is not found and open() returns 0.
    EXPECT_EQ(open("AggiornaTest Vista32", kRead64, kHkeyLocalMachine), 0u);

    RegKey key64 = open("AggiornaTest Vista64", kRead64, kHkeyLocalMachine);
    ASSERT_NE(key64, 0u);
    EXPECT_EQ(registry_.query_string(key64, "InstallPath"), "C:\\Sessantaquattro");
    registry_.close_key(key64);
    EXPECT_EQ(open("AggiornaTest Vista64", kRead32, kHkeyLocalMachine), 0u);
}

TEST_F(RegistryTest, MachineWideKeysOpenUnderHkeyLocalMachine) {
    RegKey software = registry_.open_key(kHkeyLocalMachine, "Software", kRead32);
    ASSERT_NE(software, 0u);
    RegKey microsoft = registry_.open_key(software, "Microsoft", kRead32);
    EXPECT_NE(microsoft, 0u);
    registry_.close_key(microsoft);
    registry_.close_key(software);
    EXPECT_EQ(registry_.open_key(kHkeyLocalMachine, "Nessuna chiave così", kRead32), 0u);
    // A zero parent gives zero rather than being taken as a root.
    EXPECT_EQ(registry_.open_key(0, "Software", kRead32), 0u);
}

TEST_F(RegistryTest, QueryValueDeliversAnsiBytesWithTheirTerminator) {
    TestKey test(L"AggiornaTest Valori", KEY_WOW64_32KEY);
    // "C:\Città" is 8 characters; in query_value's ANSI bytes "à" is the single byte 0xE0, and the
    // terminator makes the length 9.
    test.set_text(L"InstallPath", L"C:\\Città");
    // The empty name is the key's default value, read back with "" at the query.
    test.set_text(L"", L"C:\\Prog\\quintrel.exe");
    const std::array<std::uint8_t, 4> raw = {0x43, 0x3A, 0x5C, 0x00};
    // A binary value comes back byte for byte, with length 4 and no terminator added.
    test.set(L"Grezzo", REG_BINARY, raw.data(), raw.size());

    RegKey key = open("AggiornaTest Valori", kRead32);
    ASSERT_NE(key, 0u);
    std::array<std::uint8_t, 256> area{};
    std::uint32_t length = 0;
    ASSERT_TRUE(registry_.query_value(key, "InstallPath", area, length));
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data()), length),
              std::string("C:\\Citt\xE0", 8) + '\0');

    area.fill(0);
    ASSERT_TRUE(registry_.query_value(key, "", area, length));
    EXPECT_STREQ(reinterpret_cast<const char*>(area.data()), "C:\\Prog\\quintrel.exe");

    area.fill(0);
    ASSERT_TRUE(registry_.query_value(key, "Grezzo", area, length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::memcmp(area.data(), raw.data(), 4), 0);

    // Filling with 0x55 shows any write; a missing value returns false and leaves the area as it
    // was.
    area.fill(0x55);
    EXPECT_FALSE(registry_.query_value(key, "Manca", area, length));
    EXPECT_EQ(area[0], 0x55);
    registry_.close_key(key);
}

// The area is 256 bytes: 255 characters plus the terminator fill it exactly, while 256 characters
// need 257 bytes.
TEST_F(RegistryTest, A255CharacterValueFillsTheAreaAndOneMoreDoesNotFit) {
    TestKey test(L"AggiornaTest Lunghi", KEY_WOW64_32KEY);
    const std::wstring fits(255, L'x');
    const std::wstring too_long(256, L'y');
    test.set_text(L"Giusto", fits);
    test.set_text(L"Troppo", too_long);

    RegKey key = open("AggiornaTest Lunghi", kRead32);
    ASSERT_NE(key, 0u);
    std::array<std::uint8_t, 256> area;
    area.fill(0x55);
    std::uint32_t length = 0;
    ASSERT_TRUE(registry_.query_value(key, "Giusto", area, length));
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data()), 255), std::string(255, 'x'));
    EXPECT_EQ(area[255], 0);

    area.fill(0x55);
    // Length is preset to 7 to show that a value that does not fit leaves length unchanged, as
    // well as the area.
    length = 7;
    EXPECT_FALSE(registry_.query_value(key, "Troppo", area, length));
    EXPECT_EQ(length, 7u);
    for (std::uint8_t byte : area) ASSERT_EQ(byte, 0x55) << "the area was written";
    registry_.close_key(key);
}

TEST_F(RegistryTest, QueryStringTakesOnlyStringValues) {
    TestKey test(L"AggiornaTest Stringhe", KEY_WOW64_32KEY);
    test.set_text(L"Nome valuta", L"Lire");
    test.set_text(L"Vuoto", L"");
    test.set_text(L"Accenti", L"perchè € Ω");
    // REG_EXPAND_SZ comes back from query_string as stored, with "%TEMP%" not expanded.
    const std::wstring expand = L"%TEMP%\\x";
    test.set(L"Espandibile", REG_EXPAND_SZ, expand.c_str(),
             static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t)));
    const DWORD number = 3;
    test.set(L"Numero", REG_DWORD, &number, sizeof number);
    // Stored without its terminator, as some writers do.
    const std::wstring bare = L"senza";
    // Ten bytes and no terminator; the read still yields exactly "senza", with nothing after it.
    test.set(L"Nudo", REG_SZ, bare.data(), static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
    // 3000 characters, far past query_value's 256-byte area, so query_string is not bound by that
    // size.
    const std::wstring longer(3000, L'z');
    test.set_text(L"Lungo", longer);

    RegKey key = open("AggiornaTest Stringhe", kRead32);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(registry_.query_string(key, "Nome valuta"), "Lire");
    EXPECT_EQ(registry_.query_string(key, "Vuoto"), "");
    EXPECT_EQ(registry_.query_string(key, "Accenti"), "perchè € Ω");
    EXPECT_EQ(registry_.query_string(key, "Espandibile"), "%TEMP%\\x");
    // A REG_DWORD gives nullopt, as do a missing value and a zero key below.
    EXPECT_EQ(registry_.query_string(key, "Numero"), std::nullopt);
    EXPECT_EQ(registry_.query_string(key, "Nudo"), "senza");
    EXPECT_EQ(registry_.query_string(key, "Lungo"), std::string(3000, 'z'));
    EXPECT_EQ(registry_.query_string(key, "Manca"), std::nullopt);
    EXPECT_EQ(registry_.query_string(0, "Nome valuta"), std::nullopt);
    registry_.close_key(key);
}

// Host folders as a Unicode program reads them: no character mapped onto another ("Ｑ" stays
// itself, where the ANSI call would give "Q" or "?"), REG_EXPAND_SZ with its variables expanded
// (an unknown one stays as written), REG_SZ as stored, other types nothing.
TEST_F(RegistryTest, QueryPathReadsUnicodeAndExpandsVariables) {
    TestKey test(L"AggiornaTest Percorsi", KEY_WOW64_32KEY);
    // Set in this process's environment, where query_path's expansion looks.
    ASSERT_TRUE(SetEnvironmentVariableW(L"AGGIORNA_PROVA", L"C:\\Programmi città"));
    // The expansion of "Lunga" comes to 2003 characters, and the whole of it is expected back.
    const std::wstring long_value(2000, L'l');
    ASSERT_TRUE(SetEnvironmentVariableW(L"AGGIORNA_LUNGA", long_value.c_str()));
    const auto expand = [&](const wchar_t* name, const std::wstring& text) {
        test.set(name, REG_EXPAND_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    // U+FF31 must come back as its three UTF-8 bytes EF BC B1, not as a plain Q or "?".
    test.set_text(L"Larga", L"C:\\\uFF3130");
    // The same text as REG_SZ stays unexpanded; only REG_EXPAND_SZ is expanded.
    test.set_text(L"Semplice", L"%AGGIORNA_PROVA%\\Quintrel4");
    expand(L"Espandibile", L"%AGGIORNA_PROVA%\\Quintrel4");
    expand(L"Sconosciuta", L"%AGGIORNA_NON_DEFINITA%\\Quintrel4");
    expand(L"Lunga", L"%AGGIORNA_LUNGA%\\x");
    const DWORD number = 3;
    test.set(L"Numero", REG_DWORD, &number, sizeof number);
    // sizeof includes the array's own final null, so the value ends in two nulls; REG_MULTI_SZ
    // gives nullopt all the same.
    const wchar_t multi[] = L"C:\\a\0C:\\b\0";
    test.set(L"Multipla", REG_MULTI_SZ, multi, sizeof multi);

    RegKey key = open("AggiornaTest Percorsi", kRead32);
    ASSERT_NE(key, 0u);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Larga", "C:\\\xEF\xBC\xB1" "30"},
        {"Semplice", "%AGGIORNA_PROVA%\\Quintrel4"},
        {"Espandibile", "C:\\Programmi citt\xC3\xA0\\Quintrel4"},
        {"Sconosciuta", "%AGGIORNA_NON_DEFINITA%\\Quintrel4"},
        {"Lunga", std::string(2000, 'l') + "\\x"},
        {"Numero", std::nullopt},
        {"Multipla", std::nullopt},
        {"Manca", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(registry_.query_path(key, name), expected) << name;
    EXPECT_EQ(registry_.query_path(0, "Larga"), std::nullopt);
    registry_.close_key(key);
    // Passing nullptr removes the variables, so later tests in this process do not see them.
    SetEnvironmentVariableW(L"AGGIORNA_PROVA", nullptr);
    SetEnvironmentVariableW(L"AGGIORNA_LUNGA", nullptr);
}

// The 32-bit view's values are the 32-bit host's: the 64-bit build expands them as the 32-bit
// program would, %ProgramFiles% as "Program Files (x86)"; the 64-bit view's as a 64-bit program.
TEST_F(RegistryTest, TheThirtyTwoBitViewExpandsAsTheThirtyTwoBitProgramWould) {
    // nullopt when the variable is unset or is 512 characters or longer.
    const auto variable = [](const wchar_t* name) {
        wchar_t value[512] = {};
        const DWORD length = GetEnvironmentVariableW(name, value, 512);
        return length > 0 && length < 512 ? std::optional<std::wstring>(value) : std::nullopt;
    };
    // The current values are saved here and put back at the end; nullptr deletes a variable that
    // had no value before.
    const auto saved = variable(L"ProgramFiles(x86)");
    const auto saved_common = variable(L"CommonProgramFiles(x86)");
    ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramFiles(x86)", L"C:\\Programmi (x86)"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"CommonProgramFiles(x86)", L"C:\\Comuni (x86)"));
    // Only whole %ProgramFiles% and %CommonProgramFiles% tokens, in any letter case, are renamed.
    // In "%a%ProgramFiles%b%" the percent signs pair as %a% and %b%, in "%%ProgramFiles%" the
    // first two pair with each other, and "C:\100%\%ProgramFiles" has no closing sign, so none of
    // these changes.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"%ProgramFiles%\\Q4", L"%ProgramFiles(x86)%\\Q4"},
        {L"%PROGRAMFILES%\\Q4", L"%ProgramFiles(x86)%\\Q4"},
        {L"%CommonProgramFiles%\\x", L"%CommonProgramFiles(x86)%\\x"},
        {L"%ProgramW6432%\\Q4", L"%ProgramW6432%\\Q4"},
        {L"%ProgramFiles(x86)%", L"%ProgramFiles(x86)%"},
        {L"%a%ProgramFiles%b%", L"%a%ProgramFiles%b%"},  // "ProgramFiles" between two variables
        {L"C:\\100%\\%ProgramFiles", L"C:\\100%\\%ProgramFiles"},
        {L"%%ProgramFiles%", L"%%ProgramFiles%"},
        {L"C:\\Q4", L"C:\\Q4"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(as_32bit_program_would(text), expected);

    // The same REG_EXPAND_SZ text is stored in both views of HKEY_LOCAL_MACHINE.
    TestKey test(L"AggiornaTest Vista32 Espansa", KEY_WOW64_32KEY, HKEY_LOCAL_MACHINE);
    TestKey test64(L"AggiornaTest Vista64 Espansa", KEY_WOW64_64KEY, HKEY_LOCAL_MACHINE);
    const std::wstring stored = L"%ProgramFiles%\\Quintrel4";
    for (TestKey* key : {&test, &test64})
        key->set(L"InstallPath", REG_EXPAND_SZ, stored.c_str(), static_cast<DWORD>((stored.size() + 1) * sizeof(wchar_t)));
    // A 32-bit program's %ProgramFiles% is already the 32-bit folder.
    const bool bits64 = sizeof(void*) == 8;
    RegKey key32 = open("AggiornaTest Vista32 Espansa", kRead32, kHkeyLocalMachine);
    ASSERT_NE(key32, 0u);
    // From a 64-bit build the 32-bit view expands through ProgramFiles(x86), set above to
    // "C:\Programmi (x86)"; a 32-bit build uses its own %ProgramFiles%.
    EXPECT_EQ(registry_.query_path(key32, "InstallPath"),
              bits64 ? "C:\\Programmi (x86)\\Quintrel4" : to_utf8(*variable(L"ProgramFiles")) + "\\Quintrel4");
    registry_.close_key(key32);
    RegKey key64 = open("AggiornaTest Vista64 Espansa", kRead64, kHkeyLocalMachine);
    ASSERT_NE(key64, 0u);
    // The 64-bit view always expands with this process's own ProgramFiles.
    EXPECT_EQ(registry_.query_path(key64, "InstallPath"), to_utf8(*variable(L"ProgramFiles")) + "\\Quintrel4");
    registry_.close_key(key64);
    // Where the 32-bit folder's variable is missing, nothing is renamed.
    ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramFiles(x86)", nullptr));
    // Without ProgramFiles(x86) the text is left as it is, rather than renamed to a variable that
    // would not expand.
    EXPECT_EQ(as_32bit_program_would(L"%ProgramFiles%\\Q4"), L"%ProgramFiles%\\Q4");
    SetEnvironmentVariableW(L"ProgramFiles(x86)", saved ? saved->c_str() : nullptr);
    SetEnvironmentVariableW(L"CommonProgramFiles(x86)", saved_common ? saved_common->c_str() : nullptr);
}

TEST_F(RegistryTest, PreferencesPathWithBlanksAndPunctuationOpens) {
    // Creating the leaf also creates "VB and VBA Program Settings" and the application key above
    // it.
    TestKey test(L"VB and VBA Program Settings\\Quintrel! 4 AggiornaTest\\Options",
                 KEY_WOW64_32KEY);
    test.set_text(L"Ritenuta", L"2,5");
    // Each open_key takes the handle before it. A failed step gives 0, and open_key(0, ...) gives
    // 0 as shown earlier, so a failure carries through to section.
    RegKey software = registry_.open_key(kHkeyCurrentUser, "Software", kRead32);
    RegKey vb = registry_.open_key(software, "VB and VBA Program Settings", kRead32);
    RegKey application = registry_.open_key(vb, "Quintrel! 4 AggiornaTest", kRead32);
    RegKey section = registry_.open_key(application, "Options", kRead32);
    ASSERT_NE(section, 0u);
    EXPECT_EQ(registry_.query_string(section, "Ritenuta"), "2,5");
    // Closed child first; closing a 0 from a failed step does nothing.
    for (RegKey key : {section, application, vb, software}) registry_.close_key(key);
    // The test key's parents stay behind otherwise.
    RegDeleteKeyExW(HKEY_CURRENT_USER,
                    L"Software\\VB and VBA Program Settings\\Quintrel! 4 AggiornaTest",
                    KEY_WOW64_32KEY, 0);
}

TEST_F(RegistryTest, ClosingARootDoesNothing) {
    // Closing a root constant or 0 is a no-op: HKEY_CURRENT_USER still opens below.
    registry_.close_key(kHkeyCurrentUser);
    registry_.close_key(0);
    RegKey key = open("Microsoft", kRead32);
    EXPECT_NE(key, 0u);
    registry_.close_key(key);
}

}  // namespace registry_test
}  // namespace aggiorna::windows
