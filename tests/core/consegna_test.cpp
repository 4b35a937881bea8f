// The delivered files checked before anything is asked: missing, empty or not a file, or not what
// the delivery's sums say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "update/aggiornamento.h"
#include "update/consegna.h"

namespace aggiorna {
namespace consegna_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeFiles;
using testing::FakePlatform;

const std::string kConferma30 = "Prima di continuare accertarsi che Quintrel! Professional 3.0 non sia in esecuzione.";
// Builds the damaged-delivery error text: the given heading, then the folder C:\Download after a
// lone CR, then an empty line and the advice to download the file again. Every line break in it is
// a CR alone.
std::string Danneggiati(const std::string& testa) {
    return testa + "\rC:\\Download\r\rScaricare nuovamente il file ZIP, fare clic con il pulsante destro del mouse sul "
                   "file scaricato, scegliere \"Estrai tutto\" e avviare il programma di aggiornamento dalla cartella "
                   "appena estratta.";
}
// One text for each single damaged file, and a third, with plural wording, for when both are
// damaged. The parameterised cases compare the shown boxes against these exactly.
const std::string kEstrDanneggiato =
    Danneggiati("Il file Estr.bin è vuoto o danneggiato. Si trova nella cartella del programma di aggiornamento:");
const std::string kBlDanneggiato =
    Danneggiati("Il file bl.bin è vuoto o danneggiato. Si trova nella cartella del programma di aggiornamento:");
const std::string kEntrambiDanneggiati =
    Danneggiati("I file Estr.bin e bl.bin sono vuoti o danneggiati. Si trovano nella cartella del programma di "
                "aggiornamento:");

// One line of a sums file: the sum the fake gives for this content, the separator, the name and a
// newline. The default two spaces give the text form; " *" gives the binary form.
std::string Riga(const std::string& contenuto, const std::string& nome, const char* separatore = "  ") {
    return FakeFiles::FakeSha(contenuto) + separatore + nome + "\n";
}

// One delivery to check. The defaults are the good contents, so each case only spells out what it
// changes.
struct Caso {
    const char* nome;
    std::string estr = "new archive";    // the delivered Estr.bin; "<pipe>" a pipe, "<none>" missing
    std::string bl = "new bl";
    // nullopt writes no SHA256SUMS at all. An empty string still writes one, and the empty_sums
    // case shows that this confirms neither file.
    std::optional<std::string> somme;    // SHA256SUMS beside them
    std::vector<std::string> testi;      // empty: the confirmations follow
    // Expected exit code. In these cases 0 is a whole delivery answered with Cancel, 3 is a
    // damaged file and 2 is a missing one.
    int esito = 0;
};

// Makes gtest print only the case name in failure messages and test names.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class Delivery : public ::testing::TestWithParam<Caso> {};

// Both versions installed, so that both files are needed; the first answer is Cancel.
TEST_P(Delivery, IsCheckedBeforeAnythingIsAsked) {
    const Caso& c = GetParam();
    FakePlatform f;
    f.files.exe_folder = "C:\\Download";
    for (const auto& [nome, contenuto] : {std::pair{"Estr.bin", c.estr}, std::pair{"bl.bin", c.bl}}) {
        const std::string percorso = std::string("C:\\Download\\") + nome;
        if (contenuto == "<none>") continue;
        f.files.put(percorso, contenuto == "<pipe>" ? "" : contenuto);
        // The fake's sets and maps are keyed by lower-cased paths here and throughout these tests.
        if (contenuto == "<pipe>") f.files.special.insert(testing::lower(percorso));
    }
    if (c.somme) f.files.put("C:\\Download\\SHA256SUMS", *c.somme);
    // Version 4 is found through this registry value plus a Dati.lib in its folder. Version 3.0 is
    // found through the App Paths default value that follows, with its old archive in C:\Q3.
    f.registry.set_string(kHkeyLocalMachine, "Software\\Quibex\\Quintrel! 4", "InstallPath", "C:\\Q4");
    f.files.put("C:\\Q4\\Dati.lib", "\x84\x57\x98\x56");
    f.registry.set_string(kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe", "",
                          "C:\\Q3\\quintrel.exe");
    f.files.put("C:\\Q3\\Estr.bin", "old archive 3");
    // No answers are queued for the boxes, and the run always ends through ProcessEnded rather
    // than returning.
    EXPECT_THROW(EseguiAggiornamento(f.platform), testing::ProcessEnded);

    std::vector<std::string> testi;
    for (const auto& b : f.boxes.shown) testi.push_back(b.text);
    // An empty expectation means the delivery passed, so the first box must be the version 4
    // confirmation. Otherwise the error boxes must be all that was shown, and no copy, open of
    // C:\Q4 or creation may have happened.
    if (c.testi.empty()) {
        ASSERT_FALSE(testi.empty());
        EXPECT_EQ(testi[0], "Prima di continuare accertarsi che Quintrel! Professional 4 non sia in esecuzione.");
    } else {
        EXPECT_EQ(testi, c.testi);
        EXPECT_EQ(f.boxes.shown[0].style, box_style::error);
        EXPECT_THAT(f.events({"copy:", "open:C:\\Q4", "create:Cif"}), IsEmpty());
    }
    EXPECT_EQ(f.process.exit_code, c.esito);
    // In every case, passing or not, version 3.0's archive is left as it was.
    EXPECT_EQ(*f.files.get("C:\\Q3\\Estr.bin"), "old archive 3");
}

// Correct sums for both default contents. The sums cases below reuse them, either cut or padded.
const std::string kSommeGiuste = Riga("new archive", "Estr.bin") + Riga("new bl", "bl.bin");

// With a sums file, a file that has no matching line is damaged. Names match in any case, with or
// without the "*" marker. A BOM, CRLF, lone-CR endings and the tag form are all read. A NUL, a
// UTF-16 start or more than 64 KiB rejects the whole file, so both files count as damaged. Exactly
// 65536 bytes (kSommeGiuste padded with newlines up to 64 * 1024) still passes, while adding 65536
// newlines on top does not.
INSTANTIATE_TEST_SUITE_P(
    Casi, Delivery,
    ::testing::Values(
        Caso{"whole", "new archive", "new bl", std::nullopt, {}, 0},
        Caso{"empty_archive", "", "new bl", std::nullopt, {kEstrDanneggiato}, 3},
        Caso{"pipe_in_place_of_bl", "new archive", "<pipe>", std::nullopt, {kBlDanneggiato}, 3},
        Caso{"both_empty", "", "", std::nullopt, {kEntrambiDanneggiati}, 3},
        // A missing file is named first, with its own message.
        Caso{"missing_before_empty", "<none>", "", std::nullopt,
             {"Il file Estr.bin non si trova nella cartella del programma di aggiornamento:\rC:\\Download\r\rFare clic "
              "con il pulsante destro del mouse sul file ZIP scaricato, scegliere \"Estrai tutto\" e avviare il "
              "programma di aggiornamento dalla cartella estratta."},
             2},
        Caso{"sums_match", "new archive", "new bl", kSommeGiuste, {}, 0},
        Caso{"sums_in_binary_mode_any_case", "new archive", "new bl",
             Riga("new archive", "estr.bin", " *") + Riga("new bl", "BL.BIN"), {}, 0},
        Caso{"archive_cut_short", "new arch", "new bl", kSommeGiuste, {kEstrDanneggiato}, 3},
        Caso{"bl_damaged", "new archive", "new bX", kSommeGiuste, {kBlDanneggiato}, 3},
        // Sums that are there but say nothing of a file leave it unconfirmed: damaged.
        Caso{"no_line_for_bl", "new archive", "anything", Riga("new archive", "Estr.bin"), {kBlDanneggiato}, 3},
        Caso{"sums_of_other_files", "new archive", "new bl", Riga("x", "AggiornaArchivio.exe") + "garbage line\n",
             {kEntrambiDanneggiati}, 3},
        Caso{"empty_sums", "new archive", "new bl", "", {kEntrambiDanneggiati}, 3},
        Caso{"sums_with_a_nul", "new archive", "new bl", kSommeGiuste + std::string(1, '\0'), {kEntrambiDanneggiati}, 3},
        Caso{"sums_in_utf16", "new archive", "new bl", "\xFF\xFE" + kSommeGiuste, {kEntrambiDanneggiati}, 3},
        Caso{"sums_too_large", "new archive", "new bl", kSommeGiuste + std::string(64 * 1024, '\n'),
             {kEntrambiDanneggiati}, 3},
        Caso{"sums_of_64_kib", "new archive", "new bl",
             kSommeGiuste + std::string(64 * 1024 - kSommeGiuste.size(), '\n'), {}, 0},
        Caso{"sums_with_bom_and_crlf", "new archive", "new bl",
             "\xEF\xBB\xBF" + FakeFiles::FakeSha("new archive") + "  Estr.bin\r\n" + FakeFiles::FakeSha("new bl") +
                 " *bl.bin\r\n",
             {}, 0},
        Caso{"sums_in_tag_form_cr_only", "new archive", "new bl",
             "SHA256 (Estr.bin) = " + FakeFiles::FakeSha("new archive") + "\rSHA256 (bl.bin) = " +
                 FakeFiles::FakeSha("new bl") + "\r",
             {}, 0}),
    [](const auto& info) { return std::string(info.param.nome); });

// A delivered file that cannot be read while its sum is taken is no delivery either.
TEST(DeliverySums, AnUnreadableFileIsDamaged) {
    FakePlatform f;
    f.files.put("C:\\D\\Estr.bin", "new archive");
    f.files.put("C:\\D\\SHA256SUMS", Riga("new archive", "Estr.bin"));
    // The file exists with the right content, but opening it fails. The check must call it
    // damaged, not missing.
    f.files.open_failures[testing::lower("C:\\D\\Estr.bin")] = code::permission_denied;
    Diario diario(f.run_log);
    // ControllaConsegna is called directly with the folder and the names to check. Its result
    // separates missing files, damaged files and the accepted sums.
    const Consegna consegna = ControllaConsegna(f.files, diario, "C:\\D", {"Estr.bin"});
    EXPECT_THAT(consegna.mancanti, IsEmpty());
    EXPECT_THAT(consegna.danneggiati, ElementsAre("Estr.bin"));
}

// A sums file that is there but is no plain file, or cannot be read, confirms nothing.
TEST(DeliverySums, ASumsFileThatCannotBeReadConfirmsNothing) {
    // Each state names a way the sums path can be unusable, together with the setup that makes it
    // so.
    struct Stato { const char* nome; std::function<void(testing::FakeFiles&)> prepara; };
    const std::string percorso = "C:\\D\\SHA256SUMS";
    const Stato stati[] = {
        {"a folder", [&](testing::FakeFiles& files) { files.folders.insert(testing::lower(percorso)); }},
        {"a pipe or a device",
         [&](testing::FakeFiles& files) {
             files.put(percorso, "");
             files.special.insert(testing::lower(percorso));
         }},
        {"held by another program",
         [&](testing::FakeFiles& files) {
             // The content is correct, so only the failed open can explain the rejection.
             files.put(percorso, Riga("new archive", "Estr.bin"));
             files.open_failures[testing::lower(percorso)] = code::path_file_access;
         }},
    };
    // Each state gets a fresh platform, so no setup carries over into the next.
    for (const Stato& stato : stati) {
        FakePlatform f;
        f.files.put("C:\\D\\Estr.bin", "new archive");
        stato.prepara(f.files);
        Diario diario(f.run_log);
        const Consegna consegna = ControllaConsegna(f.files, diario, "C:\\D", {"Estr.bin"});
        EXPECT_THAT(consegna.danneggiati, ElementsAre("Estr.bin")) << stato.nome;
        // Beyond the file being damaged, no sum at all is accepted from an unusable sums file.
        EXPECT_THAT(consegna.somme, IsEmpty()) << stato.nome;
    }
}

// What the check accepts is what the copy must install: the line's sum, else the file's own.
TEST(DeliverySums, TheAcceptedSumsAreKeptForTheCopy) {
    FakePlatform f;
    f.files.put("C:\\D\\Estr.bin", "new archive");
    f.files.put("C:\\D\\bl.bin", "new bl");
    Diario diario(f.run_log);
    // With no SHA256SUMS, each file's own sum is kept, keyed by its name.
    EXPECT_THAT(ControllaConsegna(f.files, diario, "C:\\D", {"Estr.bin", "bl.bin"}).somme,
                ElementsAre(std::pair<const std::string, std::string>("Estr.bin", FakeFiles::FakeSha("new archive")),
                            std::pair<const std::string, std::string>("bl.bin", FakeFiles::FakeSha("new bl"))));
    // Read before anything is asked, even without sums: an unreadable file is damaged.
    f.files.open_failures[testing::lower("C:\\D\\bl.bin")] = code::permission_denied;
    // The same diario is used again. Only bl.bin's open now fails, so only it is listed.
    const Consegna consegna = ControllaConsegna(f.files, diario, "C:\\D", {"Estr.bin", "bl.bin"});
    EXPECT_THAT(consegna.danneggiati, ElementsAre("bl.bin"));
}

// A delivered file emptied or changed while the confirmation is shown: the host's archive stays,
// and the user is told the delivery is damaged.
TEST(DeliverySums, AFileChangedAfterTheCheckIsNotInstalled) {
    // versione4 picks which host is installed. dopo is the content Estr.bin holds when the copy
    // reads it, after the check has passed.
    struct Cambio { const char* nome; bool versione4; std::string dopo; };
    const Cambio cambi[] = {
        {"3.0, emptied", false, ""},
        {"3.0, changed", false, "new archivX"},
        {"4, emptied", true, ""},
        {"4, changed", true, "new archivX"},
    };
    for (const Cambio& c : cambi) {
        FakePlatform f;
        f.files.exe_folder = "C:\\Download";
        f.files.put("C:\\Download\\Estr.bin", "new archive");
        f.files.put("C:\\Download\\bl.bin", "new bl");
        // The check sees "new archive". Only the copy sees the emptied or altered content.
        f.files.changed_at_copy[testing::lower("C:\\Download\\Estr.bin")] = c.dopo;
        if (c.versione4) {
            f.registry.set_string(kHkeyLocalMachine, "Software\\Quibex\\Quintrel! 4", "InstallPath", "C:\\Q4");
            f.files.put("C:\\Q4\\Dati.lib", "\x84\x57\x98\x56");
            f.files.put("C:\\Q4\\Estr.bin", "old archive 4");
        } else {
            f.registry.set_string(kHkeyLocalMachine,
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe", "",
                                  "C:\\Q3\\quintrel.exe");
            f.files.put("C:\\Q3\\Estr.bin", "old archive 3");
        }
        // Only the confirmation gets an answer. The second box is the error, which needs none to
        // end the run.
        f.boxes.answers = {box_answer::ok};
        EXPECT_THROW(EseguiAggiornamento(f.platform), testing::ProcessEnded);
        // Exactly two boxes: the confirmation, then the damaged-delivery error, with the same exit
        // code 3 as a delivery rejected before asking.
        ASSERT_EQ(f.boxes.shown.size(), 2u) << c.nome;
        EXPECT_EQ(f.boxes.shown[1].text, kEstrDanneggiato) << c.nome;
        EXPECT_EQ(f.boxes.shown[1].style, box_style::error) << c.nome;
        EXPECT_EQ(f.process.exit_code, 3) << c.nome;
        if (c.versione4) {
            // For version 4, neither the staged Estr.bi_ nor a call to CompletaAggiornamento may
            // be left behind, and the old archive stays.
            EXPECT_EQ(f.files.get("C:\\Q4\\Estr.bi_"), nullptr) << c.nome;
            EXPECT_EQ(*f.files.get("C:\\Q4\\Estr.bin"), "old archive 4") << c.nome;
            EXPECT_THAT(f.events({"CompletaAggiornamento:"}), IsEmpty()) << c.nome;
        } else {
            EXPECT_EQ(*f.files.get("C:\\Q3\\Estr.bin"), "old archive 3") << c.nome;
        }
    }
}

// SommaDi returns the lower-case 64-digit sum that the text gives for the name, or an empty string
// when none is accepted.
TEST(DeliverySums, LinesAreReadAsSha256sumWritesThem) {
    // Every accepted line below yields this same lower-case sum, even when the line writes it in
    // upper case.
    const std::string somma(64, 'a');
    struct Riga { const char* testo; const char* nome; std::string attesa; };
    // Accepted: two spaces, " *", one space or a tab before the name; trailing blanks; a leading
    // "./" or ".\". Rejected: a subfolder, 63 digits, a non-hex digit, no separator, and MD5 tags.
    // A leading backslash escapes the name, so "Estr\\bin" names Estr\bin. Two lines for one name
    // that disagree give no sum. Lines that agree, whatever their case, still give the sum.
    const Riga casi[] = {
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA  Estr.bin", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa *Estr.bin\r", "estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin.old", "Estr.bin", ""},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin", "Estr.bin", ""},  // 63 digits
        {"gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin", "Estr.bin", ""},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa Estr.bin", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\tEstr.bin", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin  \t", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  ./Estr.bin", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa *.\\Estr.bin", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  sub/Estr.bin", "Estr.bin", ""},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaEstr.bin", "Estr.bin", ""},
        {"\xEF\xBB\xBF" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin", "Estr.bin", somma},
        {"\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr\\\\bin", "Estr\\bin", somma},
        // The tag form, as BSD's sha256 and GNU's --tag write it.
        {"SHA256 (Estr.bin) = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Estr.bin", somma},
        {"SHA256 (./Estr.bin) = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", "estr.bin", somma},
        {"SHA256 (Estr (1).bin) = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Estr (1).bin", somma},
        {"MD5 (Estr.bin) = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Estr.bin", ""},
        {"SHA256 (Estr.bin) = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Estr.bin", ""},
        // Lines ended by CR alone, and two lines that disagree.
        {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb  bl.bin\r"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin\r", "Estr.bin", somma},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin\n"
         "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb  Estr.bin\n", "Estr.bin", ""},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  Estr.bin\n"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa *ESTR.BIN\n", "Estr.bin", somma},
    };
    for (const Riga& r : casi) EXPECT_EQ(SommaDi(r.testo, r.nome), r.attesa) << r.testo;
    // A NUL or UTF-16 is no sums text, whatever else it holds.
    EXPECT_EQ(SommaDi(std::string("\xFF\xFE") + std::string(64, 'a') + "  Estr.bin", "Estr.bin"), "");
    EXPECT_EQ(SommaDi(std::string(64, 'a') + "  Estr.bin\n" + std::string(1, '\0'), "Estr.bin"), "");
}

}  // namespace consegna_test
}  // namespace aggiorna
