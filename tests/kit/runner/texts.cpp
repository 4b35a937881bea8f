// The program's texts as docs/user.md gives them, word for word.
#include "texts.h"

namespace kit {
namespace {

// A lone carriage return breaks a line in every text here; two in a row leave the blank line
// between paragraphs.
const std::wstring CR = L"\r";
// Closes the first paragraph of both non_trovato and copia_fallita.
const std::wstring IMPOSSIBILE = L"Impossibile effettuare l'aggiornamento dell'archivio estrazioni.";
// Ends ospite_amministratore, and copia_fallita when its remedy is Rimedio::amministratore.
const std::wstring COME_AMMINISTRATORE =
    L"Fare clic con il pulsante destro del mouse sul programma di aggiornamento e scegliere \"Esegui come "
    L"amministratore\".";
// The most names elenco writes out; any beyond this are folded into a count.
constexpr std::size_t kNomiAlMassimo = 5;

// "a", "a e b", "a, b e c"; beyond five names the first four and "e altri N programmi".
std::wstring elenco(std::vector<std::wstring> nomi) {
    // Taken by value, so the caller's list is left as it was. With seven names, altri = 7 - (5 -
    // 1) = 3: the first four are kept and "altri 3 programmi" takes the fifth place, giving "a, b,
    // c, d e altri 3 programmi". Exactly five names are all written out.
    if (nomi.size() > kNomiAlMassimo) {
        const std::size_t altri = nomi.size() - (kNomiAlMassimo - 1);
        nomi.resize(kNomiAlMassimo - 1);
        nomi.push_back(L"altri " + std::to_wstring(altri) + L" programmi");
    }
    std::wstring testo;
    for (std::size_t i = 0; i < nomi.size(); ++i) {
        // Every separator is ", " except the one before the last item, which is " e ". One name
        // comes out alone, with no separator.
        if (i > 0) testo += i + 1 == nomi.size() ? L" e " : L", ";
        testo += nomi[i];
    }
    return testo;
}

}  // namespace

std::wstring non_trovato() {
    // The sentence, a blank line, then IMPOSSIBILE.
    return L"Non \u00e8 presente alcuna versione di Quintrel! Professional." + CR + CR + IMPOSSIBILE;
}
// The product's name comes from the caller, so one sentence serves every host version.
std::wstring conferma_di(const std::wstring& prodotto) {
    return L"Prima di continuare accertarsi che " + prodotto + L" non sia in esecuzione.";
}
std::wstring riuscito() { return L"L'aggiornamento \u00e8 stato eseguito correttamente."; }
std::wstring in_uso() {
    return L"Non \u00e8 stato possibile effettuare l'aggiornamento perch\u00e8 Quintrel! Professional \u00e8 in "
           L"esecuzione.";
}
std::wstring dati_mancante() { return L"File delle impostazioni mancante. Impossibile continuare."; }
std::wstring dati_non_valido() { return L"Il file delle impostazioni non \u00e8 valido. Impossibile continuare"; }

std::wstring mancanti(const std::vector<std::wstring>& nomi, const std::wstring& cartella) {
    // A single name takes the singular ("Il file … non si trova"). Two or more are joined by
    // elenco and take the plural verb.
    const std::wstring testa = nomi.size() == 1 ? L"Il file " + nomi[0] + L" non si trova"
                                                : L"I file " + elenco(nomi) + L" non si trovano";
    // The folder stands on a line of its own between the sentence and the advice to extract the
    // ZIP.
    return testa + L" nella cartella del programma di aggiornamento:" + CR + cartella + CR + CR +
           L"Fare clic con il pulsante destro del mouse sul file ZIP scaricato, scegliere \"Estrai tutto\" e avviare "
           L"il programma di aggiornamento dalla cartella estratta.";
}

std::wstring danneggiato(const std::wstring& nome, const std::wstring& cartella) {
    // Same layout as mancanti: sentence, folder on its own line, blank line, advice. Only the
    // advice differs: download the ZIP again.
    return L"Il file " + nome + L" \u00e8 vuoto o danneggiato. Si trova nella cartella del programma di aggiornamento:" +
           CR + cartella + CR + CR +
           L"Scaricare nuovamente il file ZIP, fare clic con il pulsante destro del mouse sul file scaricato, scegliere "
           L"\"Estrai tutto\" e avviare il programma di aggiornamento dalla cartella appena estratta.";
}

std::wstring componente_mancante() {
    // Unlike most texts here, the product is not a parameter: PRODOTTO_4 is written in twice.
    return L"Impossibile aggiornare l'archivio estrazioni di " + PRODOTTO_4 +
           L": il componente di aggiornamento del programma non \u00e8 installato correttamente." + CR + CR +
           L"Reinstallare " + PRODOTTO_4 + L" e avviare di nuovo l'aggiornamento.";
}

std::wstring componente_fallito() {
    // The version 4 product is named twice, as in componente_mancante. The advice is to run again
    // first, and reinstall only if the problem repeats.
    return L"Impossibile completare l'aggiornamento dell'archivio estrazioni di " + PRODOTTO_4 + L"." + CR + CR +
           L"Avviare di nuovo l'aggiornamento. Se il problema si ripete, reinstallare " + PRODOTTO_4 +
           L" e avviare di nuovo l'aggiornamento.";
}

std::wstring ospite_amministratore(const std::wstring& prodotto) {
    // The product's name opens the text, and the shared administrator advice closes it after a
    // blank line.
    return prodotto +
           L" \u00e8 impostato per essere eseguito come amministratore: l'archivio estrazioni non \u00e8 stato "
           L"aggiornato." + CR + CR + COME_AMMINISTRATORE;
}

std::wstring cartella_protetta(const std::wstring& prodotto) {
    // Names AggiornaArchivio.exe explicitly, and adds the confirmation Windows may ask for.
    return L"L'archivio estrazioni non \u00e8 stato aggiornato perch\u00e9 " + prodotto +
           L" \u00e8 installato in una cartella protetta di Windows." + CR + CR +
           L"Fare clic con il pulsante destro del mouse sul programma di aggiornamento (AggiornaArchivio.exe), scegliere "
           L"\"Esegui come amministratore\" e, se Windows lo chiede, confermare con \"S\u00ec\".";
}

std::wstring copia_fallita(const std::wstring& prodotto, const std::wstring& nome, const std::wstring& cartella,
                           Rimedio rimedio, const std::wstring& log) {
    // Every remedy shares this head: sentence, folder line, blank line, IMPOSSIBILE, blank line.
    // Only the closing advice varies.
    const std::wstring testo = L"Non \u00e8 stato possibile copiare il file " + nome + L" nella cartella di " + prodotto +
                               L":" + CR + cartella + CR + CR + IMPOSSIBILE + CR + CR;
    switch (rimedio) {
        case Rimedio::nessuno:
            // Only this remedy uses `log`. An empty log leaves the text ending at "file di log:"
            // with no path after it.
            return testo + L"Avviare di nuovo l'aggiornamento. Se il problema si ripete, inviare all'assistenza il file "
                           L"di log:" + (log.empty() ? L"" : CR + log);
        case Rimedio::scaricamento:
            return testo + L"Accertarsi che il file ZIP sia stato scaricato ed estratto completamente e avviare di nuovo "
                           L"l'aggiornamento.";
        case Rimedio::spazio: return testo + L"Liberare spazio su disco e avviare di nuovo l'aggiornamento.";
        case Rimedio::amministratore: return testo + COME_AMMINISTRATORE;
        case Rimedio::sola_lettura:
            return testo + L"Fare clic con il pulsante destro del mouse sul file " + nome +
                   L" nella cartella indicata, scegliere \"Propriet\u00e0\", togliere il segno di spunta da \"Sola "
                   L"lettura\" e fare clic su OK. Avviare poi di nuovo l'aggiornamento.";
        case Rimedio::rete:
            return testo + L"La cartella si trova in rete: chiedere a chi gestisce la rete il permesso di modificarla, "
                           L"quindi avviare di nuovo l'aggiornamento.";
    }
    // Reached only for a Rimedio value outside the cases above, and then the head is returned
    // without advice.
    return testo;
}

std::wstring altri_programmi(const std::wstring& prodotto, const std::wstring& file,
                             const std::vector<std::wstring>& programmi, bool servizi) {
    // The file's path stands on its own line after the product's name.
    const std::wstring testa =
        L"Non \u00e8 stato possibile aggiornare il seguente file di " + prodotto + L":" + CR + file + CR + CR;
    // `servizi` chooses the wording. For services the file is "utilizzato da" and the advice is to
    // wait; otherwise it is "aperto in" and the advice is to close the programs.
    if (servizi) {
        return testa + L"Il file \u00e8 utilizzato da " + elenco(programmi) +
               L". Attendere qualche minuto e avviare di nuovo l'aggiornamento.";
    }
    return testa + L"Il file \u00e8 aperto in " + elenco(programmi) + L". Chiudere " +
           (programmi.size() == 1 ? programmi[0] : std::wstring(L"questi programmi")) +
           L" e avviare di nuovo l'aggiornamento.";
}

std::wstring copia_utente(const std::wstring& prodotto) {
    return prodotto +
           L" potrebbe non mostrare le ultime estrazioni: l'aggiornamento dell'archivio estrazioni non \u00e8 stato "
           L"completato." + CR + CR +
           L"Avviare di nuovo il programma di aggiornamento con un doppio clic, senza scegliere \"Esegui come "
           L"amministratore\".";
}

// Every box but errore takes TITOLO as its caption. conferma alone shows OK and Cancel, and
// `answer` is the button the scenario presses.
Box conferma(const std::wstring& text, Answer answer) { return {TITOLO, text, Icon::information, true, answer}; }
Box informazione(const std::wstring& text) { return {TITOLO, text, Icon::information, false, Answer::ok}; }
Box avviso(const std::wstring& text) { return {TITOLO, text, Icon::warning, false, Answer::ok}; }
// The only builder that takes its caption from the caller.
Box errore(const std::wstring& text, const std::wstring& caption) { return {caption, text, Icon::error, false, Answer::ok}; }

}  // namespace kit
