// The texts of the update run's message boxes.
#include "update/messaggi.h"

namespace aggiorna::messaggi {
namespace {

// Every line break in the texts below is this one character, and a blank line between parts is two
// of them in a row.
constexpr const char* kCR = "\r";
constexpr const char* kImpossibile = "Impossibile effettuare l'aggiornamento dell'archivio estrazioni.";
constexpr const char* kComeAmministratore =
    "Fare clic con il pulsante destro del mouse sul programma di aggiornamento e scegliere \"Esegui come "
    "amministratore\".";
constexpr const char* kAvviaDiNuovo = "Avviare di nuovo l'aggiornamento.";
// Elenco shows at most this many entries. The last of them becomes a count of the rest once the
// list is longer.
constexpr std::size_t kNomiAlMassimo = 5;

// The log offered to support, on a line of its own; without a log, the sentence alone.
std::string OffertaLog(const std::string& log) {
    // The log's path goes on a line of its own after the sentence and passes through Mostrato like
    // any other path. With an empty `log` the text ends at the colon.
    return std::string(kAvviaDiNuovo) + " Se il problema si ripete, inviare all'assistenza il file di log:" +
           (log.empty() ? std::string() : kCR + Mostrato(log));
}

// "Il file X <singolare>" or "I file X e Y <plurale>".
std::string QualiFile(const std::vector<std::string>& nomi, const char* singolare, const char* plurale) {
    // Only a single name takes the singular. Any other count, zero included, takes the plural with
    // the names joined by Elenco, which shortens a long list.
    return nomi.size() == 1 ? "Il file " + nomi[0] + singolare : "I file " + Elenco(nomi) + plurale;
}

}  // namespace

std::string NonTrovato() {
    return std::string("Non è presente alcuna versione di ") + kProdotto + "." + kCR + kCR + kImpossibile;
}

std::string Conferma(const char* prodotto) {
    return std::string("Prima di continuare accertarsi che ") + prodotto + " non sia in esecuzione.";
}

std::string Riuscito() { return "L'aggiornamento è stato eseguito correttamente."; }

std::string InUso() {
    return std::string("Non è stato possibile effettuare l'aggiornamento perchè ") + kProdotto + " è in esecuzione.";
}

// The folder may be stored with doubled separators or a trailing one. The user is shown it
// cleaned, and whatever control characters it holds are escaped.
std::string Mostrato(const std::string& percorso) {
    std::string testo;
    for (std::size_t i = 0; i < percorso.size(); ++i) {
        // A network path keeps the two backslashes it starts with.
        if (percorso[i] == '\\' && i > 1 && percorso[i - 1] == '\\') continue;
        testo += percorso[i];
    }
    // After the pass a string such as "C:\" is a drive root and keeps its backslash. The size
    // check also keeps a lone "\".
    const bool radice = testo.size() == 3 && testo[1] == ':';
    if (!radice && testo.size() > 1 && testo.back() == '\\') testo.pop_back();
    return Visibile(testo);
}

std::string Visibile(std::string_view testo) {
    static constexpr char kCifre[] = "0123456789abcdef";
    std::string out;
    for (char c : testo) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and the byte 0x7f are escaped. Bytes from 0x80 up pass unchanged,
        // so multi-byte UTF-8 text stays readable. A tab (0x09) becomes the four characters
        // "\x09".
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            // The high nibble comes first, then the low one, both as lower-case hex digits.
            out += kCifre[byte >> 4];
            out += kCifre[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Elenco(const std::vector<std::string>& nomi) {
    std::vector<std::string> mostrati = nomi;
    // With seven names the list is cut to four and the fifth entry counts the remaining three: "a,
    // b, c, d e altri 3 programmi". Exactly five names are all shown.
    if (nomi.size() > kNomiAlMassimo) {
        mostrati.resize(kNomiAlMassimo - 1);
        mostrati.push_back("altri " + std::to_string(nomi.size() - mostrati.size()) + " programmi");
    }
    std::string testo;
    for (std::size_t i = 0; i < mostrati.size(); ++i) {
        // Every separator is ", " except the one before the last entry, which is " e ".
        if (i > 0) testo += i + 1 == mostrati.size() ? " e " : ", ";
        testo += mostrati[i];
    }
    return testo;
}

// The folder is shown after the sentence, then a blank line, then the step to take.
std::string Mancanti(const std::vector<std::string>& nomi, const std::string& cartella) {
    return QualiFile(nomi, " non si trova nella cartella del programma di aggiornamento:",
                     " non si trovano nella cartella del programma di aggiornamento:") +
           kCR + Mostrato(cartella) + kCR + kCR +
           "Fare clic con il pulsante destro del mouse sul file ZIP scaricato, scegliere \"Estrai tutto\" e avviare il "
           "programma di aggiornamento dalla cartella estratta.";
}

// The text has the same shape as Mancanti. Only the verb and the step to take differ.
std::string Danneggiati(const std::vector<std::string>& nomi, const std::string& cartella) {
    return QualiFile(nomi, " è vuoto o danneggiato. Si trova nella cartella del programma di aggiornamento:",
                     " sono vuoti o danneggiati. Si trovano nella cartella del programma di aggiornamento:") +
           kCR + Mostrato(cartella) + kCR + kCR +
           "Scaricare nuovamente il file ZIP, fare clic con il pulsante destro del mouse sul file scaricato, scegliere "
           "\"Estrai tutto\" e avviare il programma di aggiornamento dalla cartella appena estratta.";
}

std::string GiaInCorso() {
    return "È già in corso un aggiornamento dell'archivio estrazioni. Attenderne il completamento.";
}

std::string Uso(const char* programma, const char* prefisso, const char* aiuto) {
    const std::string p = prefisso;
    // The switches are built from `prefisso`, so one text serves both conventions. "/quiet" and
    // "--quiet" come from the same code, while the help request `aiuto` is written as given.
    return std::string("Uso: ") + programma + " [" + p + "quiet] [" + p + "log=<file>]" + kCR + kCR + p +
           "quiet: aggiorna senza mostrare alcun messaggio. Ogni versione di " + kProdotto +
           " viene aggiornata solo se non è in esecuzione; l'esito è nel codice di uscita e nel log." + kCR + p +
           "log=<file>: scrive il log dell'aggiornamento anche nel file indicato (se esiste, in coda)." + kCR + aiuto +
           ": mostra questo messaggio." + kCR + kCR +
           "Senza argomenti, il programma chiede conferma prima di aggiornare ogni versione.";
}

std::string ComponenteMancante() {
    return std::string("Impossibile aggiornare l'archivio estrazioni di ") + kProdotto4 +
           ": il componente di aggiornamento del programma non è installato correttamente." + kCR + kCR +
           "Reinstallare " + kProdotto4 + " e avviare di nuovo l'aggiornamento.";
}

std::string ComponenteFallito() {
    return std::string("Impossibile completare l'aggiornamento dell'archivio estrazioni di ") + kProdotto4 + "." + kCR +
           kCR + kAvviaDiNuovo + " Se il problema si ripete, reinstallare " + kProdotto4 +
           " e avviare di nuovo l'aggiornamento.";
}

std::string OspiteAmministratore(const char* prodotto) {
    return std::string(prodotto) +
           " è impostato per essere eseguito come amministratore: l'archivio estrazioni non è stato aggiornato." + kCR +
           kCR + kComeAmministratore;
}

std::string CartellaProtetta(const char* prodotto) {
    return std::string("L'archivio estrazioni non è stato aggiornato perché ") + prodotto +
           " è installato in una cartella protetta di Windows." + kCR + kCR +
           "Fare clic con il pulsante destro del mouse sul programma di aggiornamento (AggiornaArchivio.exe), scegliere "
           "\"Esegui come amministratore\" e, se Windows lo chiede, confermare con \"Sì\".";
}

std::string AltriProgrammi(const char* prodotto, const std::vector<std::string>& programmi, bool servizi,
                           const std::string& file) {
    // The names go through Elenco, so more than five programs are shortened.
    const std::string nomi = Elenco(programmi);
    std::string testo =
        std::string("Non è stato possibile aggiornare il seguente file di ") + prodotto + ":" + kCR + Mostrato(file) + kCR + kCR;
    // With `servizi` set, the holders are services the user can only wait for, so the text asks
    // only for a retry later.
    if (servizi) return testo + "Il file è utilizzato da " + nomi + ". Attendere qualche minuto e avviare di nuovo l'aggiornamento.";
    testo += "Il file è aperto in " + nomi + ". Chiudere ";
    // A single holder is named again in the request to close it. With several holders the text
    // says "questi programmi".
    testo += programmi.size() == 1 ? programmi[0] : std::string("questi programmi");
    return testo + " e avviare di nuovo l'aggiornamento.";
}

std::string CopiaFallita(const char* prodotto, const std::string& nome, const std::string& cartella, Rimedio rimedio,
                         const std::string& log, const std::string& sola_lettura) {
    std::string testo = "Non è stato possibile copiare il file " + nome + " nella cartella di " + prodotto + ":" + kCR +
                        Mostrato(cartella) + kCR + kCR + kImpossibile + kCR + kCR;
    // Each enumerator returns from inside the switch. Only `nessuno` offers the log, and only
    // `sola_lettura` uses the extra file name.
    switch (rimedio) {
        case Rimedio::nessuno:
            return testo + OffertaLog(log);
        case Rimedio::scaricamento:
            return testo +
                   "Accertarsi che il file ZIP sia stato scaricato ed estratto completamente e avviare di nuovo "
                   "l'aggiornamento.";
        case Rimedio::spazio:
            return testo + "Liberare spazio su disco e avviare di nuovo l'aggiornamento.";
        case Rimedio::amministratore:
            return testo + kComeAmministratore;
        case Rimedio::sola_lettura:
            return testo + "Fare clic con il pulsante destro del mouse sul file " + sola_lettura +
                   " nella cartella indicata, scegliere \"Proprietà\", togliere il segno di spunta da \"Sola "
                   "lettura\" e fare clic su OK. Avviare poi di nuovo l'aggiornamento.";
        case Rimedio::rete:
            return testo +
                   "La cartella si trova in rete: chiedere a chi gestisce la rete il permesso di modificarla, quindi "
                   "avviare di nuovo l'aggiornamento.";
    }
    // Reached only for a value outside the enumerators, for instance an integer cast to Rimedio.
    // It falls back to the same text as `nessuno`.
    return testo + OffertaLog(log);
}

std::string CopiaUtente(const char* prodotto) {
    return std::string(prodotto) +
           " potrebbe non mostrare le ultime estrazioni: l'aggiornamento dell'archivio estrazioni non è stato "
           "completato." + kCR + kCR +
           "Avviare di nuovo il programma di aggiornamento con un doppio clic, senza scegliere \"Esegui come "
           "amministratore\".";
}

std::string Imprevisto(const std::string& log) {
    return std::string("Si è verificato un errore imprevisto durante l'aggiornamento dell'archivio estrazioni.") + kCR +
           kCR + OffertaLog(log);
}

std::string SostituzioneFallita(const std::string& cartella) {
    return std::string("Non è stato possibile sostituire il file Estr.bin nella cartella:") + kCR + Mostrato(cartella) +
           kCR + kCR + kImpossibile;
}

}  // namespace aggiorna::messaggi
