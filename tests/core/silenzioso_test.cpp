// Unattended runs: the command line's switches, a quiet run's endings with no box, the check that
// the host is not running before each version is written, and the refused argument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_platform.h"
#include "update/aggiornamento.h"
#include "update/opzioni.h"

namespace aggiorna {
namespace silenzioso_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::FakePlatform;
using testing::lower;

// Compared as a substring of the quiet run's log, so its wording, accents and punctuation must
// match the core's text byte for byte.
const std::string kInUso = "Non è stato possibile effettuare l'aggiornamento perchè Quintrel! Professional è in esecuzione.";
// The whole usage box for the Windows convention, compared with EXPECT_EQ, so every character
// counts: lines end with a single carriage return, paragraphs with two, and there are no line
// feeds.
const std::string kUsoWindows =
    "Uso: AggiornaArchivio.exe [/quiet] [/log=<file>]\r\r"
    "/quiet: aggiorna senza mostrare alcun messaggio. Ogni versione di Quintrel! Professional viene aggiornata solo se "
    "non è in esecuzione; l'esito è nel codice di uscita e nel log.\r"
    "/log=<file>: scrive il log dell'aggiornamento anche nel file indicato (se esiste, in coda).\r"
    "/?: mostra questo messaggio.\r\r"
    "Senza argomenti, il programma chiede conferma prima di aggiornare ogni versione.";

// Windows takes a switch with a slash or a dash in any case, while posix takes only a lowercase
// double dash. A switch given twice is kept only for the quiet switch; a second log switch is
// refused and the first value stays, so {"/log=a", "/log=b"} gives log "a" and rifiutato "/log=b".
// An empty argument is reported as two quote marks so the refusal never names an empty text.
TEST(Opzioni, SwitchesAsEachSystemWritesThem) {
    // An empty rifiutato means no argument was refused; log holds the file named by the log
    // switch, without the switch.
    struct Caso {
        Convenzione convenzione;
        std::vector<std::string> argomenti;
        bool silenzioso, aiuto;
        std::string log, rifiutato;
    };
    const auto W = Convenzione::windows;
    const auto P = Convenzione::posix;
    const Caso casi[] = {
        {W, {}, false, false, "", ""},
        {W, {"/quiet"}, true, false, "", ""},
        {W, {"-QUIET"}, true, false, "", ""},
        {W, {"/Quiet", "/LOG=C:\\Log Dir\\Run.log"}, true, false, "C:\\Log Dir\\Run.log", ""},
        {W, {"/?"}, false, true, "", ""},
        {W, {"-?"}, false, true, "", ""},
        {W, {"/quiet", "/quiet"}, true, false, "", ""},
        {W, {"--quiet"}, false, false, "", "--quiet"},
        {W, {"/quiet", "/s"}, true, false, "", "/s"},
        {W, {"/log="}, false, false, "", "/log="},
        {W, {"/log"}, false, false, "", "/log"},
        {W, {"/log=a", "/log=b"}, false, false, "a", "/log=b"},
        {W, {"quiet"}, false, false, "", "quiet"},
        {W, {""}, false, false, "", "\"\""},
        {W, {"/help"}, false, false, "", "/help"},
        {P, {"--quiet", "--log=/tmp/x.log"}, true, false, "/tmp/x.log", ""},
        {P, {"--help"}, false, true, "", ""},
        {P, {"/quiet"}, false, false, "", "/quiet"},
        {P, {"--QUIET"}, false, false, "", "--QUIET"},
        {P, {"-q"}, false, false, "", "-q"},
        {P, {"--log="}, false, false, "", "--log="},
    };
    // Every row is checked on all five outcomes, so a new Opzioni field needs a column here too.
    for (const Caso& c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.argomenti));
        const Opzioni o = LeggiOpzioni(c.argomenti, c.convenzione);
        EXPECT_EQ(o.silenzioso, c.silenzioso);
        EXPECT_EQ(o.aiuto, c.aiuto);
        EXPECT_EQ(o.log, c.log);
        EXPECT_EQ(o.rifiutato, c.rifiutato);
        // The reason text is filled exactly when an argument is refused, so the two emptinesses
        // must agree both ways.
        EXPECT_EQ(o.perche.empty(), c.rifiutato.empty());
    }
}

// Both hosts installed, the delivery complete, every confirmation answered OK by the person.
struct Ambiente {
    // Owns every fake and their shared event log; each test builds a fresh one, so no state
    // crosses rows.
    FakePlatform f;
    // Two hosts are set up. One is found through an InstallPath registry value and has a settings
    // file and an archive in C:\Q4. The other is found through the App Paths entry, whose
    // executable path gives the folder C:\Q3. The delivery sits in the executable's own folder.
    Ambiente() {
        f.files.exe_folder = "C:\\Download";
        f.files.put("C:\\Download\\Estr.bin", "new archive");
        f.files.put("C:\\Download\\bl.bin", "new bl");
        f.registry.set_string(kHkeyLocalMachine, "Software\\Quibex\\Quintrel! 4", "InstallPath", "C:\\Q4");
        f.files.put("C:\\Q4\\Dati.lib", "\x84\x57\x98\x56");
        f.files.put("C:\\Q4\\Estr.bin", "old archive 4");
        f.registry.set_string(kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe",
                              "", "C:\\Q3\\quintrel.exe");
        f.files.put("C:\\Q3\\Estr.bin", "old archive 3");
        // One OK per version's confirmation; once the deque is empty FakeBoxes answers Cancel, so
        // a third confirmation would be refused.
        f.boxes.answers = {box_answer::ok, box_answer::ok};
    }
    // The core must end through end_process, which FakeProcess turns into a ProcessEnded throw; a
    // plain return fails the expectation. With the default arguments this is the interactive run.
    void Esegui(std::vector<std::string> argomenti = {}, Convenzione convenzione = Convenzione::windows) {
        EXPECT_THROW(EseguiAggiornamento(f.platform, argomenti, convenzione), testing::ProcessEnded);
    }
    // The run log's lines joined with newlines, empty when the fake log is broken.
    std::string Log() const { return f.run_log.text(); }
};

TEST(QuietRun, EndsAsTheInteractiveRunWithNoBox) {
    struct Caso { const char* nome; std::function<void(FakePlatform&)> prepara; int esito; };
    // Each row makes one ending happen: ~0u sets every access bit so every registry open fails and
    // no host is found (1); an emptied archive is damaged (3); a copy of C:\Q3\Estr.bin refused
    // with path_file_access is a host holding its file (5); other holders named by held_by make 6;
    // disk_full makes 7.
    const Caso casi[] = {
        {"updated", [](FakePlatform&) {}, 0},
        {"no_host", [](FakePlatform& f) { f.registry.refused_access = ~0u; }, 1},
        {"delivery_missing", [](FakePlatform& f) { f.files.files.erase(lower("C:\\Download\\bl.bin")); }, 2},
        {"delivery_damaged", [](FakePlatform& f) { f.files.put("C:\\Download\\Estr.bin", ""); }, 3},
        {"settings_file_missing", [](FakePlatform& f) { f.files.files.erase(lower("C:\\Q4\\Dati.lib")); }, 4},
        {"host_holds_a_file",
         [](FakePlatform& f) { f.files.copy_failures[lower("C:\\Q3\\Estr.bin")] = code::path_file_access; }, 5},
        {"another_program_holds_a_file", [](FakePlatform& f) { f.files.held_by[lower("C:\\Q4\\bl.bin")] = {"OneDrive"}; },
         6},
        {"copy_failed", [](FakePlatform& f) { f.files.copy_failures[lower("C:\\Q3\\Estr.bin")] = code::disk_full; }, 7},
        {"component_missing", [](FakePlatform& f) { f.components.not_installed.insert("ComponenteAggiornamento"); }, 8},
        {"host_as_administrator", [](FakePlatform& f) { f.files.elevated_hosts.insert(lower("C:\\Q3")); }, 9},
        {"another_run", [](FakePlatform& f) { f.process.another_run = true; }, 10},
        {"user_copy", [](FakePlatform& f) { f.files.user_copy_unknown.insert(lower("C:\\Q3\\Estr.bin")); }, 11},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        Ambiente persona;
        c.prepara(persona.f);
        persona.Esegui();
        // ASSERT inside the loop ends the whole test, not just this row: a wrong interactive
        // baseline would make every quiet comparison below meaningless.
        ASSERT_EQ(persona.f.process.exit_code, c.esito);
        // Each ending shows the person at least one box, which the quiet run must turn into log
        // lines instead.
        ASSERT_THAT(persona.f.boxes.shown, Not(IsEmpty()));

        Ambiente silenzioso;
        c.prepara(silenzioso.f);
        silenzioso.f.boxes.answers.clear();  // nobody there: a box shown would be Cancel
        silenzioso.Esegui({"/quiet"});
        EXPECT_EQ(silenzioso.f.process.exit_code, c.esito);
        EXPECT_THAT(silenzioso.f.boxes.shown, IsEmpty());
        // Every box the person saw is in the quiet run's log, with the same copies made.
        for (const auto& box : persona.f.boxes.shown) EXPECT_THAT(silenzioso.Log(), HasSubstr(box.text.substr(0, 40)));
        // Filtered to copies and completion calls and compared whole, so the quiet run writes the
        // same files in the same order as the person's.
        EXPECT_EQ(silenzioso.f.events({"copy:", "CompletaAggiornamento:"}), persona.f.events({"copy:", "CompletaAggiornamento:"}));
        // The log ends with the exit code followed by its reason in parentheses.
        EXPECT_THAT(silenzioso.Log(), HasSubstr("end: exit code " + std::to_string(c.esito) + " ("));
    }
}

// Each version is looked at for a running host after its other checks and before anything of it
// is written; a person's run asks instead, as it always did.
TEST(QuietRun, ChecksTheHostIsNotRunningBeforeEachVersionsFirstWrite) {
    // Q4 is handled before Q3. Q4 is checked for running programs, then its archive is checked as
    // replaceable, then the new archive is staged as Estr.bi_ beside bl.bin and completed by the
    // component. Q3's archive is copied straight over, with no completion call.
    Ambiente a;
    a.Esegui({"/quiet"});
    EXPECT_EQ(a.f.process.exit_code, 0);
    EXPECT_THAT(a.f.events({"running?:", "check:C:\\Q4\\Estr.bin", "copy:", "CompletaAggiornamento:"}),
                ElementsAre("running?:C:\\Q4", "check:C:\\Q4\\Estr.bin", "copy:C:\\Download\\Estr.bin->C:\\Q4\\Estr.bi_",
                            "copy:C:\\Download\\bl.bin->C:\\Q4\\bl.bin", "CompletaAggiornamento:C:\\Q4",
                            "running?:C:\\Q3", "copy:C:\\Download\\Estr.bin->C:\\Q3\\Estr.bin"));
    // The quiet run's confirmation is answered in the log, not in a box.
    EXPECT_THAT(a.Log(), HasSubstr("not shown: quiet run, taken as OK after its check"));

    Ambiente persona;
    persona.Esegui();
    // The person's run never calls programs_running_from; the confirmation box is its check.
    EXPECT_THAT(persona.f.events({"running?:"}), IsEmpty());
}

// A host running from its folder is that version's in-use ending: nothing of it is written, and
// the other version is still updated.
TEST(QuietRun, ARunningHostKeepsItsArchiveAndTheOtherVersionIsUpdated) {
    // FakeProcess looks folders up lowercased, hence the lowercase keys. scritto4 says Q4's staged
    // archive exists and its completion ran; scritto30 says Q3's archive holds the new contents.
    struct Caso { const char* cartella; bool scritto4, scritto30; };
    for (const Caso& c : {Caso{"c:\\q4", false, true}, Caso{"c:\\q3", true, false}}) {
        SCOPED_TRACE(c.cartella);
        Ambiente a;
        a.f.process.running[c.cartella] = {"quintrel.exe (process 42)"};
        a.Esegui({"/quiet"});
        // A running host in either folder gives 5, the same code as a host holding a file.
        EXPECT_EQ(a.f.process.exit_code, 5);
        EXPECT_THAT(a.f.boxes.shown, IsEmpty());
        EXPECT_EQ(a.f.files.get("C:\\Q4\\Estr.bi_") != nullptr, c.scritto4);
        EXPECT_EQ(a.f.events({"CompletaAggiornamento:"}).size(), c.scritto4 ? 1u : 0u);
        EXPECT_EQ(*a.f.files.get("C:\\Q3\\Estr.bin"), c.scritto30 ? "new archive" : "old archive 3");
        // The log spells the folder as the core found it, in upper case, not as the lowercased
        // key.
        EXPECT_THAT(a.Log(), HasSubstr("is running from \"" + std::string(c.cartella == std::string("c:\\q4") ? "C:\\Q4" : "C:\\Q3") +
                                       "\": quintrel.exe (process 42)"));
        EXPECT_THAT(a.Log(), HasSubstr(kInUso));
    }
}

// A confirmation that nothing was checked for is never taken as OK.
TEST(QuietRun, AConfirmationIsOkOnlyRightAfterItsCheck) {
    // A quiet box answerer on its own: Consenti grants one confirmation, which the next
    // confirmation box uses up.
    testing::FakeRunLog log;
    Diario diario(log);
    ScatoleSilenziose scatole(diario);
    // No check came first, so the confirmation is refused.
    EXPECT_EQ(scatole.message_box("?", box_style::confirmation, "c"), box_answer::cancel);
    scatole.Consenti();
    EXPECT_EQ(scatole.message_box("?", box_style::confirmation, "c"), box_answer::ok);
    // The grant was spent by the previous box, so this one is refused again.
    EXPECT_EQ(scatole.message_box("?", box_style::confirmation, "c"), box_answer::cancel);
    // Non-confirmation styles answer OK with no grant needed.
    EXPECT_EQ(scatole.message_box("!", box_style::error, "c"), box_answer::ok);
}

// A refused command line ends the run before anything of the machine is read or written, with
// the usage shown to a person, and only logged where the quiet switch was given.
TEST(CommandLine, ARefusedArgumentEndsTheRunBeforeAnythingIsReadOrWritten) {
    // scatola is whether the usage box is expected: only in a run where the quiet switch was given
    // before or beside the refused argument is it left out.
    struct Caso { std::vector<std::string> argomenti; Convenzione convenzione; bool scatola; };
    const Caso casi[] = {
        {{"/s"}, Convenzione::windows, true},
        {{"/quiet", "/VERYSILENT"}, Convenzione::windows, false},
        {{"/log="}, Convenzione::windows, true},
        {{"--quiet", "--log"}, Convenzione::posix, false},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.argomenti));
        Ambiente a;
        a.Esegui(c.argomenti, c.convenzione);
        // 13 is the refused-argument ending.
        EXPECT_EQ(a.f.process.exit_code, 13);
        // The prefixes cover registry opens, file facts, copies, checks, the single-run lock,
        // component creation and running checks; none may happen.
        EXPECT_THAT(a.f.events({"reg-open:", "facts:", "copy:", "check:", "lock", "create:", "running?:"}), IsEmpty());
        // The deployer's log file is never opened for a refused command line, even when a log
        // switch was given.
        EXPECT_FALSE(a.f.run_log.also.has_value());
        EXPECT_EQ(a.f.boxes.shown.size(), c.scatola ? 1u : 0u);
        if (c.scatola) {
            // Both rows with a box are Windows runs, so the usage uses slashes and the program's
            // .exe name.
            EXPECT_EQ(a.f.boxes.shown[0].text, kUsoWindows);
            EXPECT_EQ(a.f.boxes.shown[0].style, box_style::error);
        }
        EXPECT_THAT(a.Log(), HasSubstr("refused argument"));
        EXPECT_THAT(a.Log(), HasSubstr("end: exit code 13 (an argument refused)"));
    }
}

TEST(CommandLine, TheUsageIsShownWhenAskedFor) {
    Ambiente a;
    // Asked for with the posix spelling, the usage names the program without .exe and lists the
    // double-dash switches.
    a.Esegui({"--help"}, Convenzione::posix);
    EXPECT_EQ(a.f.process.exit_code, 0);
    ASSERT_EQ(a.f.boxes.shown.size(), 1u);
    EXPECT_EQ(a.f.boxes.shown[0].style, box_style::information);
    EXPECT_THAT(a.f.boxes.shown[0].text, HasSubstr("Uso: AggiornaArchivio [--quiet] [--log=<file>]\r"));
    EXPECT_THAT(a.f.boxes.shown[0].text, HasSubstr("\r--help: mostra questo messaggio."));
    EXPECT_THAT(a.f.events({"reg-open:", "facts:", "copy:"}), IsEmpty());
    // Its exit code 0 says no update happened, not that one did.
    EXPECT_THAT(a.Log(), HasSubstr("usage asked for: no host looked up, nothing written"));
}

// The deployer's log gets the whole run, head to end; one that cannot be written is a refused
// argument, before anything else is done.
TEST(CommandLine, TheLogIsAlsoWrittenWhereTheDeployerAsks) {
    Ambiente a;
    // The doubled backslashes give a network share path beginning with two backslashes.
    a.Esegui({"/quiet", "/log=\\\\server\\logs\\pc1.log"});
    EXPECT_EQ(a.f.process.exit_code, 0);
    EXPECT_EQ(a.f.run_log.also, "\\\\server\\logs\\pc1.log");
    ASSERT_THAT(a.f.run_log.also_lines, Not(IsEmpty()));
    EXPECT_THAT(a.f.run_log.also_lines.front(), HasSubstr("Aggiorna Archivio: the log of one run"));
    EXPECT_THAT(a.f.run_log.also_lines.back(), HasSubstr("end: exit code 0"));
    // Equal counts show also_write_to was called before the first line, so the deployer's file has
    // the whole run.
    EXPECT_EQ(a.f.run_log.also_lines.size(), a.f.run_log.lines.size());

    for (const bool silenzioso : {false, true}) {
        SCOPED_TRACE(silenzioso);
        Ambiente b;
        // The fake rejects the file in also_write_to and drops every later line meant for it.
        b.f.run_log.also_unwritable = true;
        std::vector<std::string> argomenti = {"/log=Q:\\nowhere\\x.log"};
        if (silenzioso) argomenti.push_back("/quiet");
        b.Esegui(argomenti);
        EXPECT_EQ(b.f.process.exit_code, 13);
        // The refusal is shown as a box only when no quiet switch was given.
        EXPECT_EQ(b.f.boxes.shown.size(), silenzioso ? 0u : 1u);
        EXPECT_THAT(b.f.events({"reg-open:", "facts:", "copy:", "lock"}), IsEmpty());
        EXPECT_THAT(b.Log(), HasSubstr("refused argument \"/log=Q:\\nowhere\\x.log\": the log file cannot be written"));
    }
}

// Started with no argument, the run is the one it always was: the confirmations are the person's.
TEST(CommandLine, NoArgumentIsTheInteractiveRun) {
    Ambiente a;
    // Both confirmations are cancelled: two boxes, no copies, no running checks, and still exit
    // code 0.
    a.f.boxes.answers = {box_answer::cancel, box_answer::cancel};
    a.Esegui();
    EXPECT_EQ(a.f.process.exit_code, 0);
    EXPECT_EQ(a.f.boxes.shown.size(), 2u);
    EXPECT_THAT(a.f.events({"copy:", "running?:"}), IsEmpty());
    // The interactive run never writes a line about the command line.
    EXPECT_THAT(a.Log(), Not(HasSubstr("command line")));
}

}  // namespace silenzioso_test
}  // namespace aggiorna
