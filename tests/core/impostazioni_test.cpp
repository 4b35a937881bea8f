// Tests of the settings object itself: values at creation, indexed properties, copies, the
// FormAvvio reference and the settings file's lifetime.
#include "settings/impostazioni.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace aggiorna {
namespace impostazioni_test {

using testing::FakePlatform;

// The folder handed to Inizializzazione and the settings file the tests expect it to open there.
// The file is stored in the fake under the plainly joined path.
const std::string kCartella = "C:\\Q4";
const std::string kPercorso = "C:\\Q4\\Dati.lib";

using testing::CodiceDi;

// Each test gets a fresh FakePlatform and an OggettiDecodifica with no decoding objects in it.
// AFailingIndexLeavesTheObjectUnchanged is the one test here that fills them.
class ImpostazioniTest : public ::testing::Test {
protected:
    FakePlatform f;
    OggettiDecodifica decodifica;
};

// Everything numeric starts at 0 and every text starts empty, with two exceptions:
// MostraSuggerimenti starts as the text "0", and FormAvvio starts as an empty reference.
TEST_F(ImpostazioniTest, ANewObjectHoldsZeroesAndEmptyTexts) {
    Impostazioni o(f.platform, decodifica);
    for (std::int16_t v : {o.AttivaBrowser(), o.VersioneDisponibile(), o.PrimaEsecuzione(), o.NumeroTips(), o.NFile()})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(o.ChiusuraProgramma(), 0);
    EXPECT_EQ(o.NumMessaggi(), 0);
    for (float v : {o.Ritenuta(), o.PrezzoBaseEuro(), o.PercAggiornamento(), o.Sconto2(), o.Sconto3(),
                    o.Sconto3piu(), o.PercPrezzoSped()})
        EXPECT_EQ(v, 0.0f);
    // Premio is indexed from 1 to 5, while PW runs from 0 to 9 and Suggerimento from 0 to 500. The
    // bounds test below checks the same ranges.
    for (std::int16_t i = 1; i <= 5; ++i) EXPECT_EQ(o.Premio(i), 0.0f);
    for (const std::string& t : {o.Desktop(), o.NomeVersDisp(), o.Messaggio(), o.SeparatoreDecimale(),
                                 o.NomeValuta(), o.FormatoValuta(), o.IndirizzoFTP(), o.IndAggiornamento(),
                                 o.IndirizzoWeb(), o.email(), o.Provenienza(), o.NumeroConto(),
                                 o.IntestazioneConto(), o.Societa(), o.DescrizioneSocieta(), o.Citta(),
                                 o.Nazione(), o.ID(), o.PercorsoFileDati()})
        EXPECT_EQ(t, "");
    for (std::int16_t i = 0; i <= 9; ++i) EXPECT_EQ(o.PW(i), "");
    // MostraSuggerimenti is a text property, so its starting value is "0" rather than "".
    EXPECT_EQ(o.MostraSuggerimenti(), "0");
    EXPECT_EQ(o.FormAvvio(), nullptr);
    EXPECT_EQ(o.Suggerimento(0).Valore, 0);
    EXPECT_EQ(o.Suggerimento(500).Testo, "");
}

// Each indexed property must accept its first and last index and raise subscript_out_of_range just
// outside them and at both int16 extremes. For Premio that means 1 and 5 pass, while 0, 6, -32768
// and 32767 raise.
TEST_F(ImpostazioniTest, IndexedPropertiesCheckTheirBounds) {
    Impostazioni o(f.platform, decodifica);
    // A trace name, a reader that discards its result, and the inclusive index range.
    struct Caso { const char* nome; std::function<void(std::int16_t)> leggi; std::int16_t primo, ultimo; };
    const Caso casi[] = {
        {"Premio", [&](std::int16_t i) { o.Premio(i); }, 1, 5},
        {"PW", [&](std::int16_t i) { o.PW(i); }, 0, 9},
        {"Suggerimento", [&](std::int16_t i) { o.Suggerimento(i); }, 0, 500},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // CodiceDi gives the code the call raised, compared with 0 here for reads that must
        // succeed.
        EXPECT_EQ(CodiceDi([&] { c.leggi(c.primo); }), 0);
        EXPECT_EQ(CodiceDi([&] { c.leggi(c.ultimo); }), 0);
        // primo - 1 and ultimo + 1 are computed as int, so they are cast back to int16. For PW
        // this gives -1 and 10; for Suggerimento it gives -1 and 501.
        for (std::int16_t fuori : {static_cast<std::int16_t>(c.primo - 1), static_cast<std::int16_t>(c.ultimo + 1),
                                   std::int16_t{-32768}, std::int16_t{32767}})
            EXPECT_EQ(CodiceDi([&] { c.leggi(fuori); }), code::subscript_out_of_range) << fuori;
    }
}

// A settings file is built, opened and read. Reads past each bound must then raise without
// disturbing the stored values or the open file.
TEST_F(ImpostazioniTest, AFailingIndexLeavesTheObjectUnchanged) {
    // A file with a known PW 9 and tip 500, read through the fakes' identity decoding.
    std::string d("\x84\x57\x98\x56", 4);
    // Four header bytes, then zero fill up to 32499 bytes. The general data therefore begin at
    // byte 32500 counting from 1, which is the position handed to LetturaDatiGenerali below.
    d.resize(32499, '\0');
    // Nineteen blank fixed-width fields of 160 characters each.
    d += std::string(19 * 160, ' ');
    // Writes a counted text: a 16-bit little-endian length, then the bytes. "t10" becomes 03 00
    // 't' '1' '0'. The high length byte is always 0, so these texts stay below 256 characters.
    auto contato = [&](const std::string& t) {
        d.push_back(static_cast<char>(t.size()));
        d.push_back('\0');
        d += t;
    };
    // Eleven counted texts, t0 to t10. The checks below find t0 in ID and t10 in PW(9).
    for (int i = 0; i < 11; ++i) contato("t" + std::to_string(i));
    d += std::string("\x01\x00\x00\x00\x00\x00", 6);  // one file entry, empty
    d += std::string("\xF4\x01", 2);          // 500 tips
    for (int i = 1; i <= 500; ++i) {
        // Each tip is a 16-bit value (5 here) followed by its counted text. That is what
        // Suggerimento(i).Valore and .Testo read back.
        d += std::string("\x05\x00", 2);
        contato("tip" + std::to_string(i));
    }
    f.files.put(kPercorso, d);
    // Both decoding objects come from the fake component factory and are set before the
    // Impostazioni below is created.
    decodifica.cifratore = f.platform.components.create_cifratore();
    decodifica.decodificatore = f.platform.components.create_decodificatore();
    Impostazioni o(f.platform, decodifica);
    // Inizializzazione opens kCartella's Dati.lib. LetturaDatiGenerali then reads from byte 32500
    // onward.
    o.Inizializzazione(kCartella);
    o.LetturaDatiGenerali(32500);

    // Each out-of-range read raises, but the values read from the file must survive it.
    EXPECT_EQ(CodiceDi([&] { o.PW(10); }), code::subscript_out_of_range);
    EXPECT_EQ(CodiceDi([&] { o.Suggerimento(501); }), code::subscript_out_of_range);
    EXPECT_EQ(CodiceDi([&] { o.Premio(6); }), code::subscript_out_of_range);
    EXPECT_EQ(o.PW(9), "t10");
    EXPECT_EQ(o.ID(), "t0");
    EXPECT_EQ(o.Suggerimento(500).Testo, "tip500");
    EXPECT_EQ(o.Suggerimento(500).Valore, 5);
    EXPECT_EQ(o.NumeroTips(), 500);
    // The file opened by Inizializzazione is still held, and none of the failing reads opened
    // another reader.
    EXPECT_EQ(f.files.open_readers, 1);
}

// Setters take their text by value, so the stored text is independent in both directions. Changing
// the caller's string to start with 'X' after writing, or a read copy to start with 'Y', leaves
// the property starting with 'P'.
TEST_F(ImpostazioniTest, TextsAreHeldAsCopies) {
    Impostazioni o(f.platform, decodifica);
    struct Caso {
        const char* nome;
        std::function<void(std::string)> scrivi;
        std::function<std::string()> leggi;
    };
    const Caso casi[] = {
        {"Messaggio", [&](std::string v) { o.Messaggio(std::move(v)); }, [&] { return o.Messaggio(); }},
        {"NomeValuta", [&](std::string v) { o.NomeValuta(std::move(v)); }, [&] { return o.NomeValuta(); }},
        {"FormatoValuta", [&](std::string v) { o.FormatoValuta(std::move(v)); }, [&] { return o.FormatoValuta(); }},
        {"NomeVersDisp", [&](std::string v) { o.NomeVersDisp(std::move(v)); }, [&] { return o.NomeVersDisp(); }},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // UTF-8 "é" and the euro sign, plus an Italian-style amount, check that multi-byte texts
        // are held byte for byte.
        std::string mia = "Perch\xC3\xA9 \xE2\x82\xAC 1.000,00";
        c.scrivi(mia);
        mia[0] = 'X';
        EXPECT_EQ(c.leggi(), "Perch\xC3\xA9 \xE2\x82\xAC 1.000,00");
        std::string letta = c.leggi();
        letta[0] = 'Y';
        EXPECT_EQ(c.leggi()[0], 'P');
    }
}

// Written values come back unchanged, including both int16 extremes and -1.
TEST_F(ImpostazioniTest, ScalarPropertiesReadBackWhatWasWritten) {
    Impostazioni o(f.platform, decodifica);
    o.AttivaBrowser(-1);
    o.VersioneDisponibile(32767);
    // 255 is the top of the range LetturaImpostazioni accepts for "End"; there, 256 and -1 raise
    // overflow.
    o.ChiusuraProgramma(255);
    o.PrimaEsecuzione(-32768);
    o.Ritenuta(0.25f);
    EXPECT_EQ(o.AttivaBrowser(), -1);
    EXPECT_EQ(o.VersioneDisponibile(), 32767);
    EXPECT_EQ(o.ChiusuraProgramma(), 255);
    EXPECT_EQ(o.PrimaEsecuzione(), -32768);
    EXPECT_EQ(o.Ritenuta(), 0.25f);
}

// FormAvvio holds a shared reference, and use_count traces it. The count is 1 for the test alone,
// 2 once stored, 3 while a read copy lives, then back to 1 when the reference is replaced, cleared
// or destroyed.
TEST_F(ImpostazioniTest, FormAvvioHoldsOneCountedReference) {
    auto form = std::make_shared<int>(4);
    auto altra = std::make_shared<int>(5);
    {
        Impostazioni o(f.platform, decodifica);
        o.FormAvvio(form);
        // Two holders: the test's form and the copy inside o.
        EXPECT_EQ(form.use_count(), 2);
        {
            auto letta = o.FormAvvio();
            EXPECT_EQ(letta, form);
            EXPECT_EQ(form.use_count(), 3);
        }
        o.FormAvvio(altra);
        EXPECT_EQ(form.use_count(), 1) << "the previous reference is released";
        EXPECT_EQ(altra.use_count(), 2);
        // Storing nullptr releases the held reference, and reading it afterwards gives nullptr.
        o.FormAvvio(nullptr);
        EXPECT_EQ(altra.use_count(), 1);
        EXPECT_EQ(o.FormAvvio(), nullptr);
        // Stored again so that the release by o's destructor shows at the check after the block.
        o.FormAvvio(altra);
    }
    EXPECT_EQ(altra.use_count(), 1) << "destruction releases the reference";
}

// Destroying an initialised object closes its Dati.lib and frees its channel number (NFile). The
// next object to initialise is handed that same number again.
TEST_F(ImpostazioniTest, DestructionClosesTheSettingsFileAndItsChannel) {
    // Only the header bytes are written; Inizializzazione needs nothing more.
    f.files.put(kPercorso, "\x84\x57\x98\x56");
    f.files.put("C:\\Altro\\Dati.lib", "\x84\x57\x98\x56");
    auto primo = std::make_unique<Impostazioni>(f.platform, decodifica);
    primo->Inizializzazione(kCartella);
    const std::int16_t canale = primo->NFile();
    EXPECT_GT(canale, 0);
    EXPECT_EQ(f.files.open_readers, 1);

    Impostazioni secondo(f.platform, decodifica);
    secondo.Inizializzazione("C:\\Altro");
    EXPECT_NE(secondo.NFile(), canale) << "a channel in use is not handed out again";

    primo.reset();
    // One reader is still open: secondo's file, since only primo was destroyed.
    EXPECT_EQ(f.files.open_readers, 1);
    // events keeps only the log entries starting with one of the given prefixes. Here that leaves
    // exactly one close, the one of primo's file.
    EXPECT_EQ(f.events({"close:"}), std::vector<std::string>{"close:" + kPercorso});

    Impostazioni terzo(f.platform, decodifica);
    terzo.Inizializzazione(kCartella);
    EXPECT_EQ(terzo.NFile(), canale) << "the released channel is free again";
}

// An object destroyed without Inizializzazione must close no file and free no channel, including
// one held by another object.
TEST_F(ImpostazioniTest, AnObjectNeverInitialisedClosesNothing) {
    f.files.put(kPercorso, "\x84\x57\x98\x56");
    Impostazioni aperto(f.platform, decodifica);
    aperto.Inizializzazione(kCartella);
    { Impostazioni mai(f.platform, decodifica); }
    EXPECT_TRUE(f.events({"close:"}).empty());
    EXPECT_EQ(f.files.open_readers, 1);
    Impostazioni altro(f.platform, decodifica);
    // Stored after altro is created, since the file is needed only once Inizializzazione runs.
    f.files.put("C:\\Altro\\Dati.lib", "\x84\x57\x98\x56");
    altro.Inizializzazione("C:\\Altro");
    EXPECT_NE(altro.NFile(), aperto.NFile()) << "the open object's channel is still taken";
}

}  // namespace impostazioni_test
}  // namespace aggiorna
