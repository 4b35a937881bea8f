// The command line of an unattended run: the quiet switch, the log's place, the request for help.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "update/diario.h"

namespace aggiorna {

// How switches are written where the program runs: "/quiet", "/log=<file>", "/?" on Windows (any
// case, "-" for "/"); "--quiet", "--log=<file>", "--help" on the portable build.
enum class Convenzione { windows, posix };

struct Opzioni {
    bool silenzioso = false;   // no box at all: their texts go to the log
    bool aiuto = false;        // the usage asked for
    std::string log;           // a file the run's log is also written to; empty when none
    std::string rifiutato;     // the first argument refused, as given; empty when none
    std::string perche;        // why it was refused, for the log
};

// Reads the arguments after the program's name. Each switch at most once, except the quiet
// one; anything else (an unknown switch, a bare word, "/log" without its file) is refused. The
// quiet switch counts even beside a refused argument: a deployer who asked for no box gets none,
// rather than a box nobody can answer holding a deployment up.
Opzioni LeggiOpzioni(const std::vector<std::string>& argomenti, Convenzione convenzione);

// The message boxes of a quiet run: none is shown. Each box's text is left to the log (the boxes
// are wrapped in ScatoleConDiario), an OK box is answered OK, and a confirmation is answered OK
// only when the run has just checked what it asks the user to check (Consenti), else Cancel, so
// that no confirmation is ever taken on trust.
class ScatoleSilenziose final : public MessageBoxes {
public:
    explicit ScatoleSilenziose(Diario& diario) : diario_(diario) {}
    // The next confirmation, and only that one, is answered OK.
    void Consenti() { consentita_ = true; }
    int message_box(std::string_view text, std::uint32_t style, std::string_view caption) override;

private:
    Diario& diario_;
    bool consentita_ = false;
};

}  // namespace aggiorna
