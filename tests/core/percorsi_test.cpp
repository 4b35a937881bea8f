// The host lookups over a fake registry: the two cuts, the access asked for, keys closed.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "update/aggiornamento.h"
#include "update/messaggi.h"

namespace aggiorna {
namespace percorsi_test {

using testing::FakePlatform;

// Version 4 stores its folder in the InstallPath value. Version 3.0 stores its program's path in
// the key's default, empty-named value.
constexpr const char* kChiave4 = "Software\\Quibex\\Quintrel! 4";
constexpr const char* kChiave30 = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe";

// The name also becomes the parameterised test's suffix through the generator lambda at the end of
// each suite.
struct CasoTaglio {
    const char* nome;
    std::string memorizzato;
    std::string atteso;
};

class TaglioVersione4 : public ::testing::TestWithParam<CasoTaglio> {};

// The version 4 value comes back as stored: blanks and a trailing backslash are kept, and 300
// characters are returned whole. The ANSI byte E0 in the stored value comes back as its UTF-8 form
// C3 A0.
TEST_P(TaglioVersione4, ReturnsTheStoredFolderUnchanged) {
    FakePlatform f;
    f.registry.set_string(kHkeyLocalMachine, kChiave4, "InstallPath", GetParam().memorizzato);
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), GetParam().atteso);
    // Every key opened by the lookup is closed, and bad_closes stays 0.
    EXPECT_EQ(f.registry.open_handles(), 0u);
    EXPECT_EQ(f.registry.bad_closes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, TaglioVersione4,
    ::testing::Values(CasoTaglio{"plain", "C:\\Programmi\\Quintrel4", "C:\\Programmi\\Quintrel4"},
                      CasoTaglio{"trailing_backslash", "C:\\Programmi\\Quintrel4\\", "C:\\Programmi\\Quintrel4\\"},
                      CasoTaglio{"blanks_kept", " C:\\Q 4 ", " C:\\Q 4 "},
                      CasoTaglio{"empty", "", ""},
                      CasoTaglio{"exactly_255", std::string(255, 'x'), std::string(255, 'x')},
                      // A string value is read whole: a long folder is still the host's.
                      CasoTaglio{"longer_than_the_area", std::string(300, 'x'), std::string(300, 'x')},
                      CasoTaglio{"ansi_accent", "C:\\Citt\xe0", "C:\\Citt\xc3\xa0"}),
    [](const auto& info) { return std::string(info.param.nome); });

class TaglioVersione30 : public ::testing::TestWithParam<CasoTaglio> {};

// The 3.0 value is cut at the last separator before the last ".exe", matched in any case. Quotes
// and anything after them are dropped, and a drive root keeps its separator. "\"Q:\\quintrel.exe\"
// /x" loses its quotes and argument, leaving "Q:\quintrel.exe", which is cut to "Q:\". With no
// separator, or no ".exe", the result is empty.
TEST_P(TaglioVersione30, CutsTheProgramFolder) {
    FakePlatform f;
    f.registry.set_string(kHkeyLocalMachine, kChiave30, "", GetParam().memorizzato);
    EXPECT_EQ(PercorsoVersione30(f.registry, f.locale), GetParam().atteso);
    EXPECT_EQ(f.registry.open_handles(), 0u);
    EXPECT_EQ(f.registry.bad_closes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, TaglioVersione30,
    ::testing::Values(CasoTaglio{"plain", "C:\\Programmi\\Quintrel\\quintrel.exe", "C:\\Programmi\\Quintrel"},
                      CasoTaglio{"upper_case", "C:\\PROGRA~1\\QUINTREL\\QUINTREL.EXE", "C:\\PROGRA~1\\QUINTREL"},
                      CasoTaglio{"mixed_case", "C:\\Q\\quintrel.Exe", "C:\\Q"},
                      // The last ".exe" names the program file; a folder may contain ".exe".
                      CasoTaglio{"exe_in_folder_name", "D:\\a.exe.dir\\quintrel.exe", "D:\\a.exe.dir"},
                      CasoTaglio{"quoted", "\"C:\\Prog\\quintrel.exe\"", "C:\\Prog"},
                      CasoTaglio{"quoted_with_argument", "\"C:\\Prog\\quintrel.exe\" /x", "C:\\Prog"},
                      CasoTaglio{"no_backslash", "quintrel.exe", ""},
                      CasoTaglio{"no_exe", "C:\\Prog\\quintrel", ""},
                      CasoTaglio{"backslash_only_at_start", "\\quintrel.exe", ""},
                      // Windows takes "/" for a separator too.
                      CasoTaglio{"slash_separates", "C:/Prog/quintrel.exe", "C:/Prog"},
                      CasoTaglio{"slash_and_backslash", "C:\\Prog/Q3\\quintrel.exe", "C:\\Prog/Q3"},
                      // A drive's root keeps its separator.
                      CasoTaglio{"drive_root", "C:\\quintrel.exe", "C:\\"},
                      CasoTaglio{"quoted_drive_root", "\"Q:\\quintrel.exe\" /x", "Q:\\"},
                      CasoTaglio{"drive_root_slash", "D:/quintrel.exe", "D:/"},
                      CasoTaglio{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.nome); });

// A host at a drive's root is updated there, with the root shown as "C:\" (joined plainly, as
// every folder is: Windows reads "C:\\Estr.bin" as "C:\Estr.bin").
TEST(Percorsi, AHostAtADrivesRootIsUpdated) {
    FakePlatform f;
    f.files.exe_folder = "C:\\Download";
    f.files.put("C:\\Download\\Estr.bin", "new archive");
    // The old archive is stored under "C:\\Estr.bin", with the backslash doubled. That is the
    // spelling the run produces by joining "C:\" and "Estr.bin" with a separator.
    f.files.put("C:\\\\Estr.bin", "old archive");
    f.registry.set_string(kHkeyLocalMachine, kChiave30, "", "C:\\quintrel.exe");
    f.boxes.answers = {box_answer::ok};
    EXPECT_THROW(EseguiAggiornamento(f.platform), testing::ProcessEnded);
    EXPECT_EQ(f.process.exit_code, 0);
    EXPECT_EQ(*f.files.get("C:\\\\Estr.bin"), "new archive") << f.run_log.text();
    // The log names the 3.0 folder as "C:\", with the root's separator kept.
    EXPECT_NE(f.run_log.text().find("version 3.0 in \"C:\\\""), std::string::npos) << f.run_log.text();
}

// A REG_DWORD of 1 read as text is the folder "\x01": kept as read, shown visibly in the box's
// folder line and in the log, never as the raw control character.
TEST(Percorsi, AControlCharacterOfAValueIsShownVisibly) {
    FakePlatform f;
    f.files.exe_folder = "C:\\Download";
    f.files.put("C:\\Download\\Estr.bin", "new archive");
    f.files.put("C:\\Download\\bl.bin", "new bl");
    f.registry.set_binary(kHkeyLocalMachine, kChiave4, "InstallPath", std::string("\x01\0\0\0", 4));
    f.boxes.answers = {box_answer::ok};
    EXPECT_THROW(EseguiAggiornamento(f.platform), testing::ProcessEnded);
    // Copying into the folder "\x01" fails. The run ends with code 7 after a second box, the copy
    // error.
    EXPECT_EQ(f.process.exit_code, 7);
    ASSERT_EQ(f.boxes.shown.size(), 2u);
    EXPECT_TRUE(f.boxes.shown[1].text.starts_with("Non è stato possibile copiare il file Estr.bin nella cartella"))
        << f.boxes.shown[1].text;
    // In the box, the folder sits on its own line between carriage returns, written as the four
    // characters \x01.
    EXPECT_NE(f.boxes.shown[1].text.find(":\r\\x01\r\r"), std::string::npos) << f.boxes.shown[1].text;
    EXPECT_EQ(f.boxes.shown[1].text.find('\x01'), std::string::npos);
    EXPECT_NE(f.run_log.text().find("\"\\x01\""), std::string::npos) << f.run_log.text();
    EXPECT_EQ(f.run_log.text().find('\x01'), std::string::npos);
}

// Visibile writes bytes below 0x20, and 0x7F, as \x followed by two lowercase hex digits; NUL
// becomes \x00. UTF-8 bytes and quotes stay as they are. For the last input, Mostrato also drops
// the trailing backslash.
TEST(Percorsi, ControlCharactersAreWrittenVisibly) {
    const std::pair<std::string, std::string> casi[] = {
        {std::string("\x01", 1), "\\x01"},
        {std::string("C:\\Q\x1f\x7f", 6), "C:\\Q\\x1f\\x7f"},
        {"C:\\Citt\xc3\xa0 \"Q\"", "C:\\Citt\xc3\xa0 \"Q\""},  // UTF-8 and quotes stay
        {std::string("a\tb\0c", 5), "a\\x09b\\x00c"},
    };
    for (const auto& [testo, atteso] : casi) EXPECT_EQ(messaggi::Visibile(testo), atteso) << atteso;
    EXPECT_EQ(messaggi::Mostrato(std::string("C:\\Q\x01\\", 6)), "C:\\Q\\x01");
}

// A missing key, or a key without the expected value name, gives "". The keys that were opened are
// still closed.
TEST(Percorsi, MissingKeysOrValuesGiveEmptyText) {
    FakePlatform f;
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), "");
    EXPECT_EQ(PercorsoVersione30(f.registry, f.locale), "");
    f.registry.set_string(kHkeyLocalMachine, kChiave4, "Altro", "C:\\Q4");
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), "");
    EXPECT_EQ(f.registry.open_handles(), 0u);
    EXPECT_EQ(f.registry.bad_closes, 0);
}

// A value of another type is read as text up to its first NUL, so "C:\Q4\0junk" gives "C:\Q4". The
// 3.0 value is then cut as usual.
TEST(Percorsi, AValueOfAnotherTypeIsReadAsText) {
    FakePlatform f;
    f.registry.set_binary(kHkeyLocalMachine, kChiave4, "InstallPath", std::string("C:\\Q4\0junk", 10));
    f.registry.set_binary(kHkeyLocalMachine, kChiave30, "", "C:\\Q3\\quintrel.exe");
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), "C:\\Q4");
    EXPECT_EQ(PercorsoVersione30(f.registry, f.locale), "C:\\Q3");
}

// A binary value of 256 bytes gives no folder. A string value of 300 characters, by contrast, is
// returned whole.
TEST(Percorsi, ABinaryValueThatDoesNotFitTheAreaIsNoFolder) {
    FakePlatform f;
    f.registry.set_binary(kHkeyLocalMachine, kChiave4, "InstallPath", std::string(256, 'x'));
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), "");
}

// A string value is read as Windows reads it for a Unicode program: an expandable one with its
// variables expanded, and no character taken for another of the ANSI code page.
TEST(Percorsi, StringValuesAreReadAsUnicodeAndExpanded) {
    // Each case stores both the ANSI and the Unicode form, and the lookup must return the Unicode
    // one. For 3.0, the stored path is that folder plus "\quintrel.exe", so the cut gives
    // c.unicode back.
    struct Caso { const char* nome; bool espandibile; std::string ansi, unicode; std::string atteso4, atteso30; };
    const Caso casi[] = {
        {"expanded", true, "%SystemDrive%\\Q", "C:\\Q", "C:\\Q", "C:"},
        // "C:\Ｑ30" (a fullwidth letter) has no ANSI spelling: the ANSI calls give its best fit.
        {"no_best_fit", false, "C:\\Q30", "C:\\\xEF\xBC\xB1" "30", "C:\\\xEF\xBC\xB1" "30", "C:"},
        {"unknown_variable_stays", true, "%NOPE%\\Q", "%NOPE%\\Q", "%NOPE%\\Q", "%NOPE%"},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        FakePlatform f;
        const std::string exe = c.unicode + "\\quintrel.exe";
        if (c.espandibile) {
            f.registry.set_expand_string(kHkeyLocalMachine, kChiave4, "InstallPath", c.ansi, c.unicode);
            f.registry.set_expand_string(kHkeyLocalMachine, kChiave30, "", c.ansi + "\\quintrel.exe", exe);
        } else {
            f.registry.set_unicode_string(kHkeyLocalMachine, kChiave4, "InstallPath", c.ansi, c.unicode);
            f.registry.set_unicode_string(kHkeyLocalMachine, kChiave30, "", c.ansi + "\\quintrel.exe", exe);
        }
        EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), c.atteso4);
        EXPECT_EQ(PercorsoVersione30(f.registry, f.locale), c.unicode);
        EXPECT_EQ(f.registry.open_handles(), 0u);
    }
}

// A path is full when it is a drive letter, a colon and a separator (either slash), or when it
// starts with two separators and a name. "C:Q30" is relative to a drive, "1:\Q" has no letter, and
// "\\\x" has a third separator where the name belongs.
TEST(Percorsi, AFullPathHasADriveOrIsANetworkPath) {
    struct Caso { const char* cartella; bool assoluto; };
    const Caso casi[] = {
        {"C:\\Q30", true},   {"c:/Q30", true},         {"C:\\", true},           {"\\\\server\\share\\Q", true},
        {"//server/share", true}, {"C:Q30", false},     {"C:", false},            {"\\Q30", false},
        {"Q30", false},        {"%SystemDrive%\\Q30", false}, {"\\\\\\x", false}, {"", false},
        {"1:\\Q", false},
    };
    for (const Caso& c : casi) EXPECT_EQ(PercorsoAssoluto(c.cartella), c.assoluto) << c.cartella;
}

// Nine opens in total: three keys along version 4's chain and six along 3.0's. Each open asks for
// read access in the 32-bit view, so refusing the write rights leaves both lookups working.
TEST(Percorsi, AskForReadAccessInTheThirtyTwoBitViewOnly) {
    FakePlatform f;
    // A user without write rights on HKEY_LOCAL_MACHINE.
    f.registry.refused_access = reg_access::set_value | reg_access::create_sub_key | reg_access::create_link;
    f.registry.set_string(kHkeyLocalMachine, kChiave4, "InstallPath", "C:\\Q4");
    f.registry.set_string(kHkeyLocalMachine, kChiave30, "", "C:\\Q3\\quintrel.exe");
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), "C:\\Q4");
    EXPECT_EQ(PercorsoVersione30(f.registry, f.locale), "C:\\Q3");
    ASSERT_EQ(f.registry.opens.size(), 3u + 6u);
    for (const auto& o : f.registry.opens) EXPECT_EQ(o.access, reg_access::read | reg_access::wow64_32key) << o.path;
}

// Only Software\Quibex exists. Three opens are attempted and the third fails, so the two keys that
// did open are closed.
TEST(Percorsi, AKeyMissingHalfWayClosesWhatWasOpened) {
    FakePlatform f;
    f.registry.add_key(kHkeyLocalMachine, "Software\\Quibex");
    EXPECT_EQ(PercorsoVersione4(f.registry, f.locale), "");
    EXPECT_EQ(f.registry.opens.size(), 3u);
    EXPECT_EQ(f.registry.closes, 2);
    EXPECT_EQ(f.registry.open_handles(), 0u);
}

}  // namespace percorsi_test
}  // namespace aggiorna
