// The journal of what the kit changes on a machine: each registry key it may touch, exported with
// all that lies below it (or noted as absent), each folder and share it makes (and the parents it
// had to make for them), and the user's folder of the program's run logs as it was. It is on disk
// before the first change, and names the machine and the user it was taken for. While the kit
// runs, what it and the programs it starts write there is added to it as it appears (the values
// with what they hold, the subkeys, the files and folders, the run logs), so that a run ended
// halfway (Task Manager, a closed window, a power cut) is put back by the next start: only what
// still holds exactly what the kit wrote, never what another program or the user put there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/windows/win.h"
#include "run_logs.h"

namespace kit {

// A registry key in one view: `view` is 0 (the runner's own), KEY_WOW64_32KEY or KEY_WOW64_64KEY.
struct KeyPlace {
    HKEY root;
    std::wstring path;
    REGSAM view;
};

// How a place prints: "HKLM\Software\Quibex (32-bit view)".
std::string describe(const KeyPlace& key);

class Journal {
public:
    struct Node {  // a key's values (name, type, data) and subkeys
        std::vector<std::tuple<std::wstring, DWORD, std::vector<BYTE>>> values;
        std::map<std::wstring, Node> keys;
    };
    // A value the kit was seen to write (or remove: `removed`), at `path` below the entry's key.
    struct Written {
        std::wstring path, name;
        DWORD type = 0;
        std::vector<BYTE> data;
        bool removed = false;
    };
    struct Entry {
        KeyPlace place;
        std::optional<Node> saved;  // none: the key did not exist
        // Seen while the kit ran, by folded path (and name): what it wrote, and the subkeys it
        // made ("" for the key itself, when it did not exist).
        std::map<std::wstring, Written> written;
        std::map<std::wstring, std::wstring> made;
    };
    // What a put-back of a run ended halfway did not do, since it was not (or no longer) the kit's.
    struct Outcome {
        std::vector<std::string> problems;  // what could not be put back
        std::vector<std::string> kept;      // what was left as another program or the user has it
    };

    // The keys as they are now, the folders and shares the kit is about to make, and the run logs'
    // folder as it is now (none: not journaled).
    // `parents`: the folders made only to hold `folders`, removed only while empty.
    static Journal take(const std::vector<KeyPlace>& keys, std::vector<std::wstring> folders,
                        std::vector<std::wstring> shares = {}, std::optional<RunLogFolder> run_logs = std::nullopt,
                        std::vector<std::wstring> parents = {});
    // The journal a run left in `file`; nullopt with `problem` empty when there is none, with
    // `problem` saying why when it cannot be read or was taken on another machine or for another
    // user (such a journal is kept, and nothing of it is put back).
    static std::optional<Journal> read(const std::wstring& file, std::string& problem);

    // Notes what the keys, the folders and the run logs' folder now hold beyond what was taken:
    // the kit's own writes, while it runs. True when something new was noted (the journal is then
    // to be written again).
    bool note_written();
    // The put-back of a run ended halfway, from what it noted: a value goes back only while it
    // holds exactly what the kit wrote; a subkey or key the kit made is removed only when nothing
    // is left in it; a folder the kit made loses only the files and folders noted in it, and is
    // removed only when that leaves it empty; a parent only while empty; a run log only when noted.
    Outcome put_back_halfway() const;
    // Writes it whole into `file` (a temporary beside it, flushed, then renamed over it), so that a
    // cut-off write never leaves half a journal. False when it cannot.
    bool write(const std::wstring& file) const;

    // Every key as it was: values added since are removed, values changed are written back,
    // subkeys added are removed, subkeys removed are made again; a key that existed is never
    // deleted and made again (it keeps its security descriptor). A key that did not exist is
    // deleted. Returns what could not be put back.
    std::vector<std::string> put_back_keys() const;
    // Removes the folders the kit made, the last made first (see remove_tree), then the parents
    // made for them while they are empty. Returns the folders that are still there.
    std::vector<std::string> remove_folders() const;
    // Removes the shares the kit made (never a folder). Returns what could not be removed.
    std::vector<std::string> remove_shares() const;
    // The run logs' folder as it was (see put_back_run_logs); `last`: the kit is done with it.
    std::vector<std::string> put_back_run_logs(bool last) const;

    // Keys that could not be read whole when taken: such a journal is not written.
    const std::vector<std::string>& unreadable() const { return unreadable_; }
    const std::vector<Entry>& keys() const { return keys_; }
    const std::vector<std::wstring>& folders() const { return folders_; }
    const std::vector<std::wstring>& parents() const { return parents_; }
    const std::vector<std::wstring>& shares() const { return shares_; }
    const std::optional<RunLogFolder>& run_logs() const { return run_logs_; }

private:
    std::vector<Entry> keys_;
    std::vector<std::wstring> folders_;
    std::vector<std::wstring> parents_;
    std::map<std::wstring, std::wstring> seen_;  // below the folders, by folded path: what the kit put there
    std::map<std::wstring, std::wstring> new_logs_;  // run logs that appeared while the kit ran
    std::wstring machine_, user_;
    std::vector<std::wstring> shares_;
    std::optional<RunLogFolder> run_logs_;
    std::vector<std::string> unreadable_;
};

}  // namespace kit
