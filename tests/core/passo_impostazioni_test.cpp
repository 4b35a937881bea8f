// The settings step inside the update run: what is created, keyed, read and released, in which
// order, and how its failures meet the run's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "settings/chiave.h"
#include "update/aggiornamento.h"

namespace aggiorna {
namespace passo_impostazioni_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakePlatform;

// The confirmation texts for a version 4 and a version 3.0 installation, compared verbatim with
// the boxes shown.
const std::string kConferma4 = "Prima di continuare accertarsi che Quintrel! Professional 4 non sia in esecuzione.";
const std::string kConferma30 = "Prima di continuare accertarsi che Quintrel! Professional 3.0 non sia in esecuzione.";

// A "Dati.lib" whose general data begin at 32500: blank fields, empty access texts, a file list
// of `file_count` entries and no tips.
std::string DatiLib(std::int16_t file_count) {
    // The same layout as the file in impostazioni_test. Four header bytes and zero fill put the
    // general data at byte 32500 counting from 1.
    std::string s = "\x84\x57\x98\x56";
    s.resize(32499, '\0');
    s.append(19 * 160, ' ');
    // Eleven counted texts of length 0.
    for (int i = 0; i < 11; ++i) s.append(2, '\0');
    // Writes a 16-bit value low byte first; 500, for example, gives F4 01.
    auto int16 = [&](std::int16_t v) { s += static_cast<char>(v & 0xFF); s += static_cast<char>((v >> 8) & 0xFF); };
    int16(file_count);
    // Each entry is a 0, then a counted text of one byte, 'x'.
    for (int i = 0; i < file_count; ++i) { int16(0); int16(1); s += 'x'; }
    // A tip count of 0.
    int16(0);
    return s;
}

// Every test starts with the run's source files in C:\Aggiornamento and a version 4 entry pointing
// at C:\Q4. The settings step therefore reads C:\Q4\Dati.lib.
class SettingsStep : public ::testing::Test {
protected:
    void SetUp() override {
        f.files.put("C:\\Aggiornamento\\Estr.bin", "new");
        f.files.put("C:\\Aggiornamento\\bl.bin", "bl");
        f.registry.set_string(kHkeyLocalMachine, "Software\\Quibex\\Quintrel! 4", "InstallPath", "C:\\Q4");
    }
    // Adds a version 3.0 installation, so the run has a second folder and a second confirmation.
    void Installa30() {
        f.registry.set_string(kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe",
                              "", "C:\\Q3\\quintrel.exe");
    }
    // The fake ends the run by throwing ProcessEnded, so every run is expected to throw it.
    void Esegui() { EXPECT_THROW(EseguiAggiornamento(f.platform), testing::ProcessEnded); }
    std::vector<std::string> Testi() const {
        std::vector<std::string> out;
        for (const auto& b : f.boxes.shown) out.push_back(b.text);
        return out;
    }
    FakePlatform f;
};

// Fixes the order of the settings step: open the file, create both decoding objects, set the key,
// close the file, release both objects, then show the first confirmation. At the end no file
// reader or registry key may still be open.
TEST_F(SettingsStep, RunsInItsFixedOrderBeforeTheConfirmation) {
    f.files.put("C:\\Q4\\Dati.lib", DatiLib(1));
    f.boxes.answers = {box_answer::cancel};
    Esegui();
    // Prefixes such as "create:Cif" match the full event names like "create:Cifratore".
    const auto passi = f.events({"open:", "close:", "create:Cif", "create:Dec", "ImpostaChiave:", "release:Cif",
                                 "release:Dec", "box:"});
    EXPECT_THAT(passi, ElementsAre("open:C:\\Q4\\Dati.lib", "create:Cifratore", "create:Decodificatore",
                                   "ImpostaChiave:" + CostruisciChiave(), "close:C:\\Q4\\Dati.lib",
                                   "release:Cifratore", "release:Decodificatore", "box:" + kConferma4));
    // The file is checked before any decoding object exists; the key comes before any decoding;
    // the preferences are read after the general data and before the file is closed.
    const auto& log = f.log;
    // at gives the index of the first log entry with the prefix, or log.size() when there is none.
    // The ASSERT just below makes sure decoding happened, so the comparisons are not against a
    // missing entry.
    auto at = [&](const std::string& prefix) {
        return std::find_if(log.begin(), log.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }) - log.begin();
    };
    ASSERT_LT(at("Decodifica:"), static_cast<std::ptrdiff_t>(log.size()));
    EXPECT_LT(at("ImpostaChiave:"), at("Decodifica:"));
    // HKEY_CURRENT_USER is first opened only after the general data are decrypted, and before
    // Dati.lib is closed.
    EXPECT_LT(at("Decifra:"), at("reg-open:hkcu"));
    EXPECT_LT(at("reg-open:hkcu"), at("close:C:\\Q4\\Dati.lib"));
    EXPECT_EQ(f.files.open_readers, 0);
    EXPECT_EQ(f.registry.open_handles(), 0u);
}

// A missing, hidden or too-short Dati.lib ends the run with exactly one error box and exit code 4.
// No decoding object is created and nothing is copied, even though a 3.0 installation is present.
TEST_F(SettingsStep, MissingOrInvalidSettingsFileEndsTheRunBeforeAnyConfirmation) {
    struct Caso { const char* nome; std::function<void(FakePlatform&)> prepara; std::string testo; };
    const Caso casi[] = {
        {"missing", [](FakePlatform&) {}, "File delle impostazioni mancante. Impossibile continuare."},
        {"hidden", [](FakePlatform& g) { g.files.put("C:\\Q4\\Dati.lib", DatiLib(1), file_attribute::hidden); },
         "File delle impostazioni mancante. Impossibile continuare."},
        {"invalid", [](FakePlatform& g) { g.files.put("C:\\Q4\\Dati.lib", "\x84\x57\x98"); },
         "Il file delle impostazioni non è valido. Impossibile continuare"},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        // Each case builds its own platform with both installations, so the fixture's f is not
        // used.
        FakePlatform g;
        g.files.put("C:\\Aggiornamento\\Estr.bin", "new");
        g.files.put("C:\\Aggiornamento\\bl.bin", "bl");
        g.registry.set_string(kHkeyLocalMachine, "Software\\Quibex\\Quintrel! 4", "InstallPath", "C:\\Q4");
        g.registry.set_string(kHkeyLocalMachine,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe", "",
                              "C:\\Q3\\quintrel.exe");
        c.prepara(g);
        // Two answers are queued, but only one box may be shown.
        g.boxes.answers = {box_answer::ok, box_answer::ok};
        EXPECT_THROW(EseguiAggiornamento(g.platform), testing::ProcessEnded);
        ASSERT_EQ(g.boxes.shown.size(), 1u);
        EXPECT_EQ(g.boxes.shown[0].text, c.testo);
        EXPECT_EQ(g.boxes.shown[0].caption, "Quintrel! Professional");
        EXPECT_EQ(g.boxes.shown[0].style, box_style::error);
        EXPECT_THAT(g.events({"create:Cif", "create:Dec", "copy:"}), IsEmpty());
        EXPECT_EQ(g.process.exit_code, 4);
    }
}

// A failed read of the general data is swallowed. The preferences are still read, both objects are
// released, the file is closed, and the confirmation follows.
TEST_F(SettingsStep, AnUnreadableFileIsIgnoredAndEverythingStillFollows) {
    f.files.put("C:\\Q4\\Dati.lib", DatiLib(0));  // a file list of 0 entries fails the read (9)
    f.boxes.answers = {box_answer::cancel};
    Esegui();
    EXPECT_THAT(f.events({"reg-open:hkcu\\software"}), ::testing::Not(IsEmpty()));
    EXPECT_THAT(f.events({"release:Cif", "release:Dec", "box:"}),
                ElementsAre("release:Cifratore", "release:Decodificatore", "box:" + kConferma4));
    EXPECT_EQ(f.files.open_readers, 0);
}

// When neither decoding component is installed, no key is set and nothing is decoded. The
// preferences are still read and the run still reaches its confirmation.
TEST_F(SettingsStep, MissingDecodingObjectsAreSkippedWithoutStoppingTheRun) {
    f.files.put("C:\\Q4\\Dati.lib", DatiLib(1));
    f.components.not_installed = {"Cifratore", "Decodificatore"};
    f.boxes.answers = {box_answer::cancel};
    Esegui();
    EXPECT_THAT(f.events({"ImpostaChiave:", "Decodifica:", "Decifra:"}), IsEmpty());
    EXPECT_THAT(f.events({"reg-open:hkcu\\software"}), ::testing::Not(IsEmpty()));
    EXPECT_THAT(Testi(), ElementsAre(kConferma4));
    EXPECT_EQ(f.files.open_readers, 0);
}

// An open failing with path_file_access is taken as the host holding the file. The run shows the
// in-use message instead of any confirmation, even with 3.0 installed, and creates no decoding
// object.
TEST_F(SettingsStep, SettingsFileHeldByTheHostIsTheInUseMessage) {
    f.files.put("C:\\Q4\\Dati.lib", DatiLib(1));
    f.files.open_failures["c:\\q4\\dati.lib"] = code::path_file_access;
    Installa30();
    Esegui();
    EXPECT_THAT(Testi(), ElementsAre("Non è stato possibile effettuare l'aggiornamento perchè Quintrel! Professional è in esecuzione."));
    EXPECT_THAT(f.events({"create:Cif"}), IsEmpty());
}

// Failure codes from ImpostaChiave and Decodifica stay inside the step. Both confirmations still
// appear, and the file is closed.
TEST_F(SettingsStep, OtherFailuresInsideTheStepAreIgnored) {
    f.files.put("C:\\Q4\\Dati.lib", DatiLib(1));
    f.components.call_failures["ImpostaChiave"] = 5;
    f.components.call_failures["Decodifica"] = -2147467259;  // a failure status of the component
    Installa30();
    // One cancel for each of the two confirmations.
    f.boxes.answers = {box_answer::cancel, box_answer::cancel};
    Esegui();
    EXPECT_THAT(Testi(), ElementsAre(kConferma4, kConferma30));
    EXPECT_EQ(f.files.open_readers, 0);
}

TEST_F(SettingsStep, DoesNotRunWithoutVersion4) {
    FakePlatform g;
    g.files.put("C:\\Aggiornamento\\Estr.bin", "new");
    g.registry.set_string(kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe",
                          "", "C:\\Q3\\quintrel.exe");
    EXPECT_THROW(EseguiAggiornamento(g.platform), testing::ProcessEnded);
    // "box:Prima" matches a box whose text starts with "Prima di continuare".
    EXPECT_THAT(g.events({"box:Prima"}), ::testing::SizeIs(1));
    EXPECT_THAT(g.events({"attributes:C:\\Q", "open:", "create:Cif", "create:Dec", "reg-open:hkcu"}), IsEmpty());
}

}  // namespace passo_impostazioni_test
}  // namespace aggiorna
