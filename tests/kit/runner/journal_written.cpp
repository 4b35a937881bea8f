// What the kit writes while it runs, noted against the journal's snapshot, and the put-back of a
// run ended halfway that takes out only what is still the kit's.
#include <algorithm>

#include "journal.h"
#include "journal_keys.h"
#include "platform/windows/text.h"
#include "system_state.h"

namespace kit {
namespace {

using aggiorna::windows::to_utf8;

// Every value below `node` by folded path and name, and every key by folded path ("" for `node`).
void flatten(const Journal::Node& node, const std::wstring& path, std::map<std::wstring, Journal::Written>& values,
             std::map<std::wstring, std::wstring>& keys) {
    // The map is keyed by the folded path and keeps the path as spelled; the top node is "" in
    // both.
    keys[folded(path)] = path;
    // Each value enters as written, not removed, with its path as spelled.
    for (const auto& [name, type, data] : node.values) values[value_id(path, name)] = {path, name, type, data, false};
    for (const auto& [name, child] : node.keys) flatten(child, joined(path, name), values, keys);
}

// The key as it is now; nullopt when it is not there or cannot be read whole.
std::optional<Journal::Node> now_at(const KeyPlace& place) {
    OpenKey key;
    // A key that is absent and one that cannot be opened both read as not there.
    if (!key.open(place.root, place.path, KEY_READ | place.view)) return std::nullopt;
    Journal::Node node;
    if (!read_into(key.get(), place.view, node)) return std::nullopt;
    return node;
}

// A value as it is now: nullopt when it is not there.
std::optional<std::pair<DWORD, std::vector<BYTE>>> value_now(const KeyPlace& place, const std::wstring& path,
                                                             const std::wstring& name) {
    OpenKey key;
    if (!key.open(place.root, joined(place.path, path), KEY_QUERY_VALUE | place.view)) return std::nullopt;
    DWORD type = 0, size = 0;
    // An empty name means the key's default value, which the registry functions take as a null
    // name.
    const wchar_t* value = name.empty() ? nullptr : name.c_str();
    // The first call only learns the size; a failure of either call, including a value grown
    // between the two, reads as not there.
    if (RegQueryValueExW(key.get(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key.get(), value, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return std::pair(type, std::move(data));
}

// Every file and folder below `folder` (links not entered), by folded path.
void everything_below(const std::wstring& folder, std::map<std::wstring, std::wstring>& found) {
    WIN32_FIND_DATAW entry;
    // Lists every entry of `folder`; a missing or unreadable folder adds nothing.
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // emplace keeps the first spelling seen for a folded path.
        found.emplace(folded(path), path);
        // A folder that is a reparse point is listed but not walked, so a link never leads the
        // search outside `folder`.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            everything_below(path, found);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// Removes a file, a link or an empty folder, never entering it. True when it is gone.
bool remove_one(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Already absent counts as removed.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // Clears read-only and similar flags, which would block the delete.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // RemoveDirectoryW fails on a folder that still holds anything, which is how only empty
    // folders are taken out.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path.c_str());
    else DeleteFileW(path.c_str());
    // Success is judged by whether the path is gone, not by the delete's result; on failure the
    // old attributes are set again.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    SetFileAttributesW(path.c_str(), attributes);
    return false;
}

}  // namespace

// Compares each key's snapshot with the key as it is now and keeps adding to `written`, `made`,
// `seen_` and `new_logs_`; true when anything new was noted on this call.
bool Journal::note_written() {
    bool changed = false;
    for (Entry& entry : keys_) {
        const auto now = now_at(entry.place);
        // A key absent or not readable whole now notes nothing on this call; earlier notes stay.
        if (!now) continue;
        std::map<std::wstring, Written> before, after;
        std::map<std::wstring, std::wstring> keys_before, keys_after;
        // With no snapshot, `before` stays empty, so every value found now counts as the kit's.
        if (entry.saved) flatten(*entry.saved, L"", before, keys_before);
        flatten(*now, L"", after, keys_after);
        for (const auto& [id, value] : after) {
            const auto was = before.find(id);
            // A value equal to its snapshot is skipped, and any earlier note for it is left as it
            // is.
            if (was != before.end() && was->second.type == value.type && was->second.data == value.data) continue;
            const auto noted = entry.written.find(id);
            if (noted != entry.written.end() && !noted->second.removed && noted->second.type == value.type &&
                noted->second.data == value.data) {
                continue;
            }
            // Overwrites any earlier note, a removal note included, with what is there now.
            entry.written[id] = value;
            changed = true;
        }
        for (const auto& [id, value] : before) {
            if (after.count(id) != 0) continue;
            const auto noted = entry.written.find(id);
            if (noted != entry.written.end() && noted->second.removed) continue;
            // A snapshot value that is gone now is noted as removed, with type 0 and no data.
            entry.written[id] = {value.path, value.name, 0, {}, true};
            changed = true;
        }
        for (const auto& [id, path] : keys_after) {
            // Only keys absent from the snapshot are noted as made; a key already noted adds
            // nothing.
            if (keys_before.count(id) == 0 && entry.made.emplace(id, path).second) changed = true;
        }
    }
    for (const std::wstring& folder : folders_) {
        std::map<std::wstring, std::wstring> found;
        // The kit's folder itself is noted as well as everything found inside it.
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) found.emplace(folded(folder), folder);
        everything_below(folder, found);
        for (const auto& [id, path] : found) {
            if (seen_.emplace(id, path).second) changed = true;
        }
    }
    if (run_logs_) {
        for (const std::wstring& name : run_logs_in(run_logs_->folder)) {
            // A log whose name is among the user's noted logs, case ignored, is the user's; any
            // other name is one the kit's runs wrote.
            const bool users = std::any_of(run_logs_->names.begin(), run_logs_->names.end(),
                                           [&](const std::wstring& noted) { return same_name(noted, name); });
            if (!users && new_logs_.emplace(folded(name), name).second) changed = true;
        }
    }
    return changed;
}

// Puts back only what still holds what the kit left: anything changed since by another program
// goes to `kept`, and anything that cannot be undone goes to `problems`.
Journal::Outcome Journal::put_back_halfway() const {
    Outcome out;
    for (const Entry& entry : keys_) {
        const KeyPlace& p = entry.place;
        std::map<std::wstring, Written> before;
        std::map<std::wstring, std::wstring> keys_before;
        if (entry.saved) flatten(*entry.saved, L"", before, keys_before);
        for (const auto& [id, w] : entry.written) {
            const std::string where = describe({p.root, joined(p.path, w.path), p.view}) + ": the value \"" + to_utf8(w.name) + "\"";
            const auto now = value_now(p, w.path, w.name);
            const auto was = before.find(id);
            // A removal is undone only while the value is still absent; if it is there again and
            // differs from the snapshot, it is reported as kept, and if it equals the snapshot,
            // nothing needs doing.
            if (w.removed) {
                if (now) {
                    if (was == before.end() || now->first != was->second.type || now->second != was->second.data) {
                        out.kept.push_back(where + " was written again by another program: kept as it is");
                    }
                    continue;
                }
            } else if (!now) {
                continue;
            } else if (now->first != w.type || now->second != w.data) {
                out.kept.push_back(where + " no longer holds what the kit wrote: kept as it is");
                continue;
            }
            // No snapshot value means the kit created it, so it is deleted rather than rewritten.
            if (was == before.end()) {
                OpenKey key;
                if (key.open(p.root, joined(p.path, w.path), KEY_SET_VALUE | p.view) &&
                    RegDeleteValueW(key.get(), w.name.c_str()) == ERROR_SUCCESS) {
                    continue;
                }
                out.problems.push_back(where + " cannot be removed");
                continue;
            }
            // create and not open, because the key holding the value may itself have been removed.
            OpenKey key;
            if (!key.create(p.root, joined(p.path, w.path), KEY_SET_VALUE | p.view) ||
                RegSetValueExW(key.get(), w.name.empty() ? nullptr : w.name.c_str(), 0, was->second.type,
                               was->second.data.data(), static_cast<DWORD>(was->second.data.size())) != ERROR_SUCCESS) {
                out.problems.push_back(where + " cannot be written back");
            }
        }
        std::vector<std::wstring> made;
        for (const auto& [id, path] : entry.made) made.push_back(path);
        // Deepest first, so a made child is deleted before the made key holding it.
        for (const std::wstring& path : deepest_first(made)) {
            const KeyPlace place{p.root, joined(p.path, path), p.view};
            // Both counts start at 1, so a failed query leaves the key kept rather than deleted.
            DWORD subkeys = 1, values = 1;
            {
                OpenKey key;
                if (!key.open(place.root, place.path, KEY_READ | place.view)) continue;
                RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr);
            }
            // By now the kit's values have been taken out, so anything left belongs to someone
            // else.
            if (subkeys != 0 || values != 0) {
                out.kept.push_back(describe(place) + ": made by the kit, but it holds what the kit did not write: kept");
                continue;
            }
            if (RegDeleteKeyExW(place.root, place.path.c_str(), place.view, 0) != ERROR_SUCCESS) {
                out.problems.push_back(describe(place) + ": cannot be removed");
            }
        }
    }
    for (const std::string& problem : remove_shares()) out.problems.push_back(problem);
    if (run_logs_) {
        const std::wstring& folder = run_logs_->folder;
        for (const auto& [id, name] : new_logs_) {
            if (!remove_one(folder + L"\\" + name)) out.problems.push_back("the kit's run log " + to_utf8(folder + L"\\" + name) + " cannot be removed");
        }
        const std::wstring copies = copies_folder(*run_logs_);
        for (const std::wstring& name : run_logs_->names) {
            const std::wstring path = folder + L"\\" + name;
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
                !CopyFileW((copies + L"\\" + name).c_str(), path.c_str(), TRUE)) {
                out.problems.push_back("the user's run log " + to_utf8(path) + " was removed and cannot be put back");
            }
        }
        // The copies are removed only when nothing has gone wrong so far, so a user's log that
        // could not be put back still has its copy.
        if (out.problems.empty() && !remove_tree(copies)) out.problems.push_back("the folder " + to_utf8(copies) + " cannot be removed");
        // A run-log folder the kit's runs made is removed only if it is empty; if it is still
        // there, that is reported as kept.
        if (!run_logs_->existed && !RemoveDirectoryW(folder.c_str()) && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
            out.kept.push_back("the folder " + to_utf8(folder) + ": made by the kit's runs, but it holds run logs the kit did not write: kept");
        }
    }
    std::vector<std::wstring> seen;
    for (const auto& [id, path] : seen_) seen.push_back(path);
    for (const std::wstring& path : deepest_first(seen)) {
        if (lies_in(kit_folder(), path)) continue;
        // A folder that cannot be removed because it still holds other files is not a problem
        // here; the loop below reports it as kept.
        if (!remove_one(path) && (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            out.problems.push_back("the kit's file " + to_utf8(path) + " cannot be removed");
        }
    }
    for (const std::wstring& folder : folders_) {
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
            out.kept.push_back("the folder " + to_utf8(folder) + ": the kit's own files were taken out, but it holds what the kit did not put there: kept");
        }
    }
    // Parent folders go deepest first and only while empty; a failure leaves the folder and is not
    // reported.
    for (const std::wstring& parent : deepest_first(parents_)) RemoveDirectoryW(parent.c_str());
    return out;
}

}  // namespace kit
