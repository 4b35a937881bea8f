// What the journal's two halves share: an open registry key, a key read whole into a node, and
// names compared and folded as Windows compares them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "journal.h"

namespace kit {

// An open registry key, closed at the end of its scope.
class OpenKey {
public:
    // Starts with no key, so the destructor closes nothing until open or create succeeds.
    OpenKey() = default;
    // Copying is deleted so that one handle is never closed twice by two copies.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    bool open(HKEY parent, const std::wstring& path, REGSAM access) {
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &key_) == ERROR_SUCCESS;
    }
    // Opens the key when it exists, else makes it along with any missing parents; used where a
    // value must be written back into a key that may have been removed meanwhile.
    bool create(HKEY parent, const std::wstring& path, REGSAM access) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

inline bool same_name(const std::wstring& a, const std::wstring& b) {
    // Ordinal comparison with case ignored, independent of the user's locale: "Log.txt" and
    // "LOG.TXT" match.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

inline bool read_into(HKEY key, REGSAM view, Journal::Node& node) {
    // The counts and the longest name and data sizes are asked for first, so each buffer below is
    // sized once to hold any entry.
    DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                         &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
        // A key that cannot be queried counts as not read whole; the caller treats the node as
        // unusable.
        return false;
    }
    for (DWORD i = 0; i < values; ++i) {
        // The reported longest name leaves out the terminator, hence the extra character.
        std::wstring name(max_name + 1, L'\0');
        std::vector<BYTE> data(max_data + 2);
        DWORD name_length = max_name + 1, size = static_cast<DWORD>(data.size()), type = 0;
        // Any failure here, such as a value added or lengthened since the query, ends the read as
        // not whole; values read before it stay in `node`.
        if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
            return false;
        }
        // On return the length holds the characters written without the terminator, and `size`
        // holds the bytes of data.
        name.resize(name_length);
        data.resize(size);
        node.values.emplace_back(name, type, data);
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        std::wstring name(max_subkey + 1, L'\0');
        DWORD length = max_subkey + 1;
        if (RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        name.resize(length);
        OpenKey child;
        // Each subkey is opened in the same registry view, and its node is made by indexing
        // `node.keys` by name, then filled by recursing.
        if (!child.open(key, name, KEY_READ | view) || !read_into(child.get(), view, node.keys[name])) return false;
    }
    return true;
}

inline std::wstring folded(const std::wstring& text) {
    std::wstring out = text;
    // Uppercases in place; an empty string is left alone and returned as it is.
    if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

// The separator keeps path and name apart: path "a", name "b" gives "A\x01B", never the same id as
// path "ab" with an empty name.
inline std::wstring value_id(const std::wstring& path, const std::wstring& name) { return folded(path) + L'\x01' + folded(name); }

// An empty path stands for the top key: joined("", "Run") is "Run", joined("A", "Run") is "A\Run".
inline std::wstring joined(const std::wstring& path, const std::wstring& name) { return path.empty() ? name : path + L"\\" + name; }

// Longest first: what lies deepest goes before what holds it.
inline std::vector<std::wstring> deepest_first(std::vector<std::wstring> paths) {
    // A child's path is its parent's plus "\" and a name, so it is always longer and sorts first;
    // paths of equal length keep their order.
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return paths;
}

}  // namespace kit
